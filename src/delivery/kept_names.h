// The names of the batch's messages: kept in memory, in their order, as far as a bound allows
// (kKeptNamesBytesMax), so that their lines and their renames at the commit need not read the
// journal back; the names beyond are read from the journal, once, where they are needed.
#pragma once

#include "delivery/state.h"

// The name of the batch's next message, planned now (written to the journal by the caller):
// kept when it fits. Its batch-wide number is state.messageCount before the call.
void keep_message_name(DeliveryState& state, const MessageName& name);

// The planned name of the batch's message of number; false when it is not kept.
bool kept_name(const DeliveryState& state, int number, MessageName& name);

// Whether the messages of the file at index from to to are all kept.
bool names_kept(const DeliveryState& state, int index, int from, int to);

// Calls each(context, name, ordinal) for the messages of the file at index in their order,
// with the names they were planned under, until it returns false. False when the journal
// could not be read for a name that is not kept.
using EachMessage = bool (*)(void* context, const MessageName& name, int ordinal);
[[nodiscard]] bool each_message(DeliveryState& state, int index, EachMessage each, void* context);

template <typename Each>
[[nodiscard]] bool each_message(DeliveryState& state, int index, Each& each)
{
    return each_message(
        state, index, [](void* context, const MessageName& name, int ordinal) {
            return (*static_cast<Each*>(context))(name, ordinal);
        },
        &each);
}

// The name the message has now: the one it was planned under, or the one it got at the
// commit when another program had taken that.
MessageName current_name(const DeliveryState& state, int index, int ordinal, const MessageName& planned);

// A message renamed at the commit; false when it cannot be kept (it is then told at once).
bool keep_renamed(DeliveryState& state, const RenamedMessage& renamed);

// Closes the journal's reading and forgets every name: the batch is done.
void clear_names(DeliveryState& state);
