// Stopping a run cleanly: the signals that ask a process to end (Ctrl-C, a service stop, a
// closed terminal) are caught and noted, the run ends at its next safe point, and the
// process then ends as the signal would have ended it. A second signal ends it at once.
#include <csignal>

#include "platform/front.h"

namespace {

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void note_stop(int signal)
{
    if (stopSignal != 0) {
        os_end_by_signal(signal);  // asked twice: no more waiting
    }
    stopSignal = signal;
}

}  // namespace

void stop_signals_catch() { os_stop_signals_catch(note_stop); }

bool stop_requested() { return stopSignal != 0; }

long stop_exit_status() { return os_status_of_signal(stopSignal != 0 ? static_cast<int>(stopSignal) : SIGTERM); }

void stop_end() { os_end_by_signal(stopSignal != 0 ? static_cast<int>(stopSignal) : SIGTERM); }
