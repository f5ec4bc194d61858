// The command line's stimulus forms: converter inputs and the receive line.
#include "board/stimulus.h"

#include <gtest/gtest.h>

namespace orlix::sim {
namespace {

TEST(Stimulus, InputFormsGiveTheirCodesOverTime) {
  const Cycles second = kCoreClockHz;
  auto constant = parse_input("3=0x1234");
  ASSERT_TRUE(constant);
  EXPECT_EQ(constant->channel, 3);
  EXPECT_EQ(constant->code(0), 0x1234);
  EXPECT_EQ(constant->code(5 * second), 0x1234);

  // 1 Hz: mid-scale at 0, full scale a quarter period on, zero at three quarters.
  auto sine = parse_input("0=sine:1Hz");
  ASSERT_TRUE(sine);
  EXPECT_EQ(sine->code(0), 0x1000);
  EXPECT_EQ(sine->code(second / 4), 0x1FFF);
  EXPECT_EQ(sine->code(3 * second / 4), 0);

  // 500 ms saw-tooth: 0 at the start of each period, half scale halfway.
  auto ramp = parse_input("7=ramp:500ms");
  ASSERT_TRUE(ramp);
  EXPECT_EQ(ramp->channel, 7);
  EXPECT_EQ(ramp->code(0), 0);
  EXPECT_EQ(ramp->code(second / 4), 0x1000);
  EXPECT_EQ(ramp->code(second / 2), 0);
  EXPECT_EQ(ramp->code(second / 2 - 1), 0x1FFF);
}

TEST(Stimulus, MalformedInputsAreRejected) {
  for (const char* bad : {"", "3", "8=1", "-1=1", "3=0x2000", "3=abc", "3=sine:", "3=sine:0Hz", "3=sine:2",
                          "3=ramp:0s", "3=ramp:5", "x=1"}) {
    EXPECT_FALSE(parse_input(bad)) << bad;
  }
}

TEST(Stimulus, ReceiveTextCarriesBytesAndLineErrors) {
  auto events = parse_uart_rx("a\\r\\x41\\\\\\{framing}\\{break}");
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 6u);
  const std::uint8_t bytes[] = {'a', '\r', 'A', '\\'};
  for (int n = 0; n < 4; ++n) {
    EXPECT_FALSE((*events)[n].is_error);
    EXPECT_EQ((*events)[n].byte, bytes[n]);
  }
  EXPECT_TRUE((*events)[4].is_error);
  EXPECT_EQ((*events)[4].error, Uart::LineError::Framing);
  EXPECT_EQ((*events)[5].error, Uart::LineError::Break);

  for (const char* bad : {"\\", "\\q", "\\x4", "\\xZZ", "\\{noise}", "\\{framing"}) EXPECT_FALSE(parse_uart_rx(bad)) << bad;
}

TEST(Stimulus, DurationsInTheirUnits) {
  EXPECT_EQ(parse_duration("2s"), 2 * Cycles{kCoreClockHz});
  EXPECT_EQ(parse_duration("500ms"), Cycles{kCoreClockHz} / 2);
  EXPECT_EQ(parse_duration("10us"), 160u);
  EXPECT_EQ(parse_duration("250ns"), 4u);
  for (const char* bad : {"", "2", "2 s", "-1s", "1h", "1e9s", " 2s", "infs", "nans", "0x1p3s"}) EXPECT_FALSE(parse_duration(bad)) << bad;
}

TEST(Stimulus, NumbersAreDecimalOrHexadecimal) {
  EXPECT_EQ(parse_unsigned("010"), 10u);
  EXPECT_EQ(parse_unsigned("0x10"), 16u);
  EXPECT_EQ(parse_unsigned("0"), 0u);
  for (const char* bad : {"", "0x", "-1", "+1", " 1", "1 ", "0b1", "99999999999999999999999"}) {
    EXPECT_FALSE(parse_unsigned(bad)) << bad;
  }
  EXPECT_EQ(parse_input("07=010")->code(0), 10);
}

TEST(Stimulus, RefusalsSayWhatIsWrong) {
  std::string why;
  EXPECT_FALSE(parse_duration("1e7s", &why));
  EXPECT_NE(why.find("10000000 s"), std::string::npos) << why;
  EXPECT_TRUE(parse_duration("9999999s"));
  EXPECT_FALSE(parse_input("3=0x2000", &why));
  EXPECT_NE(why.find("0..0x1FFF"), std::string::npos) << why;
  EXPECT_FALSE(parse_uart_rx("ab\\{noise}", &why));
  EXPECT_NE(why.find("character 3"), std::string::npos) << why;
}

}  // namespace
}  // namespace orlix::sim
