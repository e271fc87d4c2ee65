/*
 * Swaps in signal handlers for the life of a StopSignals object. The handler only stores the
 * signal's number; StopIfSignalled, called from Session::pace, later turns it into a StopRun
 * exception on the normal path of the run.
 */
#include "host/harness/stopsignals.h"

#include <string>

#include "host/harness/session.h"

namespace frost::host {

namespace {

// The signal that asked the run to stop (0: none).
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void NoteStopSignal(int number) {
    stopSignal = number;
}

const char* SignalName(int number) {
    switch (number) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

}  // namespace

StopSignals::StopSignals() {
    // Cleared before the handlers go in, so a number from an earlier run is forgotten and one
    // arriving during installation is kept.
    stopSignal = 0;
    struct sigaction action {};
    action.sa_handler = &NoteStopSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kNumbers.size(); ++i) sigaction(kNumbers[i], &action, &before_[i]);
}

StopSignals::~StopSignals() {
    for (size_t i = 0; i < kNumbers.size(); ++i) sigaction(kNumbers[i], &before_[i], nullptr);
}

int StopSignalNoted() {
    return stopSignal;
}

void StopIfSignalled() {
    // The number is not cleared, so later calls throw again. SIGTERM, 15, gives exit code 143.
    if (const int number = stopSignal; number != 0)
        throw StopRun{128 + number, std::string("stopped by signal ") + SignalName(number)};
}

}  // namespace frost::host
