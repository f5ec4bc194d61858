// The configuration report and the result lines, exact to the character,
// from converter answers that the test chose.
#include <gtest/gtest.h>

#include "expected.h"
#include "image_fixture.h"

namespace conformance {
namespace {

class ReportsTest : public ::testing::TestWithParam<ShippedImage> {
 protected:
  ReportsTest() : run(image_path(GetParam().name)) {}
  int channels() const { return GetParam().channels; }
  // Runs through the configuration phase: the readout comes next.
  void run_to_readout() {
    ASSERT_TRUE(stopped_by_condition(run.run_until_frames(configuration_frames().size(), kConfigurationBudget)));
  }
  ImageRun run;
};

TEST_P(ReportsTest, ConfigurationReportOfTheWrittenValuesComesFirst) {
  ASSERT_TRUE(stopped_by_condition(run.run_until_lines(1, line_budget(1))));
  const std::string report = "\r\nChannel Register is 0x1 \r\nConfig Register is 0xC1 \r\n 0x1 0x1EE 0x1CC ";
  EXPECT_EQ(run.report(), report);
  EXPECT_EQ(run.uart_text().substr(0, report.size()), report) << "the first text after reset";
}

TEST_P(ReportsTest, ConfigurationReportShowsTheWordsReadBack) {
  const ReadBacks cases[] = {
      {0xFFFF, 0x8000, 0x0000, 0x0ABC, 0x1234},
      {0x03FF, 0x0200, 0x0010, 0x00F0, 0x0F00},
  };
  for (const ReadBacks& c : cases) {
    ImageRun fresh(image_path(GetParam().name));
    ASSERT_TRUE(stopped_by_condition(fresh.run_until_frames(kFirstReadBackFrame, kConfigurationBudget)));
    Converter& conv = fresh.converter();
    conv.set_register(Converter::kChannelRegister, c.channel);
    conv.set_register(Converter::kConfigRegister, c.config);
    conv.set_register(Converter::low_limit_register(1), c.low);
    conv.set_register(Converter::high_limit_register(1), c.high);
    conv.set_register(Converter::hysteresis_register(1), c.hysteresis);
    ASSERT_TRUE(stopped_by_condition(fresh.run_until_lines(1, line_budget(1))));
    EXPECT_EQ(fresh.report(), configuration_report(c));
  }
  // The largest case, written out.
  ImageRun check(image_path(GetParam().name));
  ASSERT_TRUE(stopped_by_condition(check.run_until_frames(kFirstReadBackFrame, kConfigurationBudget)));
  for (int reg : {Converter::kChannelRegister, Converter::kConfigRegister, Converter::low_limit_register(1),
                  Converter::high_limit_register(1), Converter::hysteresis_register(1)}) {
    check.converter().set_register(reg, 0xFFFF);
  }
  ASSERT_TRUE(stopped_by_condition(check.run_until_lines(1, line_budget(1))));
  EXPECT_EQ(check.report(),
            "\r\nChannel Register is 0xFFFF \r\nConfig Register is 0xFFFF \r\n 0xFFFF 0xFFFF 0xFFFF ");
}

TEST_P(ReportsTest, ResultLinesShowTheWordsReceivedAndZeroForSlotsNeverRead) {
  run_to_readout();
  const std::vector<std::uint16_t> words = {0xFFFF, 0x2000, 0x0123, 0xE001, 0x0000, 0x1FFF, 0x4ABC, 0x8000,
                                            0x0001, 0x3FFF, 0xC000, 0x7FFE, 0xA5A5, 0x5A5A, 0x0800, 0x1000};
  run.converter().queue_results(words);
  ASSERT_TRUE(stopped_by_condition(run.run_until_lines(2, line_budget(2))));
  const auto lines = run.result_lines();
  ASSERT_GE(lines.size(), 2u);
  const int n = channels();
  for (int pass = 0; pass < 2; ++pass) {
    std::array<std::uint16_t, 8> slots{};
    for (int k = 0; k < n; ++k) slots[k] = words[pass * n + k];
    EXPECT_EQ(lines[pass], result_line(slots)) << "line " << pass;
  }
  // The edge values, written out.
  if (n == 8) {
    EXPECT_EQ(lines[0], "\r\n Ch7: 0x1FFF, Ch1: 0x0, Ch0: 0x123, Ch7: 0x1, Ch0: 0x0, Ch0: 0x1FFF, Ch2: 0xABC, Ch4: 0x0 ");
  } else if (n == 2) {
    EXPECT_EQ(lines[0], "\r\n Ch7: 0x1FFF, Ch1: 0x0, Ch0: 0x0, Ch0: 0x0, Ch0: 0x0, Ch0: 0x0, Ch0: 0x0, Ch0: 0x0 ");
    EXPECT_EQ(lines[1], "\r\n Ch0: 0x123, Ch7: 0x1, Ch0: 0x0, Ch0: 0x0, Ch0: 0x0, Ch0: 0x0, Ch0: 0x0, Ch0: 0x0 ");
  }
}

TEST_P(ReportsTest, EveryLineBeginsWithCrLfAndEndsWithASpace) {
  ASSERT_TRUE(stopped_by_condition(run.run_until_lines(3, line_budget(3))));
  std::vector<std::string> all = {run.report()};
  for (const auto& l : run.result_lines()) all.push_back(l);
  for (const std::string& l : all) {
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l.substr(0, 2), "\r\n");
    EXPECT_EQ(l.back(), ' ') << "line must not end with a line break";
  }
  for (std::size_t k = 1; k < all.size(); ++k) {
    EXPECT_EQ(all[k].find_first_of("\r\n", 2), std::string::npos) << "a result line has one CR LF";
    EXPECT_GE(all[k].size(), 82u);
    EXPECT_LE(all[k].size(), 106u);
  }
}

INSTANTIATE_TEST_SUITE_P(Images, ReportsTest, ::testing::ValuesIn(kShippedImages), image_param_name);

}  // namespace
}  // namespace conformance
