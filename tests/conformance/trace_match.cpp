#include "trace_match.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "board_map.h"

namespace conformance {
namespace {

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(v));
  return buf;
}

bool same(const BusAccess& a, const ExpectedAccess& e) {
  return a.op == e.op && a.width == e.width && a.address == e.address &&
         (!e.value || a.value == *e.value);
}

// The neighbourhood of index `at` in both lists, for the failure message.
std::string diff(std::span<const BusAccess> actual, std::span<const ExpectedAccess> expected,
                 std::size_t at) {
  std::ostringstream out;
  const std::size_t from = at >= 3 ? at - 3 : 0;
  out << "first difference at index " << at << "\n";
  out << "  expected:\n";
  for (std::size_t i = from; i < std::min(expected.size(), at + 4); ++i) {
    out << (i == at ? "  > " : "    ") << "[" << i << "] " << describe(expected[i]) << "\n";
  }
  if (at >= expected.size()) out << "  > [" << at << "] (nothing more expected)\n";
  out << "  actual:\n";
  for (std::size_t i = from; i < std::min(actual.size(), at + 4); ++i) {
    out << (i == at ? "  > " : "    ") << "[" << i << "] " << describe(actual[i]) << "\n";
  }
  if (at >= actual.size()) out << "  > [" << at << "] (expected traffic never came)\n";
  return out.str();
}

}  // namespace

ExpectedAccess wr(std::uint32_t address, std::uint32_t value) {
  return {'W', static_cast<std::uint8_t>(declared_width(address).value_or(0)), address, value};
}

ExpectedAccess rd(std::uint32_t address, std::optional<std::uint32_t> value) {
  return {'R', static_cast<std::uint8_t>(declared_width(address).value_or(0)), address, value};
}

std::string describe(const BusAccess& a) {
  std::ostringstream out;
  out << a.op << a.width * 8 << " " << hex(a.address) << " " << register_name(a.address)
      << (a.op == 'W' ? " <- " : " -> ") << hex(a.value) << "  (pc " << hex(a.pc) << ", cycle "
      << a.time << ")";
  return out.str();
}

std::string describe(const ExpectedAccess& e) {
  std::ostringstream out;
  out << e.op << e.width * 8 << " " << hex(e.address) << " " << register_name(e.address)
      << (e.op == 'W' ? " <- " : " -> ") << (e.value ? hex(*e.value) : std::string("any"));
  return out.str();
}

::testing::AssertionResult trace_starts_with(std::span<const BusAccess> actual,
                                             std::span<const ExpectedAccess> expected,
                                             std::size_t* matched) {
  std::size_t i = 0;
  while (i < expected.size() && i < actual.size() && same(actual[i], expected[i])) ++i;
  if (matched) *matched = i;
  if (i == expected.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << diff(actual, expected, i);
}

::testing::AssertionResult trace_is(std::span<const BusAccess> actual,
                                    std::span<const ExpectedAccess> expected) {
  std::size_t matched = 0;
  auto r = trace_starts_with(actual, expected, &matched);
  if (!r) return r;
  if (actual.size() == expected.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "unexpected accesses after the expected ones:\n"
                                       << diff(actual, expected, matched);
}

::testing::AssertionResult declared_widths(std::span<const BusAccess> actual) {
  std::ostringstream bad;
  int count = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const BusAccess& a = actual[i];
    if (!in_known_block(a.address)) continue;
    const auto w = declared_width(a.address);
    if (w && *w == a.width) continue;
    if (++count <= 8) {
      bad << "  [" << i << "] " << describe(a) << ": "
          << (w ? "declared " + std::to_string(*w * 8) + "-bit" : std::string("no register here"))
          << "\n";
    }
  }
  if (count == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << count << " access(es) not of a register's declared width:\n"
                                       << bad.str();
}

std::vector<BusAccess> filter(std::span<const BusAccess> trace,
                              const std::function<bool(const BusAccess&)>& keep) {
  std::vector<BusAccess> out;
  for (const auto& a : trace) {
    if (keep(a)) out.push_back(a);
  }
  return out;
}

std::vector<BusAccess> only(std::span<const BusAccess> trace,
                            std::initializer_list<std::uint32_t> addresses) {
  return filter(trace, [&](const BusAccess& a) {
    return std::find(addresses.begin(), addresses.end(), a.address) != addresses.end();
  });
}

}  // namespace conformance
