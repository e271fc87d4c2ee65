// A fresh machine with the board installed, for tests that drive the
// hardware directly through the program-facing port calls.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "dos/api.h"
#include "dos/pc.h"
#include "machine/board.h"
#include "machine/machine.h"
#include "machine/pic.h"

namespace frost::test {

class BoardTest : public ::testing::Test {
  protected:
    void SetUp() override { boot(); }
    void TearDown() override { machine_.reset(); }

    void boot(PcConfig config = {}) {
        machine_.reset();
        machine_ = std::make_unique<Machine>();
        InstallBoard(*machine_, config);
    }
    Machine& m() { return *machine_; }
    template <class D>
    D& device() {
        D* d = machine_->find<D>();
        if (!d) throw std::logic_error("device missing");
        return *d;
    }

    std::unique_ptr<Machine> machine_;
};

constexpr Nanos kMs = 1'000'000;
constexpr Nanos kUs = 1'000;

}  // namespace frost::test
