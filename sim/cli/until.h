// --until: patterns looked for in the UART text as it leaves the wire, one
// after another (the second in the text after the first's match), so that a
// run ends once the last of them has matched.
//
// The text is held in a window of the most recent characters only: a match
// of up to kSpan characters is found (of more than kSpan + kBatch, never).
// Line ends are characters like any other (`\r\n` matches the firmware's
// line end, `[^]` any character; `^` and `$` are line starts and ends, never
// the window's edges). std::regex costs some 50 ns for each
// position it tries, far too much to search the window at every character,
// so the window is searched at each line end and after kBatch characters
// without one: a match is found at most that many characters after its last
// one (the stop comes there), and named with the time of its last character.
#pragma once

#include <cstddef>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "clock/virtual_clock.h"

namespace orlix::sim::cli {

class UntilMatcher {
 public:
  static constexpr std::size_t kSpan = 512;
  static constexpr std::size_t kBatch = 128;

  struct Match {
    std::string pattern;
    Cycles at;  // when the match's last character left the wire
  };

  // The pattern in ECMAScript syntax, or why it is none (one line).
  static std::optional<std::regex> compile(const std::string& pattern, std::string* why);

  // `patterns` are checked by compile() already.
  explicit UntilMatcher(const std::vector<std::string>& patterns);

  // One character of the text, sent at `at`; true once the last pattern matched.
  bool feed(char c, Cycles at) {
    text_.push_back(c);
    times_.push_back(at);
    if (++unsearched_ >= kBatch || c == '\n') search();
    return done();
  }
  // Searches what the last feed() left unsearched (at the end of the run).
  void finish() {
    if (unsearched_) search();
  }
  bool done() const { return matched_.size() == patterns_.size(); }
  const std::vector<Match>& matched() const { return matched_; }
  std::size_t patterns() const { return patterns_.size(); }
  // The pattern looked for now (done() false).
  const std::string& looked_for() const { return patterns_[matched_.size()]; }

 private:
  void search();

  std::vector<std::string> patterns_;
  std::vector<std::regex> regexes_;
  std::vector<Match> matched_;
  // The window; once text has been dropped, its first character is the one
  // before the text searched, seen only by `^` and `\b`.
  std::string text_;
  std::vector<Cycles> times_;
  bool context_ = false;
  std::size_t unsearched_ = 0;
};

}  // namespace orlix::sim::cli
