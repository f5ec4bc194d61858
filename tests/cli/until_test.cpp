// --until's matcher on text fed a character at a time, each character's time
// its position in the text.
#include "cli/until.h"

#include <gtest/gtest.h>

namespace orlix::sim::cli {
namespace {

// Feeds `text` from time `from` on; the time of the character that ended
// the last match, or -1 if the patterns have not all matched (after finish()).
long long feed(UntilMatcher& m, const std::string& text, Cycles from = 0) {
  for (std::size_t n = 0; n < text.size(); ++n) m.feed(text[n], from + n);
  m.finish();
  return m.done() ? static_cast<long long>(m.matched().back().at) : -1;
}

TEST(UntilMatcher, FindsTheLastCharacterOfAMatchInTheText) {
  const std::string report = "\r\nChannel Register is 0x1 \r\nConfig Register is 0xC1 \r\n 0x1 0x1EE \r\n Ch0: 0x123, Ch1: 0x246";
  const struct {
    const char* pattern;
    const char* ends;  // the text the match ends with, its first occurrence; null: no match
  } cases[] = {
      {"Config Register is 0x[0-9A-F]+", "0xC1"},
      {"0xC1 \\r\\n 0x1", "\n 0x1"},  // across a line end
      {"Channel[^]*Config", "Config"},  // [^]: any character, line ends too
      {"Channel.*Config", nullptr},     // `.` stops at a line end
      {"^ 0x1 ", "\n 0x1 "},           // a line start
      {"Ch1: 0x246$", nullptr},         // the line has not ended yet: no `$`
      {"Config Register is 0x1", nullptr},
  };
  for (const auto& c : cases) {
    UntilMatcher m({c.pattern});
    const long long at = c.ends ? static_cast<long long>(report.find(c.ends) + std::string(c.ends).size() - 1) : -1;
    EXPECT_EQ(feed(m, report), at) << c.pattern;
  }
}

TEST(UntilMatcher, PatternsMatchInOrderEachAfterTheOneBefore) {
  UntilMatcher m({"B", "A", "B"});
  EXPECT_EQ(feed(m, "A..B..A..B..."), 9);
  ASSERT_EQ(m.matched().size(), 3u);
  EXPECT_EQ(m.matched()[0].at, 3u);
  EXPECT_EQ(m.matched()[1].at, 6u);
  // The second is not looked for in the text the first matched, nor before.
  UntilMatcher once({"AB", "B"});
  EXPECT_EQ(feed(once, "xABx"), -1);
  EXPECT_EQ(once.looked_for(), "B");
}

// The window holds the last kSpan characters at least, kSpan + kBatch at
// most: a match that spans more is not found, and what was dropped is not
// seen by `^` either.
TEST(UntilMatcher, TheWindowBoundsAMatch) {
  const std::string filler(UntilMatcher::kSpan, '.');
  const auto between = [](std::size_t dots) { return std::string("A").append(dots, '.').append("B"); };
  UntilMatcher fits({"A\\.*B"});
  EXPECT_EQ(feed(fits, between(UntilMatcher::kSpan - 2)), static_cast<long long>(UntilMatcher::kSpan - 1));
  UntilMatcher spans({"A\\.*B"});
  EXPECT_EQ(feed(spans, between(UntilMatcher::kSpan + UntilMatcher::kBatch)), -1);
  UntilMatcher start({"^\\."});
  EXPECT_EQ(feed(start, std::string(2 * UntilMatcher::kSpan, 'x') + filler), -1) << "the window's start is no line start";
  EXPECT_EQ(feed(start, "\n."), static_cast<long long>(1));
}

TEST(UntilMatcher, BadPatternsAreNamed) {
  std::string why;
  EXPECT_FALSE(UntilMatcher::compile("Ch(", &why));
  EXPECT_NE(why.find("'Ch(' is no regular expression"), std::string::npos) << why;
  EXPECT_TRUE(UntilMatcher::compile("Ch[0-7]: 0x[0-9A-F]+", &why));
}

}  // namespace
}  // namespace orlix::sim::cli
