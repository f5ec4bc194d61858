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
  // Feeds one character; true when it completes a result line. Keeps only the
  // first five and the last four characters of the line, so a line that never
  // ends costs no memory.
  bool feed(char c) {
    tail_.push_back(c);
    if (tail_.size() > 4) tail_.erase(0, 1);
    if (head_.size() < 5) head_.push_back(c);
    if (tail_.size() >= 2 && tail_.compare(tail_.size() - 2, 2, "\r\n") == 0) {
      head_ = tail_ = "\r\n";
      counted_ = false;
      fields_ = 0;
      return false;
    }
    if (tail_ == ": 0x") ++fields_;
    if (c == ' ' && !counted_ && fields_ == kFields && head_ == "\r\n Ch") {
      counted_ = true;
      ++complete_;
      return true;
    }
    return false;
  }
  std::size_t complete() const { return complete_; }

 private:
  static constexpr int kFields = 8;
  std::string head_, tail_;
  bool counted_ = false;
  int fields_ = 0;
  std::size_t complete_ = 0;
};

}  // namespace orlix::sim
