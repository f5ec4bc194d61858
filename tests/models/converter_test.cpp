#include "models/converter.h"

#include "models/gpio.h"
#include "models/spi.h"
#include "model_bench.h"
#include "firmware_map.h"

namespace orlix::sim {
namespace {

using testing::Change;
using testing::ModelTest;
using testing::read_reg;
using testing::write_reg;

// The converter's register addresses and its two pins are the model's own
// names: the firmware's register map covers the microcontroller only, and its
// converter driver keeps command fields and pins to itself. The link test at
// the end drives the GPIO port and SPI0 through the map.
constexpr int kCs = Converter::kChipSelectPin;
constexpr int kConvst = Converter::kConvstPin;

constexpr std::uint16_t write_cmd(int address, std::uint16_t data) {
  return static_cast<std::uint16_t>(address << 11 | 0x0400 | data);
}
constexpr std::uint16_t read_cmd(int address) { return static_cast<std::uint16_t>(address << 11); }

// Drives the converter's pins and bytes directly, as the board would.
class ConverterBench : public ModelTest {
 protected:
  explicit ConverterBench(int channels) : converter(ctx, channels, pins) {
    pins.drive(1, kCs, true);
    pins.drive(1, kConvst, true);
  }
  // One chip-select-low period with the given bytes; returns what came back.
  std::uint32_t frame_bytes(std::initializer_list<std::uint8_t> bytes) {
    pins.drive(1, kCs, false);
    std::uint32_t in = 0;
    for (std::uint8_t b : bytes) {
      clock.run_until(clock.now() + 16);
      in = (in << 8) | converter.exchange(b);
    }
    clock.run_until(clock.now() + 4);
    pins.drive(1, kCs, true);
    clock.run_until(clock.now() + 4);
    return in;
  }
  std::uint16_t frame(std::uint16_t word) {
    return static_cast<std::uint16_t>(
        frame_bytes({static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)}));
  }
  std::uint16_t read(int address) {
    frame(read_cmd(address));
    return frame(0x0000);
  }
  void convst() {
    pins.drive(1, kConvst, false);
    pins.drive(1, kConvst, true);
  }
  std::uint16_t convert_and_read() {
    convst();
    return frame(0x0000);
  }

  PinNetwork pins;
  Converter converter;
};

class ConverterTest : public ConverterBench {
 protected:
  ConverterTest() : ConverterBench(8) {}
};

TEST_F(ConverterTest, RegisterResetValues) {
  for (int address = 1; address <= Converter::kLastRegister; ++address) {
    const bool high_limit = address >= 5 && (address - 5) % 3 == 0;
    EXPECT_EQ(converter.register_value(address), high_limit ? 0x3FF : 0) << "register " << address;
    EXPECT_EQ(read(address), high_limit ? 0x3FF : 0) << "register " << address;
  }
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(error_messages());
}

TEST_F(ConverterTest, WriteThenReadAnswersInTheNextFrame) {
  frame(write_cmd(Converter::kConfigRegister, 0x00C1));  // 0x14C1
  frame(write_cmd(Converter::kChannelRegister, 0x0001));
  EXPECT_EQ(converter.register_value(Converter::kConfigRegister), 0x00C1);
  frame(0x1000);  // read the Config Register
  EXPECT_EQ(frame(0x0000), 0x00C1);
  EXPECT_EQ(frame(0x0000), 0x0000);  // the read is answered once
  EXPECT_EQ(read(Converter::kChannelRegister), 0x0001);

  // Channel 1's limits as the firmware programs and reads them back.
  frame(write_cmd(7, 0x0001));
  frame(write_cmd(8, 0x01EE));
  frame(write_cmd(9, 0x01CC));
  EXPECT_EQ(read(7), 0x0001);
  EXPECT_EQ(read(8), 0x01EE);
  EXPECT_EQ(read(9), 0x01CC);
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(error_messages());
}

TEST_F(ConverterTest, FramesAreListedWithTheirTimesAndBits) {
  converter.clear_frames();
  const Cycles start = clock.now();
  frame(write_cmd(Converter::kConfigRegister, 0x00C1));
  ASSERT_EQ(converter.frames().size(), 1u);
  const auto& f = converter.frames()[0];
  EXPECT_EQ(f.start, start);
  EXPECT_EQ(f.end, start + 36);
  EXPECT_EQ(f.mosi, 0x14C1);
  EXPECT_EQ(f.miso, 0x0000);
  EXPECT_EQ(f.bits, 16);
}

TEST_F(ConverterTest, SetRegisterIsWhatALaterReadReturnsWhole) {
  converter.set_register(Converter::kConfigRegister, 0xFFFF);
  EXPECT_EQ(read(Converter::kConfigRegister), 0xFFFF);
  converter.set_register(7, 0x8000);
  EXPECT_EQ(read(7), 0x8000);
}

TEST_F(ConverterTest, SoftwareResetRestoresRegistersAndDropsAPendingRead) {
  frame(write_cmd(Converter::kConfigRegister, 0x00C1));
  frame(write_cmd(8, 0x01EE));
  frame(read_cmd(8));      // its answer would come in the next frame...
  EXPECT_EQ(frame(0x1600), 0x01EE);  // ...which is the reset itself
  frame(read_cmd(8));
  frame(0x1600);           // reset in the frame that was to answer: nothing pending after it
  EXPECT_EQ(frame(0x0000), 0x0000);
  EXPECT_EQ(converter.register_value(Converter::kConfigRegister), 0);
  EXPECT_EQ(converter.register_value(8), 0x3FF);
  convst();
  frame(0x1600);           // a result not yet read is dropped as well
  EXPECT_EQ(frame(0x0000), 0x0000);
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(error_messages());
}

TEST_F(ConverterTest, ConversionWordCarriesTheChannelAndTheCode) {
  converter.set_input(5, 0x1ABC);
  frame(write_cmd(Converter::kChannelRegister, 5));  // sequencer off: channel 5
  EXPECT_EQ(convert_and_read(), (5 << 13) | 0x1ABC);
  EXPECT_EQ(convert_and_read(), (5 << 13) | 0x1ABC);
  EXPECT_EQ(converter.conversions(), 2u);
  EXPECT_EQ(frame(0x0000), 0x0000);  // no conversion, no result
  converter.set_input_waveform(5, [](Cycles t) { return static_cast<std::uint16_t>(t); });
  convst();
  const Cycles when = clock.now();
  EXPECT_EQ(frame(0x0000), (5 << 13) | (when & 0x1FFF));
}

TEST_F(ConverterTest, AReadTakesPrecedenceAndTheResultWaitsForTheFrameAfter) {
  converter.set_input(0, 0x0042);
  frame(read_cmd(Converter::kChannelRegister));
  convst();
  EXPECT_EQ(frame(0x0000), 0x0000);  // the Channel Register
  EXPECT_EQ(frame(0x0000), 0x0042);  // channel 0's result
}

TEST_F(ConverterTest, QueuedResultsReplaceTheComputedOnesInOrder) {
  converter.queue_results({0xE001, 0x1FFF});
  EXPECT_EQ(convert_and_read(), 0xE001);
  EXPECT_EQ(convert_and_read(), 0x1FFF);
  EXPECT_EQ(convert_and_read(), 0x0123);  // channel 0, its default input
  EXPECT_EQ(converter.conversions(), 3u);
}

class ConverterVariantTest : public ConverterBench, public ::testing::WithParamInterface<int> {
 protected:
  ConverterVariantTest() : ConverterBench(GetParam()) {}
};

TEST_P(ConverterVariantTest, SequencerConvertsTheVariantsChannelsInTurn) {
  const int n = GetParam();
  for (int ch = 0; ch < 8; ++ch) converter.set_input(ch, static_cast<std::uint16_t>(0x100 + ch));
  frame(0x1600);
  frame(write_cmd(Converter::kConfigRegister, 0x00C1));
  frame(write_cmd(Converter::kChannelRegister, 0x0001));
  for (int pass = 0; pass < 3; ++pass) {
    for (int ch = 0; ch < n; ++ch) {
      EXPECT_EQ(convert_and_read(), (ch << 13) | (0x100 + ch)) << "pass " << pass << " channel " << ch;
    }
  }
  // Writing the Channel Register starts the sequence over.
  convst();
  frame(write_cmd(Converter::kChannelRegister, 0x0001));
  EXPECT_EQ(convert_and_read(), 0x100);
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(error_messages());
}

TEST_P(ConverterVariantTest, ChannelsBeyondTheVariantKeepTheirRegistersButNeverConvert) {
  frame(write_cmd(Converter::high_limit_register(7), 0x01EE));
  EXPECT_EQ(read(Converter::high_limit_register(7)), 0x01EE);
  EXPECT_TRUE(errors.empty());
  frame(write_cmd(Converter::kChannelRegister, 7));
  const std::uint16_t word = convert_and_read();
  if (GetParam() == 8) {
    EXPECT_EQ(word, (7 << 13) | (0x0123 * 8));
    EXPECT_TRUE(errors.empty());
  } else {
    EXPECT_EQ(word, 7 << 13);
    expect_one_error_and_clear("conversion of channel 7");
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, ConverterVariantTest, ::testing::Values(2, 4, 8),
                         [](const auto& info) { return "Tesmar" + std::to_string(info.param); });

TEST_F(ConverterTest, LimitsAndHysteresisRaiseAndClearTheAlert) {
  frame(write_cmd(Converter::kChannelRegister, 2));
  frame(write_cmd(Converter::low_limit_register(2), 50));
  frame(write_cmd(Converter::high_limit_register(2), 100));
  frame(write_cmd(Converter::hysteresis_register(2), 20));
  struct Step {
    int value;  // in the limits' 10 bits
    std::uint16_t alt;
  };
  const Step steps[] = {{100, 0x00}, {101, 0x04}, {81, 0x04}, {80, 0x00},
                        {49, 0x04},  {69, 0x04},  {70, 0x00}, {75, 0x00}};
  for (const auto& s : steps) {
    converter.set_input(2, static_cast<std::uint16_t>(s.value << 3 | 0x7));
    convert_and_read();
    EXPECT_EQ(read(Converter::kAltRegister), s.alt) << "value " << s.value;
  }
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(error_messages());
}

TEST_F(ConverterTest, ProtocolErrors) {
  frame_bytes({0x14});
  expect_one_error_and_clear("frame of 8 clocks");
  EXPECT_EQ(converter.register_value(Converter::kConfigRegister), 0);  // the word is ignored
  frame_bytes({0x14, 0xC1, 0x00});
  expect_one_error_and_clear("frame of 24 clocks");

  frame(write_cmd(Converter::kAltRegister, 1));
  expect_one_error_and_clear("read-only Alt Register");
  frame(read_cmd(28));
  expect_one_error_and_clear("address 28");
  frame(write_cmd(31, 1));
  expect_one_error_and_clear("address 31");
  frame(write_cmd(0, 1));
  expect_one_error_and_clear("address 0");

  // CONVST while a frame is being clocked.
  pins.drive(1, kCs, false);
  converter.exchange(0x00);
  convst();
  converter.exchange(0x00);
  pins.drive(1, kCs, true);
  ASSERT_EQ(errors.entries().size(), 2u);  // both edges
  EXPECT_EQ(errors.entries()[0].source, "converter");
  errors.clear();

  // CONVST pulsed after chip select fell, then the frame clocked.
  pins.drive(1, kCs, false);
  convst();
  converter.exchange(0x00);
  converter.exchange(0x00);
  pins.drive(1, kCs, true);
  expect_one_error_and_clear("before its first clock");
}

// The board's bring-up turns chip select and CONVST into outputs while their
// output latches are still 0, then drives them high: chip select low around a
// CONVST pulse with no clock at all. That is no frame and no error.
TEST_F(ConverterTest, AChipSelectGlitchWithoutClocksIsNotAnError) {
  converter.clear_frames();
  pins.drive(1, kCs, false);
  pins.drive(1, kConvst, false);
  pins.drive(1, kConvst, true);
  pins.drive(1, kCs, true);
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(error_messages());
  ASSERT_EQ(converter.frames().size(), 1u);
  EXPECT_EQ(converter.frames()[0].bits, 0);
  EXPECT_EQ(converter.conversions(), 1u);
}

TEST_F(ConverterTest, ChipSelectAndConvstEdgesReachTheRecorder) {
  testing::WaveRecorder rec;
  converter.set_recorder(&rec);
  clock.run_until(10);
  convst();
  clock.run_until(20);
  pins.drive(1, kCs, false);
  EXPECT_EQ(rec.changes, (std::vector<Change>{{Signal::ChipSelect, 0, true},
                                              {Signal::Convst, 0, true},
                                              {Signal::Convst, 10, false},
                                              {Signal::Convst, 10, true},
                                              {Signal::ChipSelect, 20, false}}));
}

// The waveform shows each input as set and as every conversion sampled it.
TEST(ConverterAnalogTest, InputsReachTheRecorderWhenSetAndWhenConverted) {
  VirtualClock clock;
  GuestErrorLog errors{clock};
  PinNetwork pins;
  Converter converter{DeviceContext{clock, errors}, 2, pins};
  pins.drive(1, kCs, true);
  pins.drive(1, kConvst, true);
  converter.set_input(0, 0x0123);
  converter.set_input(1, 0x1FFF);
  testing::WaveRecorder rec;
  converter.set_recorder(&rec);
  clock.run_until(10);
  converter.set_input_waveform(1, [](Cycles t) { return static_cast<std::uint16_t>(0x2000 | t); });  // 14 bits
  clock.run_until(40);
  pins.drive(1, kConvst, false);  // converts channel 0 (sequencer off, Channel Register 0)
  pins.drive(1, kConvst, true);
  converter.set_register(Converter::kChannelRegister, 1);
  clock.run_until(50);
  pins.drive(1, kConvst, false);
  pins.drive(1, kConvst, true);
  EXPECT_EQ(rec.samples, (std::vector<testing::Sample>{
                             {0, 0, 0x0123}, {1, 0, 0x1FFF},  // both channels of the variant, none beyond
                             {1, 10, 10},                     // the waveform's code, masked to 13 bits
                             {0, 40, 0x0123},
                             {1, 50, 50}}));
}

// The whole link as the firmware drives it: GPIO port 1 for chip select and
// CONVST, SPI0 polled byte by byte.
TEST(ConverterLinkTest, FirmwareReadoutThroughGpioAndSpi) {
  VirtualClock clock;
  GuestErrorLog errors{clock};
  DeviceContext ctx{clock, errors};
  PinNetwork pins;
  ClockControl clocks{ctx};
  Gpio gp1{ctx, 1, pins};
  Converter converter{ctx, 2, pins};
  Spi spi{ctx, 0, clocks, IrqLine()};
  spi.attach(&converter);

  // Chip select P1.3 and CONVST P1.2 made outputs and driven high, P1.4 to
  // P1.7 given to SPI0, SPI0 the master at 8 MHz transferring on write.
  constexpr std::uint8_t kCsBit = BIT3, kConvstBit = BIT2;
  write_reg(clocks, ORLIX_REG(CLKCTL, CLKDIS), testing::kBoardClkdis);
  write_reg(gp1, ORLIX_REG(GPIO, GPOEN), kCsBit);
  write_reg(gp1, ORLIX_REG(GPIO, GPOEN), kCsBit | kConvstBit);
  write_reg(gp1, ORLIX_REG(GPIO, GPSET), kConvstBit);
  write_reg(gp1, ORLIX_REG(GPIO, GPSET), kCsBit);
  write_reg(gp1, ORLIX_REG(GPIO, GPCON),
            GP1CON_CON4_SPI0MISO | GP1CON_CON5_SPI0SCLK | GP1CON_CON6_SPI0MOSI | GP1CON_CON7_SPI0CS);
  write_reg(spi, ORLIX_REG(SPI, SPIDIV), SPIDIV_BCRST);
  write_reg(spi, ORLIX_REG(SPI, SPICON),
            SPICON_ENABLE | SPICON_MASEN | SPICON_TIM_TXWR | SPICON_ZEN | SPICON_RXOF | SPICON_CON);

  const auto word_frame = [&](std::uint16_t word) {
    std::uint16_t in = 0;
    write_reg(gp1, ORLIX_REG(GPIO, GPCLR), kCsBit);
    for (std::uint8_t b : {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)}) {
      write_reg(spi, ORLIX_REG(SPI, SPITX), b);
      const Cycles give_up = clock.now() + 1000;  // a byte takes 16 cycles
      while ((read_reg(spi, ORLIX_REG(SPI, SPISTA)) & SPISTA_RXFSTA_MSK) != SPISTA_RXFSTA_ONEBYTE &&
             clock.now() < give_up) {
        clock.run_until(clock.now() + 1);
      }
      in = static_cast<std::uint16_t>(in << 8 | read_reg(spi, ORLIX_REG(SPI, SPIRX)));
    }
    write_reg(gp1, ORLIX_REG(GPIO, GPSET), kCsBit);
    return in;
  };
  word_frame(0x1600);
  word_frame(0x14C1);
  word_frame(0x0C01);
  std::vector<std::uint16_t> results;
  for (int k = 0; k < 4; ++k) {
    write_reg(gp1, ORLIX_REG(GPIO, GPCLR), kConvstBit);
    write_reg(gp1, ORLIX_REG(GPIO, GPSET), kConvstBit);
    results.push_back(word_frame(0x0000));
  }
  EXPECT_EQ(results, (std::vector<std::uint16_t>{0x0123, 0x2246, 0x0123, 0x2246}));
  word_frame(0x1000);
  EXPECT_EQ(word_frame(0x0000), 0x00C1);
  EXPECT_TRUE(errors.empty());
  ASSERT_FALSE(converter.frames().empty());
  EXPECT_EQ(converter.frames().back().bits, 16);
}

}  // namespace
}  // namespace orlix::sim
