// The translator's differential test: a random program (random_program.h)
// runs on our core with block translation and without, on a machine of its
// own (flash, RAM, the interrupt controller with SysTick, the exception
// model, a device with a status and a data register, one virtual clock).
// The interpreter is the reference the translator must match: the runs agree on the state
// at every point where anything outside the core sees it (each access to
// the device or the system control space, and each time event, where the
// block has left or made its state exact), and at the end on registers,
// flags, RAM, cycles, instruction count and the bus trace.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "arm/core.h"
#include "random_program.h"

namespace orlix::sim::arm::differential {

// The core's state where the outside saw it.
struct Point {
  char why;  // 'R'/'W': a port access (with its address and value), 'E': time events fired
  Cycles cycles;
  std::uint64_t instructions;
  std::array<std::uint32_t, 16> r;  // during an access R[15] is the instruction's address + 4
  std::uint32_t xpsr;
  std::uint32_t address, value;
  bool operator==(const Point&) const = default;
};

struct Result {
  std::vector<Point> points;
  StopReason::Kind stop;
  std::array<std::uint32_t, 16> r;
  std::uint32_t xpsr;
  Cycles cycles;
  std::uint64_t instructions, exceptions;
  Cycles skipped;  // by the loop skip
  std::vector<std::uint8_t> ram;
};

struct Options {
  bool translate = true;
  Timing timing = Timing::Cycles;
  Cycles cycles = 200'000;
};

Result run(const Program& p, const Options& o);

// The first difference of `got` from `want` (the interpreter's run), with
// the program's code around it; nothing when they agree.
std::optional<std::string> difference(const Program& p, const Result& want, const Result& got);

// Runs seed's program both ways: the difference, if any.
std::optional<std::string> check(std::uint64_t seed, Cycles cycles = 200'000);

}  // namespace orlix::sim::arm::differential
