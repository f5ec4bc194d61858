// Bus traces as values.
//
// An expected trace is a list of {op, width, address, value}; the width of an
// entry built with rd()/wr() is the register's declared width from the board
// map, so a firmware that touches a register at another width differs in the
// width column. A read may leave its value open (the firmware's decision does
// not depend on it, or the hardware decides it). A mismatch prints the first
// differing index with the expected and actual entries around it, register
// names included; expected traffic that never came fails as well.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bus/bus.h"

namespace conformance {

using orlix::sim::BusAccess;

struct ExpectedAccess {
  char op;  // 'R' or 'W'
  std::uint8_t width;
  std::uint32_t address;
  std::optional<std::uint32_t> value;  // nullopt: any value read
};

// A write or read of the register at `address` at its declared width.
ExpectedAccess wr(std::uint32_t address, std::uint32_t value);
ExpectedAccess rd(std::uint32_t address, std::optional<std::uint32_t> value = std::nullopt);

std::string describe(const BusAccess& a);
std::string describe(const ExpectedAccess& e);

// The accesses must be exactly the expected ones, in order.
::testing::AssertionResult trace_is(std::span<const BusAccess> actual,
                                    std::span<const ExpectedAccess> expected);
// The accesses must begin with the expected ones; returns how many it matched
// through `matched` so that a test can look at what follows.
::testing::AssertionResult trace_starts_with(std::span<const BusAccess> actual,
                                             std::span<const ExpectedAccess> expected,
                                             std::size_t* matched = nullptr);

// Every access hits a register of the board map at its declared width (no
// access to a reserved filler or between registers). Accesses outside the
// blocks of the map (other blocks, memory) are not judged here.
::testing::AssertionResult declared_widths(std::span<const BusAccess> actual);

std::vector<BusAccess> filter(std::span<const BusAccess> trace,
                              const std::function<bool(const BusAccess&)>& keep);
// The accesses to the registers in `addresses`, in order.
std::vector<BusAccess> only(std::span<const BusAccess> trace,
                            std::initializer_list<std::uint32_t> addresses);

}  // namespace conformance
