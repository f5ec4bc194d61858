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

#include "clock/virtual_clock.h"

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

  // The log keeps the first kKept entries, which explain the rest, so that a
  // firmware that errs in a loop cannot fill memory; later entries are counted
  // and still reach the listener.
  static constexpr std::size_t kKept = 1000;

  void report(std::string source, std::string message) {
    if (muted_) return;
    ++count_;
    GuestError e{clock_.now(), pc_ ? pc_() : 0, std::move(source), std::move(message)};
    if (errors_.size() < kKept) {
      errors_.push_back(std::move(e));
      if (listener_) listener_(errors_.back());
    } else if (listener_) {
      listener_(e);
    }
  }

  // While a Mute lives, reports are dropped: a debugger's reads go through
  // the models' read paths, and what they find is no error of the guest's.
  class Mute {
   public:
    explicit Mute(GuestErrorLog& log) : log_(log) { ++log_.muted_; }
    ~Mute() { --log_.muted_; }
    Mute(const Mute&) = delete;
    Mute& operator=(const Mute&) = delete;

   private:
    GuestErrorLog& log_;
  };

  const std::vector<GuestError>& entries() const { return errors_; }
  // Every entry reported since the last clear(), kept or not.
  std::uint64_t count() const { return count_; }
  bool empty() const { return errors_.empty(); }
  void clear() {
    errors_.clear();
    count_ = 0;
  }

 private:
  const VirtualClock& clock_;
  std::function<std::uint32_t()> pc_;
  Listener listener_;
  std::vector<GuestError> errors_;
  std::uint64_t count_ = 0;
  int muted_ = 0;
};

}  // namespace orlix::sim
