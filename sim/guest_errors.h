// The record of everything the firmware did that the hardware would not
// expect: an access of the wrong width, a register the model does not know, a
// write to a read-only field, a protocol error on the converter's bus.
//
// Device models report here instead of guessing; tests that run the shipped
// images expect the record to be empty, and --strict makes the first entry
// fatal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "virtual_clock.h"

namespace orlix::sim {

struct GuestError {
  Cycles when;
  std::uint32_t pc;       // PC of the instruction being executed, 0 if unknown
  std::string source;     // the model that reported it: "UART", "SPI0", "converter"
  std::string message;
};

class GuestErrorLog {
 public:
  using Listener = std::function<void(const GuestError&)>;

  GuestErrorLog(const VirtualClock& clock) : clock_(clock) {}

  // The CPU installs this so that each entry names the instruction.
  void set_pc_source(std::function<std::uint32_t()> pc) { pc_ = std::move(pc); }
  // Called once for each new entry (the strict mode stops the run here).
  void set_listener(Listener l) { listener_ = std::move(l); }

  void report(std::string source, std::string message) {
    errors_.push_back(GuestError{clock_.now(), pc_ ? pc_() : 0, std::move(source),
                                 std::move(message)});
    if (listener_) listener_(errors_.back());
  }

  const std::vector<GuestError>& entries() const { return errors_; }
  bool empty() const { return errors_.empty(); }
  void clear() { errors_.clear(); }

 private:
  const VirtualClock& clock_;
  std::function<std::uint32_t()> pc_;
  Listener listener_;
  std::vector<GuestError> errors_;
};

}  // namespace orlix::sim
