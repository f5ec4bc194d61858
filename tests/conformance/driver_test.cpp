// The converter driver and the test application's transmit path, one
// function at a time on the test image after the board bring-up: the frames
// the converter receives, the words read back, the frame buffers, and the
// bounds that keep a bad channel number or byte count off the bus.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "board_map.h"
#include "image_fixture.h"
#include "trace_match.h"

namespace conformance {
namespace {

using orlix::sim::Uart;

std::vector<std::uint16_t> words_of(const std::vector<Converter::Frame>& frames) {
  std::vector<std::uint16_t> w;
  for (const auto& f : frames) {
    EXPECT_EQ(f.bits, 16) << "a frame is 16 clocks";
    w.push_back(f.mosi);
  }
  return w;
}

struct RegisterAnswer {
  int address;
  std::uint16_t value;
};

struct DriverCase {
  const char* label;
  const char* function;
  std::array<std::uint32_t, 4> args;
  std::vector<RegisterAnswer> answers;  // converter register contents before the call
  std::vector<std::uint16_t> frames;    // command words the converter receives
  std::optional<std::uint32_t> result;
  bool protocol_error_expected = false;
};

std::ostream& operator<<(std::ostream& os, const DriverCase& c) { return os << c.label; }
template <typename T>
std::string case_name(const ::testing::TestParamInfo<T>& info) {
  std::string name;
  for (const char* p = info.param.label; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

class DriverFrameTest : public ::testing::TestWithParam<DriverCase> {
 protected:
  DriverFrameTest() { bench.bring_up(); }
  FunctionBench bench;
};

TEST_P(DriverFrameTest, SendsItsCommandWords) {
  const DriverCase& c = GetParam();
  Board& b = bench.board();
  for (const auto& a : c.answers) b.converter().set_register(a.address, a.value);
  const std::uint32_t config = bench.address("ChConfig");
  b.write_u16(config, 0xBEEF);

  const auto call = bench.call(c.function, c.args);
  ASSERT_TRUE(call.returned()) << call.reason.message;
  EXPECT_EQ(words_of(b.converter().frames()), c.frames);
  if (c.result) EXPECT_EQ(call.r0, *c.result);
  EXPECT_TRUE(declared_widths(call.accesses));
  if (!c.protocol_error_expected) EXPECT_EQ(bench.guest_errors(), "");

  if (!c.frames.empty()) {
    // The buffers hold the last frame: sent bytes high first, received likewise.
    const std::uint16_t last_out = c.frames.back();
    const std::uint16_t last_in = b.converter().frames().back().miso;
    const std::uint32_t out = bench.address("OutputBuf"), in = bench.address("InputBuf");
    EXPECT_EQ(b.read_u8(out), last_out >> 8);
    EXPECT_EQ(b.read_u8(out + 1), last_out & 0xFF);
    EXPECT_EQ(b.read_u8(in), last_in >> 8);
    EXPECT_EQ(b.read_u8(in + 1), last_in & 0xFF);
  } else {
    EXPECT_EQ(b.read_u16(config), 0xBEEF) << "ChConfig untouched";
  }
}

constexpr int kCfg = Converter::kConfigRegister, kChn = Converter::kChannelRegister;
const DriverCase kDriverCases[] = {
    {"Wr_Config_Tesmar", "Wr_Config_Tesmar", {0x00C1}, {}, {0x14C1}},
    {"SoftwareReset", "SoftwareReset", {}, {}, {0x1600}},
    {"Wr_Chn_Reg", "Wr_Chn_Reg", {0x0001}, {}, {0x0C01}},
    {"Wr_Tesmar is Wr_Config_Tesmar", "Wr_Tesmar", {0x1000, 0x00C1}, {}, {0x14C1}},
    {"Rd_Config_Tesmar", "Rd_Config_Tesmar", {}, {{kCfg, 0x00C1}}, {0x1000, 0x0000}, 0x00C1},
    {"Rd_Config_Tesmar no sign extension", "Rd_Config_Tesmar", {}, {{kCfg, 0xFFFF}}, {0x1000, 0x0000}, 0xFFFF},
    {"Rd_Config_Tesmar high bit", "Rd_Config_Tesmar", {}, {{kCfg, 0x8000}}, {0x1000, 0x0000}, 0x8000},
    {"Rd_Tesmar of the Config Register", "Rd_Tesmar", {0x1000}, {{kCfg, 0x01C1}}, {0x1000, 0x0000}, 0x01C1},
    {"Rd_Tesmar does not shift", "Rd_Tesmar", {2}, {}, {0x0002, 0x0000}, {}, true},
    {"Rd_Chn_Reg", "Rd_Chn_Reg", {}, {{kChn, 0x0155}}, {0x0800, 0x0000}, 0x0155},
    {"Rd_Alt_Reg", "Rd_Alt_Reg", {}, {{Converter::kAltRegister, 0x00A5}}, {0x1800, 0x0000}, 0x00A5},
    {"Config_Lmt_Ch 7", "Config_Lmt_Ch", {7, 0x011, 0x022}, {}, {0xCC11, 0xD422}},
    {"Config_Lmt_Ch 0", "Config_Lmt_Ch", {0, 0x001, 0x1EE}, {}, {0x2401, 0x2DEE}},
    {"Config_Hys_Ch 7", "Config_Hys_Ch", {7, 0x1CC}, {}, {0xDDCC}},
    {"Config_Lmt_All", "Config_Lmt_All", {0x001, 0x1EE}, {},
     {0x2401, 0x2DEE, 0x3C01, 0x45EE, 0x5401, 0x5DEE, 0x6C01, 0x75EE, 0x8401, 0x8DEE, 0x9C01, 0xA5EE, 0xB401,
      0xBDEE, 0xCC01, 0xD5EE}},
    {"Config_Hys_All", "Config_Hys_All", {0x1CC}, {}, {0x35CC, 0x4DCC, 0x65CC, 0x7DCC, 0x95CC, 0xADCC, 0xC5CC, 0xDDCC}},
    {"Rd_Chn_Def 1", "Rd_Chn_Def", {1},
     {{Converter::low_limit_register(1), 0x111}, {Converter::high_limit_register(1), 0x222},
      {Converter::hysteresis_register(1), 0x333}},
     {0x3800, 0x0000, 0x4000, 0x0000, 0x4800, 0x0000}, 0x111},
    {"Rd_Chn_Def 7", "Rd_Chn_Def", {7}, {{Converter::low_limit_register(7), 0x3FF}},
     {0xC800, 0x0000, 0xD000, 0x0000, 0xD800, 0x0000}, 0x3FF},
    // Channels past the last one would address other registers: nothing is sent.
    {"Config_Lmt_Ch 8 sends nothing", "Config_Lmt_Ch", {8, 1, 2}, {}, {}},
    {"Config_Lmt_Ch 255 sends nothing", "Config_Lmt_Ch", {255, 1, 2}, {}, {}},
    {"Config_Hys_Ch 8 sends nothing", "Config_Hys_Ch", {8, 1}, {}, {}},
    {"Config_Hys_Ch 200 sends nothing", "Config_Hys_Ch", {200, 1}, {}, {}},
    {"Rd_Chn_Def 8 sends nothing", "Rd_Chn_Def", {8}, {}, {}, 0xBEEF},
    {"Rd_Chn_Def 255 sends nothing", "Rd_Chn_Def", {255}, {}, {}, 0xBEEF},
    {"Rd_Chn_Def FFFF sends nothing", "Rd_Chn_Def", {0xFFFF}, {}, {}, 0xBEEF},
};
INSTANTIATE_TEST_SUITE_P(Driver, DriverFrameTest, ::testing::ValuesIn(kDriverCases), case_name<DriverCase>);

class DriverTest : public ::testing::Test {
 protected:
  DriverTest() { bench.bring_up(); }
  // The bytes written to SPITX, in order.
  static std::vector<std::uint32_t> sent(const std::vector<BusAccess>& trace) {
    std::vector<std::uint32_t> out;
    for (const auto& a : trace) {
      if (a.op == 'W' && a.address == spi0(kSPITX)) out.push_back(a.value);
    }
    return out;
  }
  FunctionBench bench;
};

TEST_F(DriverTest, WriteRegisterSendsTheLowBytesHighFirst) {
  const auto call = bench.call("WriteRegister", {0x12345678, 4});
  ASSERT_TRUE(call.returned());
  EXPECT_EQ(sent(call.accesses), (std::vector<std::uint32_t>{0x12, 0x34, 0x56, 0x78}));
  const std::uint32_t out = bench.address("OutputBuf");
  EXPECT_EQ(bench.board().read_block(out, 4), (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0x78}));
  // Chip select low before the first byte and high after the last.
  const auto cs = filter(only(call.accesses, {gpio(1, kGPCLR), gpio(1, kGPSET), spi0(kSPITX)}),
                         [](const BusAccess& a) { return a.op == 'W'; });
  ASSERT_EQ(cs.size(), 6u);
  EXPECT_EQ(cs.front().address, gpio(1, kGPCLR));
  EXPECT_EQ(cs.back().address, gpio(1, kGPSET));
  EXPECT_TRUE(declared_widths(call.accesses));
}

TEST_F(DriverTest, WriteRegisterOfNoBytesTogglesChipSelectOnly) {
  Board& b = bench.board();
  const std::uint32_t in = bench.address("InputBuf"), out = bench.address("OutputBuf");
  b.write_block(in, {0xA1, 0xA2, 0xA3, 0xA4});
  b.write_block(out, {0xB1, 0xB2, 0xB3, 0xB4});
  const auto call = bench.call("WriteRegister", {0x1234, 0});
  ASSERT_TRUE(call.returned());
  EXPECT_TRUE(trace_is(call.accesses, std::vector{wr(gpio(1, kGPCLR), 0x08), rd(gpio(1, kGPCLR)),
                                                  wr(gpio(1, kGPSET), 0x08), rd(gpio(1, kGPSET))}));
  EXPECT_EQ(call.r0, 0xA1u) << "InputBuf[0] of the previous frame";
  EXPECT_EQ(b.read_block(in, 4), (std::vector<std::uint8_t>{0xA1, 0xA2, 0xA3, 0xA4}));
  EXPECT_EQ(b.read_block(out, 4), (std::vector<std::uint8_t>{0xB1, 0xB2, 0xB3, 0xB4}));
  ASSERT_FALSE(b.converter().frames().empty());
  EXPECT_EQ(b.converter().frames().back().bits, 0) << "chip select low and high with no clock";
}

TEST_F(DriverTest, WriteRegisterNeverReachesPastTheFrameBuffers) {
  Board& b = bench.board();
  const std::uint32_t in = bench.address("InputBuf"), out = bench.address("OutputBuf");
  const std::uint32_t lo = std::min(in, out) - 32, hi = std::max(in, out) + 4 + 32;
  for (std::uint32_t count : {5u, 9u, 255u}) {
    SCOPED_TRACE(count);
    std::vector<std::uint8_t> pattern(hi - lo);
    for (std::size_t k = 0; k < pattern.size(); ++k) pattern[k] = static_cast<std::uint8_t>(0x40 + k);
    b.write_block(lo, pattern);
    const auto call = bench.call("WriteRegister", {0x89ABCDEF, count});
    ASSERT_TRUE(call.returned()) << call.reason.message;
    EXPECT_LE(sent(call.accesses).size(), 4u);
    const auto after = b.read_block(lo, hi - lo);
    for (std::uint32_t a = lo; a < hi; ++a) {
      const bool buffer = (a >= in && a < in + 4) || (a >= out && a < out + 4);
      if (!buffer) ASSERT_EQ(after[a - lo], pattern[a - lo]) << "byte at 0x" << std::hex << a << " changed";
    }
  }
}

TEST_F(DriverTest, ConvStartPulsesConvstLowThenHigh) {
  const auto call = bench.call("ConvStart");
  ASSERT_TRUE(call.returned());
  EXPECT_TRUE(trace_is(call.accesses, std::vector{wr(gpio(1, kGPCLR), 0x04), rd(gpio(1, kGPCLR)),
                                                  wr(gpio(1, kGPSET), 0x04), rd(gpio(1, kGPSET))}));
  EXPECT_TRUE(bench.board().converter().frames().empty());
}

TEST_F(DriverTest, ReadoutStoresOneWordPerChannelAndNothingWithoutChannels) {
  Board& b = bench.board();
  const std::uint32_t data = bench.address("ChData"), count = bench.address("ChNum");
  const std::vector<std::uint16_t> words = {0xE001, 0x2000, 0x0123, 0xFFFF, 0x4ABC, 0x8000, 0x1FFF, 0x6001};
  b.converter().queue_results(words);
  const auto call = bench.call("Single_Read_All_Data");
  ASSERT_TRUE(call.returned());
  EXPECT_EQ(words_of(b.converter().frames()), std::vector<std::uint16_t>(8, 0x0000));
  for (int k = 0; k < 8; ++k) EXPECT_EQ(b.read_u16(data + 2 * k), words[k]) << "slot " << k;
  EXPECT_EQ(call.r0, 0xE001u);

  b.converter().clear_frames();
  b.write_u8(count, 0);
  b.write_u16(data, 0x5555);
  const auto none = bench.call("Single_Read_All_Data");
  ASSERT_TRUE(none.returned());
  EXPECT_TRUE(none.accesses.empty()) << "no pulse and no frame";
  EXPECT_EQ(none.r0, 0x5555u);
  EXPECT_EQ(bench.guest_errors(), "");
}

TEST_F(DriverTest, SendStringOfNoCharactersTouchesNothing) {
  Board& b = bench.board();
  b.write_u8(bench.address("nLen"), 0);
  b.write_u8(bench.address("i"), 7);
  b.write_u8(bench.address("ucTxBufferEmpty"), 1);
  const auto call = bench.call("SendString");
  ASSERT_TRUE(call.returned());
  EXPECT_TRUE(call.accesses.empty());
  EXPECT_EQ(b.read_u8(bench.address("i")), 0);
  EXPECT_EQ(b.read_u8(bench.address("ucTxBufferEmpty")), 1);
}

struct HandlerCase {
  const char* label;
  std::function<void(Uart&)> raise;
  std::vector<ExpectedAccess> accesses;
  std::uint8_t flag;  // ucTxBufferEmpty afterwards, from 0
};
std::ostream& operator<<(std::ostream& os, const HandlerCase& c) { return os << c.label; }

class HandlerTest : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(HandlerTest, ReadsTheStatusOnceAndSetsTheFlagOnBitOne) {
  const HandlerCase& c = GetParam();
  FunctionBench bench;
  bench.bring_up();  // the UART runs, every indication enabled, the line masked in the NVIC
  Board& b = bench.board();
  // Let the transmit-empty indication of the idle transmitter go.
  b.uart().bus_read(Uart::kComiir, 1);
  c.raise(b.uart());
  const std::uint32_t flag = bench.address("ucTxBufferEmpty");
  b.write_u8(flag, 0);
  const auto call = bench.call("UART_Int_Handler");
  ASSERT_TRUE(call.returned());
  EXPECT_TRUE(trace_is(call.accesses, c.accesses));
  EXPECT_EQ(b.read_u8(flag), c.flag);
  EXPECT_EQ(bench.guest_errors(), "");
}

const HandlerCase kHandlerCases[] = {
    {"nothing pending", [](Uart&) {}, {rd(kCOMIIR, 0x01)}, 0},
    {"transmit empty", [](Uart& u) { u.bus_write(Uart::kComtx, 1, 'x'); }, {rd(kCOMIIR, 0x02)}, 1},
    {"receive line status", [](Uart& u) { u.inject_line_error(Uart::LineError::Parity); },
     {rd(kCOMIIR, 0x06), rd(kCOMLSR)}, 1},
    {"received data", [](Uart& u) { u.inject_rx(0x33); }, {rd(kCOMIIR, 0x04), rd(kCOMTX, 0x33)}, 0},
    {"modem status", [](Uart& u) { u.set_modem_lines(0x20); }, {rd(kCOMIIR, 0x00), rd(kCOMMSR)}, 0},
};
INSTANTIATE_TEST_SUITE_P(Indications, HandlerTest, ::testing::ValuesIn(kHandlerCases), case_name<HandlerCase>);

}  // namespace
}  // namespace conformance
