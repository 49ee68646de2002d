// The three kinds of message a material file holds.
#pragma once

enum class MessageKind { Finvoice, Finvoiceack, FinvoiceReceiverInfo };
