#include "models/spi.h"

#include "model_bench.h"
#include "firmware_map.h"

namespace orlix::sim {
namespace {

using testing::Change;
using testing::ModelTest;
using testing::read_reg;
using testing::write_reg;

// Master, transfer on write, continuous, RXOF, ZEN: the board's setting.
constexpr std::uint16_t kBoardSpicon =
    SPICON_ENABLE | SPICON_MASEN | SPICON_TIM_TXWR | SPICON_ZEN | SPICON_RXOF | SPICON_CON;
constexpr std::uint16_t kRxfstaMask = SPISTA_RXFSTA_MSK;
constexpr std::uint16_t kTxfstaMask = SPISTA_TXFSTA_MSK;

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
    write_reg(clocks, ORLIX_REG(CLKCTL, CLKDIS), testing::kBoardClkdis);
    spi.attach(&device);
  }
  void bring_up(std::uint16_t spidiv = SPIDIV_BCRST) {
    write_reg(spi, ORLIX_REG(SPI, SPIDIV), spidiv);
    write_reg(spi, ORLIX_REG(SPI, SPICON), kBoardSpicon);
    write_reg(spi, ORLIX_REG(SPI, SPICON), kBoardSpicon | SPICON_TFLUSH);
    write_reg(spi, ORLIX_REG(SPI, SPICON), kBoardSpicon);
    write_reg(spi, ORLIX_REG(SPI, SPICON), kBoardSpicon | SPICON_RFLUSH);
    write_reg(spi, ORLIX_REG(SPI, SPICON), kBoardSpicon);
  }
  std::uint32_t status() { return read_reg(spi, ORLIX_REG(SPI, SPISTA)); }

  ClockControl clocks{ctx};
  ScriptedDevice device;
  Spi spi{ctx, 0, clocks, IrqLine(&irqs, SPI0_IRQn)};
};

TEST_F(SpiTest, ResetValues) {
  testing::expect_reset_values(spi, {{ORLIX_REG(SPI, SPISTA), SPI0STA_RVAL},
                                     {ORLIX_REG(SPI, SPIDIV), SPI0DIV_RVAL},
                                     {ORLIX_REG(SPI, SPICON), SPI0CON_RVAL},
                                     {ORLIX_REG(SPI, SPIDMA), SPI0DMA_RVAL},
                                     {ORLIX_REG(SPI, SPICNT), SPI0CNT_RVAL}});
  EXPECT_EQ(spi.name(), "SPI0");
  EXPECT_TRUE(errors.empty());
}

TEST_F(SpiTest, ThePolledExchangeOfTheConverterLinkSeesOneByteAfterOneByteTime) {
  bring_up();
  device.answers = {0x00, 0xC1};
  ASSERT_EQ(spi.byte_time(), 16u);  // 16 MHz SPI clock, DIV 0: SCLK 8 MHz

  write_reg(spi, ORLIX_REG(SPI, SPITX), 0x14);
  EXPECT_EQ(status() & kRxfstaMask, 0u);
  clock.run_until(15);
  EXPECT_EQ(status() & kRxfstaMask, 0u);
  clock.run_until(16);
  EXPECT_EQ(status() & kRxfstaMask, std::uint32_t{SPISTA_RXFSTA_ONEBYTE});
  EXPECT_EQ(read_reg(spi, ORLIX_REG(SPI, SPIRX)), 0x00u);
  write_reg(spi, ORLIX_REG(SPI, SPITX), 0xC1);
  clock.run_until(32);
  EXPECT_EQ(status() & kRxfstaMask, std::uint32_t{SPISTA_RXFSTA_ONEBYTE});
  EXPECT_EQ(read_reg(spi, ORLIX_REG(SPI, SPIRX)), 0xC1u);
  EXPECT_EQ(device.received, (std::vector<std::uint8_t>{0x14, 0xC1}));
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(error_messages());
}

TEST_F(SpiTest, FifoCountsFollowQueuedAndReceivedBytes) {
  bring_up();
  device.answers = {1, 2, 3, 4};
  for (std::uint8_t b : {0xA0, 0xA1, 0xA2, 0xA3}) write_reg(spi, ORLIX_REG(SPI, SPITX), b);
  // One byte is in the shifter, three wait.
  EXPECT_EQ(spi.tx_fifo_count(), 3);
  EXPECT_EQ(status() & kTxfstaMask, std::uint32_t{SPISTA_TXFSTA_THREEBYTES});
  clock.run_until(2 * 16);
  EXPECT_EQ(spi.tx_fifo_count(), 1);
  EXPECT_EQ(spi.rx_fifo_count(), 2);
  EXPECT_EQ(status() & (kRxfstaMask | kTxfstaMask), std::uint32_t{SPISTA_RXFSTA_TWOBYTES | SPISTA_TXFSTA_ONEBYTE});
  clock.run_until(4 * 16);
  EXPECT_EQ(status() & kRxfstaMask, std::uint32_t{SPISTA_RXFSTA_FOURBYTES});
  for (std::uint32_t expected : {1u, 2u, 3u, 4u}) EXPECT_EQ(read_reg(spi, ORLIX_REG(SPI, SPIRX)), expected);
  EXPECT_EQ(spi.rx_fifo_count(), 0);
}

TEST_F(SpiTest, ByteTimeFollowsTheDividerAndTheClocks) {
  struct Case {
    std::uint16_t spidiv, clkcon0, clkcon1;
    Cycles byte_time;
  };
  const Case cases[] = {
      {SPIDIV_BCRST, 0x0000, 0x0000, 16},   // BCRST does not change the rate
      {0x0003, 0x0000, 0x0000, 64},   // SCLK = 16 MHz / (2 × 4)
      {0x003F, 0x0000, 0x0000, 1024},
      {0x0000, 0x0000, CLKCON1_SPI0CD_DIV2, 32},
      {0x0000, CLKCON0_CD_DIV4, 0x0000, 64},
      {0x0000, 0x0000, CLKCON1_SPI1CD_DIV2, 16},   // SPI1's divider leaves SPI0 alone
  };
  for (const auto& c : cases) {
    write_reg(spi, ORLIX_REG(SPI, SPIDIV), c.spidiv);
    write_reg(clocks, ORLIX_REG(CLKCTL, CLKCON0), c.clkcon0);
    write_reg(clocks, ORLIX_REG(CLKCTL, CLKCON1), c.clkcon1);
    EXPECT_EQ(spi.byte_time(), c.byte_time) << "SPIDIV " << c.spidiv;
  }
  // The time is what the transfer really takes.
  write_reg(spi, ORLIX_REG(SPI, SPICON), kBoardSpicon);
  write_reg(spi, ORLIX_REG(SPI, SPITX), 0x55);
  clock.run_until(15);
  EXPECT_EQ(spi.rx_fifo_count(), 0);
  clock.run_until(16);
  EXPECT_EQ(spi.rx_fifo_count(), 1);
}

TEST_F(SpiTest, FlushesEmptyTheFifosAndKeepThemEmptyWhileSet) {
  bring_up();
  for (int i = 0; i < 3; ++i) write_reg(spi, ORLIX_REG(SPI, SPITX), 0x11);
  clock.run_until(16);
  EXPECT_EQ(spi.tx_fifo_count(), 1);
  EXPECT_EQ(spi.rx_fifo_count(), 1);

  write_reg(spi, ORLIX_REG(SPI, SPICON), kBoardSpicon | SPICON_TFLUSH | SPICON_RFLUSH);
  EXPECT_EQ(spi.tx_fifo_count(), 0);
  EXPECT_EQ(spi.rx_fifo_count(), 0);
  write_reg(spi, ORLIX_REG(SPI, SPITX), 0x22);  // dropped
  clock.run_until(100);                 // the byte in the shifter completes, its answer dropped
  EXPECT_EQ(spi.tx_fifo_count(), 0);
  EXPECT_EQ(spi.rx_fifo_count(), 0);
  EXPECT_EQ(device.received.size(), 2u);

  write_reg(spi, ORLIX_REG(SPI, SPICON), kBoardSpicon);
  write_reg(spi, ORLIX_REG(SPI, SPITX), 0x33);
  clock.run_until(200);
  EXPECT_EQ(spi.rx_fifo_count(), 1);
  ASSERT_FALSE(device.received.empty());
  EXPECT_EQ(device.received.back(), 0x33);
}

TEST_F(SpiTest, EventBitsAreClearedByReadingTheStatus) {
  bring_up();
  status();
  write_reg(spi, ORLIX_REG(SPI, SPITX), 0x01);
  clock.run_until(16);
  EXPECT_TRUE(irqs.level[SPI0_IRQn]);  // MOD 0: an interrupt per byte
  EXPECT_EQ(status() & ~(kRxfstaMask | kTxfstaMask), std::uint32_t{SPISTA_TX | SPISTA_RX | SPISTA_IRQ});
  EXPECT_FALSE(irqs.level[SPI0_IRQn]);
  EXPECT_EQ(status(), std::uint32_t{SPISTA_RXFSTA_ONEBYTE});  // only the FIFO count is left
}

TEST_F(SpiTest, ReceiveOverflowKeepsNewestOrOldestAsSpiconRxofSays) {
  for (const bool overwrite : {true, false}) {
    spi.reset();
    device.received.clear();
    device.answers = {1, 2, 3, 4, 5};
    write_reg(spi, ORLIX_REG(SPI, SPICON), overwrite ? kBoardSpicon : (kBoardSpicon & ~SPICON_RXOF));
    for (int i = 0; i < 4; ++i) write_reg(spi, ORLIX_REG(SPI, SPITX), 0);
    clock.run_until(clock.now() + 4 * 16);
    status();
    write_reg(spi, ORLIX_REG(SPI, SPITX), 0);
    clock.run_until(clock.now() + 16);
    EXPECT_EQ(status() & (SPISTA_RXOF | kRxfstaMask), std::uint32_t{SPISTA_RXOF | SPISTA_RXFSTA_FOURBYTES});
    EXPECT_EQ(read_reg(spi, ORLIX_REG(SPI, SPIRX)), overwrite ? 2u : 1u);
  }
}

TEST_F(SpiTest, WaveformIsMode0MsbFirst) {
  bring_up(0x0001);  // SCLK 4 MHz: a bit is 4 cycles
  testing::WaveRecorder rec;
  spi.set_recorder(&rec);
  rec.changes.clear();
  device.answers = {0x3C};
  write_reg(spi, ORLIX_REG(SPI, SPITX), 0xA5);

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
  write_reg(spi, ORLIX_REG(SPI, SPITX), 0x00);
  clock.run_until(16);
  EXPECT_EQ(read_reg(spi, ORLIX_REG(SPI, SPIRX)), 0xFFu);
}

TEST_F(SpiTest, UnexpectedAccessesAndSettingsAreGuestErrors) {
  write_reg(spi, ORLIX_REG(SPI, SPISTA), 0);
  expect_one_error_and_clear("read-only");
  read_reg(spi, ORLIX_REG(SPI, SPIRX));
  expect_one_error_and_clear("receive FIFO empty");
  write_reg(spi, ORLIX_REG(SPI, SPICON), SPICON_ENABLE);  // a slave, TIM clear
  ASSERT_EQ(errors.entries().size(), 2u);
  errors.clear();
  write_reg(spi, ORLIX_REG(SPI, SPICON), kBoardSpicon | SPICON_CPOL);
  expect_one_error_and_clear("mode 0");
  write_reg(spi, ORLIX_REG(SPI, SPICON), kBoardSpicon);
  for (int i = 0; i < 5; ++i) write_reg(spi, ORLIX_REG(SPI, SPITX), 0);  // 1 in flight + 4 queued
  EXPECT_TRUE(errors.empty());
  write_reg(spi, ORLIX_REG(SPI, SPITX), 0);
  expect_one_error_and_clear("transmit FIFO full");
  write_reg(clocks, ORLIX_REG(CLKCTL, CLKDIS), CLKDIS_RVAL);
  clock.run_until(16);  // the next byte starts with the clock gated
  expect_one_error_and_clear("gated");
}

}  // namespace
}  // namespace orlix::sim
