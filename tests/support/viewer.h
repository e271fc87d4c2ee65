// A viewer at the keyboard for whole-demo runs: each key of its list is
// typed one second after the program next waits for a key.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "machine/keyboard.h"
#include "machine/keys.h"
#include "machine/machine.h"

namespace frosttest {

class Viewer : public frost::HostHooks {
  public:
    explicit Viewer(std::deque<std::string> keys) : keys_(std::move(keys)) {}
    void keyWait() override {
        if (keys_.empty() || scheduled_) return;
        scheduled_ = true;
        frost::Machine& m = frost::Machine::get();
        m.schedule(m.now() + frost::kNanosPerSecond, [this] {
            scheduled_ = false;
            auto* keyboard = frost::Machine::get().find<frost::KeyboardController>();
            for (uint8_t b : frost::KeyBytes(keys_.front())) keyboard->send(b);
            keys_.pop_front();
        });
    }

  private:
    std::deque<std::string> keys_;
    bool scheduled_ = false;
};

}  // namespace frosttest
