// Finds the result lines in the UART text as it arrives. A result line is a
// line that starts with CR LF " Ch"; it is complete once its eighth field
// ("ChN: 0xH") and the closing space have been sent. The configuration report
// (whose lines start "\r\nChannel", "\r\nConfig" and "\r\n 0x") is no result
// line.
#pragma once

#include <cstddef>
#include <string>

namespace orlix::sim {

class ResultLines {
 public:
  // Feeds one character; true when it completes a result line.
  bool feed(char c) {
    line_.push_back(c);
    if (line_.size() >= 2 && line_.compare(line_.size() - 2, 2, "\r\n") == 0) {
      line_ = "\r\n";
      counted_ = false;
      fields_ = 0;
      return false;
    }
    if (line_.size() >= 4 && line_.compare(line_.size() - 4, 4, ": 0x") == 0) ++fields_;
    if (c == ' ' && !counted_ && fields_ == kFields && line_.rfind("\r\n Ch", 0) == 0) {
      counted_ = true;
      ++complete_;
      return true;
    }
    return false;
  }
  std::size_t complete() const { return complete_; }

 private:
  static constexpr int kFields = 8;
  std::string line_;
  bool counted_ = false;
  int fields_ = 0;
  std::size_t complete_ = 0;
};

}  // namespace orlix::sim
