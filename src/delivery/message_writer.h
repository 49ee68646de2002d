// The message writer: the splitter's target. Each message's bytes are kept in memory until its
// name is known (a message larger than the buffer goes to a file of its own under a
// provisional name first), then written into the run's staging folder inside its kind's
// folder under its final name with ".tmp" for ".xml", taking the first name that no entry of
// the folder has and no earlier message of the run has planned; its record goes to the journal.
#pragma once

#include "delivery/failure.h"
#include "delivery/state.h"
#include "split/message_splitter.h"

// The splitter's target for the messages of the batch's current file.
SplitTarget message_target(DeliveryState& state);

// The lines of the message that failed (the target's failure), formed once its name is known.
Failure message_failure(const DeliveryState& state);

// Whether the split ended because the run was asked to stop.
bool message_stopped(const DeliveryState& state);
