// A freshly reset machine for each test: no hooks, no trace, no served files, the usual key
// buffer, the current directory as DOS's.
#pragma once

#include <gtest/gtest.h>

#include "platform/pc98.h"

namespace pc98 {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Machine& m = machine();
    m.hooks = Hooks{};
    m.trace = nullptr;
    m.files.served.clear();
    m.files.directory = std::string(1, '.');  // not from a literal: GCC 12 warns falsely at -O3
    m.keyboard.capacity = KEY_ROOM;
    reset();
  }
  void TearDown() override {
    machine().trace = nullptr;
    machine().hooks = Hooks{};
    reset();
  }
  static Machine& m() { return machine(); }
};

}  // namespace pc98
