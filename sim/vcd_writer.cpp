#include "vcd_writer.h"

namespace orlix::sim {
namespace {
// One printable identifier character per signal.
constexpr char kId[kSignalCount] = {'!', '"', '#', '$', '%', '&'};
}  // namespace

VcdWriter::VcdWriter(const std::string& path, const VirtualClock& clock, std::array<bool, kSignalCount> initial)
    : out_(path, std::ios::binary), clock_(clock), level_(initial) {
  if (!out_) return;
  out_ << "$version orlix-sim $end\n"
       << "$comment one core cycle is 125 units (16 MHz) $end\n"
       << "$timescale 500 ps $end\n"
       << "$scope module orlix $end\n";
  for (int i = 0; i < kSignalCount; ++i) out_ << "$var wire 1 " << kId[i] << ' ' << kSignalNames[i] << " $end\n";
  out_ << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (int i = 0; i < kSignalCount; ++i) out_ << (level_[i] ? '1' : '0') << kId[i] << '\n';
  out_ << "$end\n";
}

VcdWriter::~VcdWriter() {
  if (!finished_) finish(clock_.now());
}

void VcdWriter::change(Signal s, Cycles when, bool level) {
  queued_.emplace(std::make_pair(when, static_cast<int>(s)), level);
  if (queued_.size() > 4096) flush();
}

void VcdWriter::flush() { write_until(clock_.now(), false); }

void VcdWriter::finish(Cycles end) {
  write_until(end, true);
  if (end > last_time_) out_ << '#' << end * kVcdUnitsPerCycle << '\n';
  out_.flush();
  finished_ = true;
}

void VcdWriter::write_until(Cycles limit, bool inclusive) {
  while (!queued_.empty()) {
    const auto it = queued_.begin();
    const Cycles t = it->first.first;
    if (inclusive ? t > limit : t >= limit) break;
    const int s = it->first.second;
    const bool level = it->second;
    queued_.erase(it);
    if (level_[s] == level) continue;
    level_[s] = level;
    if (t != last_time_) {
      out_ << '#' << t * kVcdUnitsPerCycle << '\n';
      last_time_ = t;
    }
    out_ << (level ? '1' : '0') << kId[s] << '\n';
  }
}

}  // namespace orlix::sim
