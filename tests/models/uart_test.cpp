#include "models/uart.h"

#include "model_bench.h"
#include "firmware_map.h"

namespace orlix::sim {
namespace {

using testing::Change;
using testing::ModelTest;
using testing::read_reg;
using testing::write_reg;

// 9600 baud from the 16 MHz clock: COMDIV 52, M 1, N 3. A bit is
// 52 × 2051 / 64 = 1666.4375 cycles, an 8N1 character 16664.375 cycles.
constexpr std::uint16_t kComdiv9600 = 52;
constexpr std::uint16_t kComfbr9600 = 0x8803;
constexpr std::uint64_t kCharTime128 = 10 * 52 * 2051 * 2;  // in 1/128 cycle

constexpr Cycles ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

class UartTest : public ModelTest {
 protected:
  UartTest() {
    write_reg(clocks, ORLIX_REG(CLKCTL, CLKDIS), testing::kBoardClkdis);
    uart.set_tx_listener([this](std::uint8_t ch, Cycles when) { sent.emplace_back(ch, when); });
  }
  // What the board's bring-up leaves: 9600 8N1, every interrupt source enabled.
  void bring_up() {
    write_reg(uart, ORLIX_REG(UART, COMDIV), kComdiv9600);
    write_reg(uart, ORLIX_REG(UART, COMFBR), kComfbr9600);
    write_reg(uart, ORLIX_REG(UART, COMIEN), 0);
    write_reg(uart, ORLIX_REG(UART, COMLCR), COMLCR_WLS_8BITS);
    write_reg(uart, ORLIX_REG(UART, COMIEN),
              COMIEN_ERBFI | COMIEN_ETBEI | COMIEN_ELSI | COMIEN_EDSSI | COMIEN_EDMAT | COMIEN_EDMAR);
    read_reg(uart, ORLIX_REG(UART, COMIIR));  // acknowledges the transmit-empty indication
  }
  std::uint32_t lsr() { return read_reg(uart, ORLIX_REG(UART, COMLSR)); }
  std::uint32_t iir() { return read_reg(uart, ORLIX_REG(UART, COMIIR)); }
  bool line() const { return irqs.level[UART_IRQn]; }

  ClockControl clocks{ctx};
  Uart uart{ctx, clocks, IrqLine(&irqs, UART_IRQn)};
  std::vector<std::pair<std::uint8_t, Cycles>> sent;
};

TEST_F(UartTest, ResetValues) {
  testing::expect_reset_values(uart, {{ORLIX_REG(UART, COMRX), COMRX_RVAL},
                                      {ORLIX_REG(UART, COMIEN), COMIEN_RVAL},
                                      {ORLIX_REG(UART, COMIIR), COMIIR_RVAL},
                                      {ORLIX_REG(UART, COMLCR), COMLCR_RVAL},
                                      {ORLIX_REG(UART, COMMCR), COMMCR_RVAL},
                                      {ORLIX_REG(UART, COMLSR), COMLSR_RVAL},
                                      {ORLIX_REG(UART, COMMSR), COMMSR_RVAL},
                                      {ORLIX_REG(UART, COMFBR), COMFBR_RVAL},
                                      {ORLIX_REG(UART, COMDIV), COMDIV_RVAL},
                                      {ORLIX_REG(UART, COMCON), COMCON_RVAL}});
  EXPECT_EQ(uart.register_name(ORLIX_REG(UART, COMTX).offset), "UART.COMTX");
  EXPECT_EQ(uart.read_register_name(ORLIX_REG(UART, COMRX).offset), "UART.COMRX");
  EXPECT_TRUE(errors.empty());
}

TEST_F(UartTest, BaudRateFollowsTheDivisorsAndTheClock) {
  struct Case {
    std::uint16_t comdiv, comfbr, clkcon1, clksysdiv;
    std::uint32_t baud;
  };
  const Case cases[] = {
      {52, 0x8803, 0x0000, 0, 9601},    // the board's settings
      {26, 0x8803, CLKCON1_UARTCD_DIV2, 0, 9601},
      {26, 0x8803, 0x0000, 1, 9601},    // system clock halved
      {4, 0x88AE, 0x0000, 0, 115211},   // 115200
      {1, 0x8D05, CLKCON1_UARTCD_DIV16, 0, 19201},  // 19200
      {52, 0x0003, 0x0000, 0, 9615},    // fraction disabled: M + N/2048 = 1
      {52, 0x8803, CLKCON1_UARTCD_DIV2, 0, 4800},  // a divisor meant for the other clock
  };
  for (const auto& c : cases) {
    write_reg(uart, ORLIX_REG(UART, COMDIV), c.comdiv);
    write_reg(uart, ORLIX_REG(UART, COMFBR), c.comfbr);
    write_reg(clocks, ORLIX_REG(CLKCTL, CLKCON1), c.clkcon1);
    write_reg(clocks, ORLIX_REG(CLKCTL, CLKSYSDIV), c.clksysdiv);
    EXPECT_EQ(uart.baud_rate(), c.baud) << "COMDIV " << c.comdiv << " COMFBR " << c.comfbr;
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(UartTest, CharacterTimeFollowsTheLineFormat) {
  write_reg(uart, ORLIX_REG(UART, COMDIV), kComdiv9600);
  write_reg(uart, ORLIX_REG(UART, COMFBR), kComfbr9600);
  const std::pair<std::uint8_t, unsigned> cases[] = {
      {COMLCR_WLS_8BITS, 20},  // 8N1: 10 bits
      {COMLCR_WLS_8BITS | COMLCR_STOP, 22},
      {COMLCR_WLS_8BITS | COMLCR_PEN, 22},
      {COMLCR_WLS_8BITS | COMLCR_PEN | COMLCR_STOP, 24},
      {COMLCR_WLS_5BITS, 14},
      {COMLCR_WLS_5BITS | COMLCR_STOP, 15},  // 1.5 stop bits
  };
  for (const auto& [lcr, half_bits] : cases) {
    write_reg(uart, ORLIX_REG(UART, COMLCR), lcr);
    EXPECT_EQ(uart.character_time(), half_bits * 52ull * 2051 / 128) << "COMLCR " << int(lcr);
  }
}

TEST_F(UartTest, HoldingAndShiftRegisterSendBackToBackWithoutAGap) {
  bring_up();
  clock.run_until(1000);
  write_reg(uart, ORLIX_REG(UART, COMTX), 'A');
  // 'A' went straight on into the shift register: holding register empty
  // again, so THRE is set and the indication pending at once; TEMT is not.
  EXPECT_EQ(lsr(), COMLSR_THRE);
  EXPECT_TRUE(line());
  EXPECT_EQ(iir(), COMIIR_STA_TXBUFEMPTY);
  EXPECT_FALSE(line());

  write_reg(uart, ORLIX_REG(UART, COMTX), 'B');
  EXPECT_EQ(lsr(), 0u);  // 'B' waits in the holding register
  EXPECT_EQ(iir(), COMIIR_NINT);

  const Cycles a_done = 1000 + ceil_div(kCharTime128, 128);
  clock.run_until(a_done - 1);
  EXPECT_TRUE(sent.empty());
  clock.run_until(a_done);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], std::make_pair(std::uint8_t{'A'}, a_done));
  // 'B' moved on: transmit-empty again while 'B' is on the wire.
  EXPECT_TRUE(line());
  EXPECT_EQ(lsr(), COMLSR_THRE);

  const Cycles b_done = 1000 + ceil_div(2 * kCharTime128, 128);
  clock.run_until(b_done);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], std::make_pair(std::uint8_t{'B'}, b_done));
  EXPECT_EQ(lsr(), COMLSR_THRE | COMLSR_TEMT);
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(error_messages());
}

// The firmware's way of sending: one character per transmit-empty interrupt,
// answered at once. The wire never idles and the times do not drift.
TEST_F(UartTest, InterruptPacedTransmissionKeepsTheWireBusy) {
  bring_up();
  constexpr int kChars = 500;
  int written = 0;
  write_reg(uart, ORLIX_REG(UART, COMTX), 'x');
  ++written;
  while (sent.size() < kChars) {
    if (line() && written < kChars) {
      ASSERT_EQ(iir() & COMIIR_STA_MSK, std::uint32_t{COMIIR_STA_TXBUFEMPTY});
      ASSERT_NE(lsr() & COMLSR_THRE, 0u);
      write_reg(uart, ORLIX_REG(UART, COMTX), static_cast<std::uint8_t>('a' + written % 26));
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
  write_reg(uart, ORLIX_REG(UART, COMTX), 'A');  // transmit-empty pending
  uart.inject_rx(0x55);
  uart.set_modem_lines(COMMSR_CTS);
  uart.inject_line_error(Uart::LineError::Parity);
  ASSERT_TRUE(line());

  EXPECT_EQ(iir(), COMIIR_STA_RXLINESTATUS);
  EXPECT_EQ(lsr(), COMLSR_DR | COMLSR_PE | COMLSR_THRE);
  EXPECT_EQ(iir(), COMIIR_STA_RXBUFFULL);
  EXPECT_EQ(read_reg(uart, ORLIX_REG(UART, COMRX)), 0x55u);
  EXPECT_EQ(iir(), COMIIR_STA_TXBUFEMPTY);  // this read acknowledges it
  EXPECT_EQ(iir(), COMIIR_STA_MODEMSTATUS);
  EXPECT_TRUE(line());
  EXPECT_EQ(read_reg(uart, ORLIX_REG(UART, COMMSR)), COMMSR_CTS | COMMSR_DCTS);
  EXPECT_EQ(iir(), COMIIR_NINT);
  EXPECT_FALSE(line());
  EXPECT_EQ(read_reg(uart, ORLIX_REG(UART, COMMSR)), COMMSR_CTS);
}

TEST_F(UartTest, OnlyEnabledSourcesAreReported) {
  bring_up();
  write_reg(uart, ORLIX_REG(UART, COMIEN), COMIEN_ETBEI);
  iir();
  uart.inject_rx(1);
  uart.inject_line_error(Uart::LineError::Framing);
  EXPECT_FALSE(line());
  EXPECT_EQ(iir(), COMIIR_NINT);
  write_reg(uart, ORLIX_REG(UART, COMIEN), COMIEN_ETBEI | COMIEN_ERBFI);
  EXPECT_EQ(iir(), COMIIR_STA_RXBUFFULL);
}

TEST_F(UartTest, WritingComtxAcknowledgesTransmitEmpty) {
  bring_up();
  write_reg(uart, ORLIX_REG(UART, COMTX), 'A');
  write_reg(uart, ORLIX_REG(UART, COMTX), 'B');  // into the holding register
  EXPECT_FALSE(line());
  EXPECT_EQ(iir(), COMIIR_NINT);
}

TEST_F(UartTest, EnablingEtbeiWithAnEmptyHoldingRegisterIndicatesAtOnce) {
  write_reg(uart, ORLIX_REG(UART, COMIEN), COMIEN_ETBEI);
  EXPECT_TRUE(line());
  EXPECT_EQ(iir(), COMIIR_STA_TXBUFEMPTY);
  EXPECT_EQ(iir(), COMIIR_NINT);
}

TEST_F(UartTest, ReceiveOverrunAndLineErrors) {
  bring_up();
  uart.inject_rx(0x10);
  uart.inject_rx(0x11);
  EXPECT_EQ(lsr() & (COMLSR_DR | COMLSR_OE), COMLSR_DR | COMLSR_OE);
  EXPECT_EQ(lsr() & COMLSR_OE, 0u);  // cleared by the read
  EXPECT_EQ(read_reg(uart, ORLIX_REG(UART, COMRX)), 0x11u);
  EXPECT_EQ(lsr() & COMLSR_DR, 0u);

  const std::pair<Uart::LineError, std::uint32_t> cases[] = {{Uart::LineError::Overrun, COMLSR_OE},
                                                             {Uart::LineError::Parity, COMLSR_PE},
                                                             {Uart::LineError::Framing, COMLSR_FE},
                                                             {Uart::LineError::Break, COMLSR_BI}};
  for (const auto& [e, bit] : cases) {
    uart.inject_line_error(e);
    EXPECT_EQ(lsr() & std::uint32_t{COMLSR_OE | COMLSR_PE | COMLSR_FE | COMLSR_BI}, bit);
    EXPECT_FALSE(line());
  }
}

TEST_F(UartTest, TransmitLineWaveformIs8N1LsbFirst) {
  bring_up();
  testing::WaveRecorder rec;
  uart.set_recorder(&rec);
  EXPECT_EQ(rec.changes, (std::vector<Change>{{Signal::UartTx, 0, true}}));
  rec.changes.clear();
  write_reg(uart, ORLIX_REG(UART, COMTX), 0x41);  // start 0, data 1000 0010, stop 1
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
  write_reg(uart, ORLIX_REG(UART, COMTX), 'A');
  write_reg(uart, ORLIX_REG(UART, COMTX), 'B');
  EXPECT_TRUE(errors.empty());
  write_reg(uart, ORLIX_REG(UART, COMTX), 'C');  // overwrites 'B'
  expect_one_error_and_clear("holding register was full");
  write_reg(uart, ORLIX_REG(UART, COMLSR), 0);
  expect_one_error_and_clear("read-only");
  uart.bus_write(ORLIX_REG(UART, COMDIV).offset, 1, 52);
  expect_one_error_and_clear("8-bit write of a 16-bit register");
  uart.bus_read(offsetof(KVX_UART_TypeDef, RESERVED6[3]), 1);
  expect_one_error_and_clear("holds no register");
  clock.run_until(10 * kCoreClockHz / 9600 * 3);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].first, 'C');
}

}  // namespace
}  // namespace orlix::sim
