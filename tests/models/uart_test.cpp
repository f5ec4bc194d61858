#include "models/uart.h"

#include "model_bench.h"

namespace orlix::sim {
namespace {

using testing::Change;
using testing::ModelTest;

// 9600 baud from the 16 MHz clock: COMDIV 52, M 1, N 3. A bit is
// 52 × 2051 / 64 = 1666.4375 cycles, an 8N1 character 16664.375 cycles.
constexpr std::uint16_t kComdiv9600 = 52;
constexpr std::uint16_t kComfbr9600 = 0x8803;
constexpr std::uint64_t kCharTime128 = 10 * 52 * 2051 * 2;  // in 1/128 cycle

constexpr Cycles ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

class UartTest : public ModelTest {
 protected:
  UartTest() {
    clocks.bus_write(ClockControl::kClkdis, 2, 0x00F4);
    uart.set_tx_listener([this](std::uint8_t ch, Cycles when) { sent.emplace_back(ch, when); });
  }
  // What the board's bring-up leaves: 9600 8N1, every interrupt source enabled.
  void bring_up() {
    uart.bus_write(Uart::kComdiv, 2, kComdiv9600);
    uart.bus_write(Uart::kComfbr, 2, kComfbr9600);
    uart.bus_write(Uart::kComien, 1, 0);
    uart.bus_write(Uart::kComlcr, 1, 0x03);
    uart.bus_write(Uart::kComien, 1, 0x3F);
    uart.bus_read(Uart::kComiir, 1);  // acknowledges the transmit-empty indication
  }
  std::uint32_t lsr() { return uart.bus_read(Uart::kComlsr, 1); }
  std::uint32_t iir() { return uart.bus_read(Uart::kComiir, 1); }
  bool line() const { return irqs.level[Uart::kIrq]; }

  ClockControl clocks{ctx};
  Uart uart{ctx, clocks, IrqLine(&irqs, Uart::kIrq)};
  std::vector<std::pair<std::uint8_t, Cycles>> sent;
};

TEST_F(UartTest, ResetValues) {
  testing::expect_reset_values(uart, {{Uart::kComtx, 1, 0x00},
                                      {Uart::kComien, 1, 0x00},
                                      {Uart::kComiir, 1, 0x01},
                                      {Uart::kComlcr, 1, 0x00},
                                      {Uart::kCommcr, 1, 0x00},
                                      {Uart::kComlsr, 1, 0x60},
                                      {Uart::kCommsr, 1, 0x00},
                                      {Uart::kComfbr, 2, 0x0000},
                                      {Uart::kComdiv, 2, 0x0001},
                                      {Uart::kComcon, 1, 0x00}});
  EXPECT_EQ(uart.register_name(Uart::kComtx), "UART.COMTX");
  EXPECT_EQ(uart.read_register_name(Uart::kComtx), "UART.COMRX");
  EXPECT_TRUE(errors.empty());
}

TEST_F(UartTest, BaudRateFollowsTheDivisorsAndTheClock) {
  struct Case {
    std::uint16_t comdiv, comfbr, clkcon1, clksysdiv;
    std::uint32_t baud;
  };
  const Case cases[] = {
      {52, 0x8803, 0x0000, 0, 9601},    // the board's settings
      {26, 0x8803, 0x0200, 0, 9601},    // UART clock divided by 2
      {26, 0x8803, 0x0000, 1, 9601},    // system clock halved
      {4, 0x88AE, 0x0000, 0, 115211},   // 115200
      {1, 0x8D05, 0x0800, 0, 19201},    // 19200 from a divider of 16
      {52, 0x0003, 0x0000, 0, 9615},    // fraction disabled: M + N/2048 = 1
      {52, 0x8803, 0x0200, 0, 4800},    // a divisor meant for the other clock
  };
  for (const auto& c : cases) {
    uart.bus_write(Uart::kComdiv, 2, c.comdiv);
    uart.bus_write(Uart::kComfbr, 2, c.comfbr);
    clocks.bus_write(ClockControl::kClkcon1, 2, c.clkcon1);
    clocks.bus_write(ClockControl::kClksysdiv, 2, c.clksysdiv);
    EXPECT_EQ(uart.baud_rate(), c.baud) << "COMDIV " << c.comdiv << " COMFBR " << c.comfbr;
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(UartTest, CharacterTimeFollowsTheLineFormat) {
  uart.bus_write(Uart::kComdiv, 2, kComdiv9600);
  uart.bus_write(Uart::kComfbr, 2, kComfbr9600);
  const std::pair<std::uint8_t, unsigned> cases[] = {
      {0x03, 20},  // 8N1: 10 bits
      {0x07, 22},  // 8N2
      {0x0B, 22},  // 8 bits, parity, 1 stop
      {0x0F, 24},  // 8 bits, parity, 2 stop
      {0x00, 14},  // 5N1
      {0x04, 15},  // 5 bits, 1.5 stop
  };
  for (const auto& [lcr, half_bits] : cases) {
    uart.bus_write(Uart::kComlcr, 1, lcr);
    EXPECT_EQ(uart.character_time(), half_bits * 52ull * 2051 / 128) << "COMLCR " << int(lcr);
  }
}

TEST_F(UartTest, HoldingAndShiftRegisterSendBackToBackWithoutAGap) {
  bring_up();
  clock.run_until(1000);
  uart.bus_write(Uart::kComtx, 1, 'A');
  // 'A' went straight on into the shift register: holding register empty
  // again, so THRE is set and the indication pending at once; TEMT is not.
  EXPECT_EQ(lsr(), Uart::kLsrThre);
  EXPECT_TRUE(line());
  EXPECT_EQ(iir(), Uart::kIirTxEmpty);
  EXPECT_FALSE(line());

  uart.bus_write(Uart::kComtx, 1, 'B');
  EXPECT_EQ(lsr(), 0u);  // 'B' waits in the holding register
  EXPECT_EQ(iir(), Uart::kIirNone);

  const Cycles a_done = 1000 + ceil_div(kCharTime128, 128);
  clock.run_until(a_done - 1);
  EXPECT_TRUE(sent.empty());
  clock.run_until(a_done);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], std::make_pair(std::uint8_t{'A'}, a_done));
  // 'B' moved on: transmit-empty again while 'B' is on the wire.
  EXPECT_TRUE(line());
  EXPECT_EQ(lsr(), Uart::kLsrThre);

  const Cycles b_done = 1000 + ceil_div(2 * kCharTime128, 128);
  clock.run_until(b_done);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], std::make_pair(std::uint8_t{'B'}, b_done));
  EXPECT_EQ(lsr(), Uart::kLsrThre | Uart::kLsrTemt);
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(error_messages());
}

// The firmware's way of sending: one character per transmit-empty interrupt,
// answered at once. The wire never idles and the times do not drift.
TEST_F(UartTest, InterruptPacedTransmissionKeepsTheWireBusy) {
  bring_up();
  constexpr int kChars = 500;
  int written = 0;
  uart.bus_write(Uart::kComtx, 1, 'x');
  ++written;
  while (sent.size() < kChars) {
    if (line() && written < kChars) {
      ASSERT_EQ(iir() & 0x02u, 0x02u);
      ASSERT_NE(lsr() & Uart::kLsrThre, 0u);
      uart.bus_write(Uart::kComtx, 1, static_cast<std::uint8_t>('a' + written % 26));
      ++written;
      continue;
    }
    const auto next = clock.next_event_time();
    ASSERT_TRUE(next.has_value());
    clock.run_until(*next);
  }
  EXPECT_EQ(sent.back().second, ceil_div(kChars * kCharTime128, 128));
  const double utilisation = kChars * 10.0 / (static_cast<double>(sent.back().second) / kCoreClockHz * 9600);
  EXPECT_GE(utilisation, 0.999);
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(error_messages());
}

TEST_F(UartTest, InterruptIdentificationByPriorityAndTheReadsThatAcknowledge) {
  bring_up();
  uart.bus_write(Uart::kComtx, 1, 'A');  // transmit-empty pending
  uart.inject_rx(0x55);
  uart.set_modem_lines(Uart::kMsrCts);
  uart.inject_line_error(Uart::LineError::Parity);
  ASSERT_TRUE(line());

  EXPECT_EQ(iir(), Uart::kIirLineStatus);
  EXPECT_EQ(lsr(), Uart::kLsrDr | Uart::kLsrPe | Uart::kLsrThre);
  EXPECT_EQ(iir(), Uart::kIirRxData);
  EXPECT_EQ(uart.bus_read(Uart::kComtx, 1), 0x55u);
  EXPECT_EQ(iir(), Uart::kIirTxEmpty);  // this read acknowledges it
  EXPECT_EQ(iir(), Uart::kIirModemStatus);
  EXPECT_TRUE(line());
  EXPECT_EQ(uart.bus_read(Uart::kCommsr, 1), Uart::kMsrCts | Uart::kMsrDcts);
  EXPECT_EQ(iir(), Uart::kIirNone);
  EXPECT_FALSE(line());
  EXPECT_EQ(uart.bus_read(Uart::kCommsr, 1), Uart::kMsrCts);
}

TEST_F(UartTest, OnlyEnabledSourcesAreReported) {
  bring_up();
  uart.bus_write(Uart::kComien, 1, Uart::kIenEtbei);
  iir();
  uart.inject_rx(1);
  uart.inject_line_error(Uart::LineError::Framing);
  EXPECT_FALSE(line());
  EXPECT_EQ(iir(), Uart::kIirNone);
  uart.bus_write(Uart::kComien, 1, Uart::kIenEtbei | Uart::kIenErbfi);
  EXPECT_EQ(iir(), Uart::kIirRxData);
}

TEST_F(UartTest, WritingComtxAcknowledgesTransmitEmpty) {
  bring_up();
  uart.bus_write(Uart::kComtx, 1, 'A');
  uart.bus_write(Uart::kComtx, 1, 'B');  // into the holding register
  EXPECT_FALSE(line());
  EXPECT_EQ(iir(), Uart::kIirNone);
}

TEST_F(UartTest, EnablingEtbeiWithAnEmptyHoldingRegisterIndicatesAtOnce) {
  uart.bus_write(Uart::kComien, 1, Uart::kIenEtbei);
  EXPECT_TRUE(line());
  EXPECT_EQ(iir(), Uart::kIirTxEmpty);
  EXPECT_EQ(iir(), Uart::kIirNone);
}

TEST_F(UartTest, ReceiveOverrunAndLineErrors) {
  bring_up();
  uart.inject_rx(0x10);
  uart.inject_rx(0x11);
  EXPECT_EQ(lsr() & (Uart::kLsrDr | Uart::kLsrOe), Uart::kLsrDr | Uart::kLsrOe);
  EXPECT_EQ(lsr() & Uart::kLsrOe, 0u);  // cleared by the read
  EXPECT_EQ(uart.bus_read(Uart::kComtx, 1), 0x11u);
  EXPECT_EQ(lsr() & Uart::kLsrDr, 0u);

  const std::pair<Uart::LineError, std::uint32_t> cases[] = {{Uart::LineError::Overrun, Uart::kLsrOe},
                                                             {Uart::LineError::Parity, Uart::kLsrPe},
                                                             {Uart::LineError::Framing, Uart::kLsrFe},
                                                             {Uart::LineError::Break, Uart::kLsrBi}};
  for (const auto& [e, bit] : cases) {
    uart.inject_line_error(e);
    EXPECT_EQ(lsr() & 0x1Eu, bit);
    EXPECT_FALSE(line());
  }
}

TEST_F(UartTest, TransmitLineWaveformIs8N1LsbFirst) {
  bring_up();
  testing::WaveRecorder rec;
  uart.set_recorder(&rec);
  EXPECT_EQ(rec.changes, (std::vector<Change>{{Signal::UartTx, 0, true}}));
  rec.changes.clear();
  uart.bus_write(Uart::kComtx, 1, 0x41);  // start 0, data 1000 0010, stop 1
  const auto at = [](unsigned bit) { return ceil_div(bit * 52ull * 2051 * 2, 128); };
  EXPECT_EQ(rec.changes, (std::vector<Change>{{Signal::UartTx, at(0), false},
                                              {Signal::UartTx, at(1), true},
                                              {Signal::UartTx, at(2), false},
                                              {Signal::UartTx, at(7), true},
                                              {Signal::UartTx, at(8), false},
                                              {Signal::UartTx, at(9), true}}));
}

TEST_F(UartTest, UnexpectedAccessesAreGuestErrors) {
  bring_up();
  uart.bus_write(Uart::kComtx, 1, 'A');
  uart.bus_write(Uart::kComtx, 1, 'B');
  EXPECT_TRUE(errors.empty());
  uart.bus_write(Uart::kComtx, 1, 'C');  // overwrites 'B'
  expect_one_error_and_clear("holding register was full");
  uart.bus_write(Uart::kComlsr, 1, 0);
  expect_one_error_and_clear("read-only");
  uart.bus_write(Uart::kComdiv, 1, 52);
  expect_one_error_and_clear("8-bit write of a 16-bit register");
  uart.bus_read(0x1C, 1);
  expect_one_error_and_clear("holds no register");
  clock.run_until(10 * kCoreClockHz / 9600 * 3);
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].first, 'C');
}

}  // namespace
}  // namespace orlix::sim
