// The material files of the source folder: each one split and delivered in the delivery's
// batches, or reported and kept when it holds no message.
#pragma once

#include "core/result_code.h"
#include "platform/platform.h"

struct DeliveryState;

// Processes every entry of SourceFolder that matches pattern, in the search's order. A
// material file that cannot be opened, is invalid or has a name that cannot be handled is
// told and passed over, and the first such failure of the run is kept in firstFileFailure;
// any other failure ends it. The batch ends with the pattern.
ResultCode process_source_pattern(DeliveryState& delivery, const char* pattern, ResultCode& firstFileFailure);

// One run at a time per source folder: locks SourceFolder against every other run, after
// writing that this run waits when another holds it, until that one ends. The run goes on
// unlocked where the system gives no lock (a wait the stop signals cut short gives Busy).
// The lock lasts until unlock_source_folder.
LockOutcome lock_source_folder();
void unlock_source_folder();
