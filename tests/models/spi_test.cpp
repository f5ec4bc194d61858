#include "models/spi.h"

#include "model_bench.h"

namespace orlix::sim {
namespace {

using testing::Change;
using testing::ModelTest;

constexpr std::uint16_t kBoardSpicon = 0x09C3;  // master, transfer on write, continuous, RXOF, ZEN
constexpr std::uint16_t kRxfstaMask = 0x0700;
constexpr std::uint16_t kTxfstaMask = 0x000E;

// Answers each byte with the next one of a script and remembers what it got.
struct ScriptedDevice : SpiDevice {
  std::vector<std::uint8_t> answers;
  std::vector<std::uint8_t> received;
  std::uint8_t exchange(std::uint8_t mosi) override {
    const std::uint8_t out = received.size() < answers.size() ? answers[received.size()] : 0x00;
    received.push_back(mosi);
    return out;
  }
};

class SpiTest : public ModelTest {
 protected:
  SpiTest() {
    clocks.bus_write(ClockControl::kClkdis, 2, 0x00F4);
    spi.attach(&device);
  }
  void bring_up(std::uint16_t spidiv = 0x0080) {
    spi.bus_write(Spi::kSpidiv, 2, spidiv);
    spi.bus_write(Spi::kSpicon, 2, kBoardSpicon);
    spi.bus_write(Spi::kSpicon, 2, kBoardSpicon | Spi::kConTflush);
    spi.bus_write(Spi::kSpicon, 2, kBoardSpicon);
    spi.bus_write(Spi::kSpicon, 2, kBoardSpicon | Spi::kConRflush);
    spi.bus_write(Spi::kSpicon, 2, kBoardSpicon);
  }
  std::uint32_t status() { return spi.bus_read(Spi::kSpista, 2); }

  ClockControl clocks{ctx};
  ScriptedDevice device;
  Spi spi{ctx, 0, clocks, IrqLine(&irqs, Spi::kIrq0)};
};

TEST_F(SpiTest, ResetValues) {
  testing::expect_reset_values(spi, {{Spi::kSpista, 2, 0},
                                     {Spi::kSpidiv, 2, 0},
                                     {Spi::kSpicon, 2, 0},
                                     {Spi::kSpidma, 2, 0},
                                     {Spi::kSpicnt, 2, 0}});
  EXPECT_EQ(spi.name(), "SPI0");
  EXPECT_TRUE(errors.empty());
}

TEST_F(SpiTest, ThePolledExchangeOfTheConverterLinkSeesOneByteAfterOneByteTime) {
  bring_up();
  device.answers = {0x00, 0xC1};
  ASSERT_EQ(spi.byte_time(), 16u);  // 16 MHz SPI clock, DIV 0: SCLK 8 MHz

  spi.bus_write(Spi::kSpitx, 1, 0x14);
  EXPECT_EQ(status() & kRxfstaMask, 0u);
  clock.run_until(15);
  EXPECT_EQ(status() & kRxfstaMask, 0u);
  clock.run_until(16);
  EXPECT_EQ(status() & kRxfstaMask, 0x100u);
  EXPECT_EQ(spi.bus_read(Spi::kSpirx, 1), 0x00u);
  spi.bus_write(Spi::kSpitx, 1, 0xC1);
  clock.run_until(32);
  EXPECT_EQ(status() & kRxfstaMask, 0x100u);
  EXPECT_EQ(spi.bus_read(Spi::kSpirx, 1), 0xC1u);
  EXPECT_EQ(device.received, (std::vector<std::uint8_t>{0x14, 0xC1}));
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(error_messages());
}

TEST_F(SpiTest, FifoCountsFollowQueuedAndReceivedBytes) {
  bring_up();
  device.answers = {1, 2, 3, 4};
  for (std::uint8_t b : {0xA0, 0xA1, 0xA2, 0xA3}) spi.bus_write(Spi::kSpitx, 1, b);
  // One byte is in the shifter, three wait.
  EXPECT_EQ(spi.tx_fifo_count(), 3);
  EXPECT_EQ(status() & kTxfstaMask, 3u << 1);
  clock.run_until(2 * 16);
  EXPECT_EQ(spi.tx_fifo_count(), 1);
  EXPECT_EQ(spi.rx_fifo_count(), 2);
  EXPECT_EQ(status() & (kRxfstaMask | kTxfstaMask), (2u << 8) | (1u << 1));
  clock.run_until(4 * 16);
  EXPECT_EQ(status() & kRxfstaMask, 4u << 8);
  for (std::uint32_t expected : {1u, 2u, 3u, 4u}) EXPECT_EQ(spi.bus_read(Spi::kSpirx, 1), expected);
  EXPECT_EQ(spi.rx_fifo_count(), 0);
}

TEST_F(SpiTest, ByteTimeFollowsTheDividerAndTheClocks) {
  struct Case {
    std::uint16_t spidiv, clkcon0, clkcon1;
    Cycles byte_time;
  };
  const Case cases[] = {
      {0x0080, 0x0000, 0x0000, 16},   // BCRST does not change the rate
      {0x0003, 0x0000, 0x0000, 64},   // SCLK = 16 MHz / (2 × 4)
      {0x003F, 0x0000, 0x0000, 1024},
      {0x0000, 0x0000, 0x0001, 32},   // SPI0 clock divided by 2
      {0x0000, 0x0002, 0x0000, 64},   // core clock divided by 4
      {0x0000, 0x0000, 0x0008, 16},   // SPI1's divider leaves SPI0 alone
  };
  for (const auto& c : cases) {
    spi.bus_write(Spi::kSpidiv, 2, c.spidiv);
    clocks.bus_write(ClockControl::kClkcon0, 2, c.clkcon0);
    clocks.bus_write(ClockControl::kClkcon1, 2, c.clkcon1);
    EXPECT_EQ(spi.byte_time(), c.byte_time) << "SPIDIV " << c.spidiv;
  }
  // The time is what the transfer really takes.
  spi.bus_write(Spi::kSpicon, 2, kBoardSpicon);
  spi.bus_write(Spi::kSpitx, 1, 0x55);
  clock.run_until(15);
  EXPECT_EQ(spi.rx_fifo_count(), 0);
  clock.run_until(16);
  EXPECT_EQ(spi.rx_fifo_count(), 1);
}

TEST_F(SpiTest, FlushesEmptyTheFifosAndKeepThemEmptyWhileSet) {
  bring_up();
  for (int i = 0; i < 3; ++i) spi.bus_write(Spi::kSpitx, 1, 0x11);
  clock.run_until(16);
  EXPECT_EQ(spi.tx_fifo_count(), 1);
  EXPECT_EQ(spi.rx_fifo_count(), 1);

  spi.bus_write(Spi::kSpicon, 2, kBoardSpicon | Spi::kConTflush | Spi::kConRflush);
  EXPECT_EQ(spi.tx_fifo_count(), 0);
  EXPECT_EQ(spi.rx_fifo_count(), 0);
  spi.bus_write(Spi::kSpitx, 1, 0x22);  // dropped
  clock.run_until(100);                 // the byte in the shifter completes, its answer dropped
  EXPECT_EQ(spi.tx_fifo_count(), 0);
  EXPECT_EQ(spi.rx_fifo_count(), 0);
  EXPECT_EQ(device.received.size(), 2u);

  spi.bus_write(Spi::kSpicon, 2, kBoardSpicon);
  spi.bus_write(Spi::kSpitx, 1, 0x33);
  clock.run_until(200);
  EXPECT_EQ(spi.rx_fifo_count(), 1);
  EXPECT_EQ(device.received.back(), 0x33);
}

TEST_F(SpiTest, EventBitsAreClearedByReadingTheStatus) {
  bring_up();
  status();
  spi.bus_write(Spi::kSpitx, 1, 0x01);
  clock.run_until(16);
  EXPECT_TRUE(irqs.level[Spi::kIrq0]);  // MOD 0: an interrupt per byte
  EXPECT_EQ(status() & 0xF1u, Spi::kStaTx | Spi::kStaRx | Spi::kStaIrq);
  EXPECT_FALSE(irqs.level[Spi::kIrq0]);
  EXPECT_EQ(status(), 0x100u);  // only the FIFO count is left
}

TEST_F(SpiTest, ReceiveOverflowKeepsNewestOrOldestAsSpiconRxofSays) {
  for (const bool overwrite : {true, false}) {
    spi.reset();
    device.received.clear();
    device.answers = {1, 2, 3, 4, 5};
    spi.bus_write(Spi::kSpicon, 2, overwrite ? kBoardSpicon : (kBoardSpicon & ~Spi::kConRxof));
    for (int i = 0; i < 4; ++i) spi.bus_write(Spi::kSpitx, 1, 0);
    clock.run_until(clock.now() + 4 * 16);
    status();
    spi.bus_write(Spi::kSpitx, 1, 0);
    clock.run_until(clock.now() + 16);
    EXPECT_EQ(status() & (Spi::kStaRxof | kRxfstaMask), Spi::kStaRxof | (4u << 8));
    EXPECT_EQ(spi.bus_read(Spi::kSpirx, 1), overwrite ? 2u : 1u);
  }
}

TEST_F(SpiTest, WaveformIsMode0MsbFirst) {
  bring_up(0x0001);  // SCLK 4 MHz: a bit is 4 cycles
  testing::WaveRecorder rec;
  spi.set_recorder(&rec);
  rec.changes.clear();
  device.answers = {0x3C};
  spi.bus_write(Spi::kSpitx, 1, 0xA5);

  std::vector<Change> sclk;
  for (Cycles bit = 0; bit < 8; ++bit) {
    sclk.push_back({Signal::Sclk, 4 * bit + 2, true});
    sclk.push_back({Signal::Sclk, 4 * bit + 4, false});
  }
  EXPECT_EQ(rec.of(Signal::Sclk), sclk);
  // 0xA5 = 1010 0101: MOSI changes at every bit start where the level changes.
  EXPECT_EQ(rec.of(Signal::Mosi), (std::vector<Change>{{Signal::Mosi, 0, true},
                                                       {Signal::Mosi, 4, false},
                                                       {Signal::Mosi, 8, true},
                                                       {Signal::Mosi, 12, false},
                                                       {Signal::Mosi, 20, true},
                                                       {Signal::Mosi, 24, false},
                                                       {Signal::Mosi, 28, true}}));
  // 0x3C = 0011 1100.
  EXPECT_EQ(rec.of(Signal::Miso), (std::vector<Change>{{Signal::Miso, 8, true}, {Signal::Miso, 24, false}}));
}

TEST_F(SpiTest, WithoutADeviceMisoIdlesHigh) {
  spi.attach(nullptr);
  bring_up();
  spi.bus_write(Spi::kSpitx, 1, 0x00);
  clock.run_until(16);
  EXPECT_EQ(spi.bus_read(Spi::kSpirx, 1), 0xFFu);
}

TEST_F(SpiTest, UnexpectedAccessesAndSettingsAreGuestErrors) {
  spi.bus_write(Spi::kSpista, 2, 0);
  expect_one_error_and_clear("read-only");
  spi.bus_read(Spi::kSpirx, 1);
  expect_one_error_and_clear("receive FIFO empty");
  spi.bus_write(Spi::kSpicon, 2, 0x0001);  // enabled as a slave, TIM clear
  ASSERT_EQ(errors.entries().size(), 2u);
  errors.clear();
  spi.bus_write(Spi::kSpicon, 2, kBoardSpicon | Spi::kConCpol);
  expect_one_error_and_clear("mode 0");
  spi.bus_write(Spi::kSpicon, 2, kBoardSpicon);
  for (int i = 0; i < 5; ++i) spi.bus_write(Spi::kSpitx, 1, 0);  // 1 in flight + 4 queued
  EXPECT_TRUE(errors.empty());
  spi.bus_write(Spi::kSpitx, 1, 0);
  expect_one_error_and_clear("transmit FIFO full");
  clocks.bus_write(ClockControl::kClkdis, 2, 0xFFFF);
  clock.run_until(16);  // the next byte starts with the clock gated
  expect_one_error_and_clear("gated");
}

}  // namespace
}  // namespace orlix::sim
