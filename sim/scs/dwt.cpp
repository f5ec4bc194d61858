#include "scs/dwt.h"

#include <cstdio>

namespace orlix::sim {
namespace {
// DWT_CTRL bits that only enable trace or profiling output, kept as written.
constexpr std::uint32_t kCtrlWritable = 0x01FF1FFF;
}  // namespace

Dwt::Dwt(VirtualClock& clock, GuestErrorLog& errors) : clock_(clock), errors_(errors) { reset(); }

void Dwt::reset() {
  trcena_ = false;
  ctrl_ = 0;
  base_count_ = 0;
  base_time_ = clock_.now();
}

std::uint32_t Dwt::cyccnt() const {
  if (!counting()) return base_count_;
  return base_count_ + static_cast<std::uint32_t>(clock_.now() - base_time_);
}

void Dwt::settle() {
  base_count_ = cyccnt();
  base_time_ = clock_.now();
}

void Dwt::set_trace_enable(bool on) {
  settle();
  trcena_ = on;
}

std::uint32_t Dwt::read(std::uint32_t offset, unsigned width) {
  if (width != 4) {
    complain(std::to_string(width * 8) + "-bit read at offset " + std::to_string(offset) + ": word registers only");
    return 0;
  }
  switch (offset) {
    case kCtrl: return kNumComp | ctrl_;
    case kCyccnt: return cyccnt();
    default: break;
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, "read at offset 0x%03X: only DWT_CTRL and DWT_CYCCNT are modelled",
                static_cast<unsigned>(offset));
  complain(buf);
  return 0;
}

void Dwt::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
  if (width != 4) {
    complain(std::to_string(width * 8) + "-bit write at offset " + std::to_string(offset) + ": word registers only");
    return;
  }
  switch (offset) {
    case kCtrl:
      settle();
      ctrl_ = value & kCtrlWritable;
      return;
    case kCyccnt:
      base_count_ = value;
      base_time_ = clock_.now();
      return;
    default: break;
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, "write at offset 0x%03X: only DWT_CTRL and DWT_CYCCNT are modelled",
                static_cast<unsigned>(offset));
  complain(buf);
}

std::string Dwt::register_name(std::uint32_t offset) const {
  switch (offset) {
    case kCtrl: return "DWT.CTRL";
    case kCyccnt: return "DWT.CYCCNT";
    default: return {};
  }
}

}  // namespace orlix::sim
