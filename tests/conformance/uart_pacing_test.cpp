// Interrupt-paced transmission: one character per transmit-empty indication,
// and what the other indications do to the wait.
#include <gtest/gtest.h>

#include "board_map.h"
#include "expected.h"
#include "image_fixture.h"
#include "trace_match.h"

namespace conformance {
namespace {

using orlix::sim::Uart;

constexpr std::uint32_t kThre = 0x20;

std::size_t after_interrupt_enable(std::span<const BusAccess> trace) {
  for (std::size_t k = 0; k < trace.size(); ++k) {
    if (trace[k].op == 'W' && trace[k].address == kISER0) return k + 1;
  }
  return trace.size();
}

class UartPacingTest : public ::testing::TestWithParam<ShippedImage> {
 protected:
  UartPacingTest() : run(image_path(GetParam().name)) {}
  ImageRun run;
};

TEST_P(UartPacingTest, OneCharacterPerTransmitEmptyIndication) {
  ASSERT_TRUE(stopped_by_condition(run.run_until_lines(2, line_budget(2))));
  const auto& trace = run.trace();
  std::string written;
  int releases = 0;
  for (std::size_t k = after_interrupt_enable(trace); k < trace.size(); ++k) {
    const BusAccess& a = trace[k];
    if (a.address == kCOMIIR) {
      ASSERT_EQ(a.op, 'R');
      EXPECT_EQ(a.value, 0x02u) << "only transmit-empty indications in a quiet run: " << describe(a);
      releases += (a.value & 0x02) != 0;
    } else if (a.address == kCOMTX) {
      ASSERT_EQ(a.op, 'W') << describe(a);
      if (!written.empty()) EXPECT_EQ(releases, 1) << "character " << written.size();
      releases = 0;
      // Handed over by a single status read that found the holding register empty.
      ASSERT_GT(k, 0u);
      EXPECT_EQ(trace[k - 1].address, kCOMLSR) << describe(trace[k - 1]);
      EXPECT_TRUE(trace[k - 1].value & kThre);
      written += static_cast<char>(a.value);
    } else if (a.address == kCOMLSR) {
      ASSERT_LT(k + 1, trace.size());
      EXPECT_EQ(trace[k + 1].address, kCOMTX) << "a status read without a character after it";
    } else {
      EXPECT_TRUE(a.address < kUARTBase || a.address > kCOMCON) << "unexpected UART access " << describe(a);
    }
  }
  const std::string& text = run.uart_text();
  ASSERT_LE(text.size(), written.size());
  EXPECT_EQ(written.substr(0, text.size()), text);
  EXPECT_LE(written.size() - text.size(), 2u) << "at most the shift and the holding register in flight";
  EXPECT_TRUE(declared_widths(trace));
}

struct Indication {
  const char* name;
  std::uint8_t iir;          // what the handler reads from COMIIR
  std::uint32_t acknowledge; // the register it reads to acknowledge it
  bool releases;             // the wait for the character ends
};

TEST_P(UartPacingTest, OtherIndicationsAreAcknowledgedAndOnlyLineStatusReleasesTheWait) {
  const Indication cases[] = {
      {"receive line status", 0x06, kCOMLSR, true},
      {"received data", 0x04, kCOMTX, false},
      {"modem status", 0x00, kCOMMSR, false},
  };
  for (const Indication& c : cases) {
    SCOPED_TRACE(c.name);
    ImageRun r(image_path(GetParam().name));
    ASSERT_TRUE(stopped_by_condition(r.run_until([&] { return r.uart_text().size() >= 20; }, line_budget(0))));
    r.run_for(400);  // the next character is handed over and waits in the holding register
    ASSERT_FALSE(r.board().uart().bus_read(Uart::kComlsr, 1) & kThre) << "holding register full";
    const std::size_t from = r.trace().size();
    switch (c.iir) {
      case 0x06: r.board().uart().inject_line_error(Uart::LineError::Framing); break;
      case 0x04: r.board().uart().inject_rx(0x5A); break;
      default: r.board().uart().set_modem_lines(0x10); break;
    }
    ASSERT_TRUE(stopped_by_condition(r.run_until_lines(1, line_budget(1))));

    const std::span<const BusAccess> t(r.trace().data() + from, r.trace().size() - from);
    ASSERT_GE(t.size(), 6u);
    EXPECT_TRUE(trace_starts_with(t, std::vector{rd(kCOMIIR, c.iir), rd(c.acknowledge)}));
    if (c.releases) {
      // Released: the next character is tried at once, finds the holding
      // register still full, is not written, and goes out on the next
      // transmit-empty indication instead.
      EXPECT_EQ(t[2].address, kCOMLSR);
      EXPECT_FALSE(t[2].value & kThre) << describe(t[2]);
      EXPECT_TRUE(trace_starts_with(t.subspan(3), std::vector{rd(kCOMIIR, 0x02), rd(kCOMLSR)}));
      EXPECT_EQ(t[5].address, kCOMTX);
    } else {
      // Not released: nothing more until the transmit-empty indication.
      EXPECT_TRUE(trace_starts_with(t.subspan(2), std::vector{rd(kCOMIIR, 0x02), rd(kCOMLSR)}));
    }
    // No character lost or changed.
    EXPECT_EQ(r.report(), configuration_report({1, 0xC1, 1, 0x1EE, 0x1CC}));
    EXPECT_EQ(r.guest_errors(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Images, UartPacingTest, ::testing::ValuesIn(kShippedImages), image_param_name);

}  // namespace
}  // namespace conformance
