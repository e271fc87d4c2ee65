// The stop signals of a run: while one goes on, SIGINT, SIGTERM and SIGHUP
// are only noted, and StopIfSignalled (host/harness/session.h) ends the run at the
// next pace, so that a stopped run still finishes its outputs.
#pragma once

#include <array>
#include <csignal>

namespace frost::host {

// The stop signal noted since the last StopSignals was made (0: none).
int StopSignalNoted();

// Notes the stop signals from construction on; the handlers before are put
// back on destruction.
class StopSignals {
  public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    static constexpr std::array<int, 3> kNumbers = {SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, 3> before_{};
};

}  // namespace frost::host
