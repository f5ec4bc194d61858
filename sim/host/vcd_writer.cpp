#include "host/vcd_writer.h"

#include <cstdio>

namespace orlix::sim {
namespace {
// One printable identifier character per variable: the digital signals, then
// the analog inputs.
constexpr char kFirstId = '!';

char id(int variable) { return static_cast<char>(kFirstId + variable); }
}  // namespace

VcdWriter::VcdWriter(const std::string& path, const VirtualClock& clock, std::array<bool, kSignalCount> initial,
                     int analog_channels)
    : clock_(clock), value_(kSignalCount + analog_channels, 0.0),
      analog_channels_(analog_channels) {
  for (int i = 0; i < kSignalCount; ++i) value_[i] = initial[i] ? 1.0 : 0.0;
  if (!out_.open(path)) return;
  out_ << "$version orlix-sim $end\n"
       << "$comment one core cycle is 125 units (16 MHz); ain<n> are the converter's inputs as 13-bit codes $end\n"
       << "$timescale 500 ps $end\n"
       << "$scope module orlix $end\n";
  for (int i = 0; i < kSignalCount; ++i) out_ << "$var wire 1 " << id(i) << ' ' << kSignalNames[i] << " $end\n";
  for (int ch = 0; ch < analog_channels_; ++ch) out_ << "$var real 64 " << id(kSignalCount + ch) << " ain" << ch << " $end\n";
  out_ << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (int i = 0; i < static_cast<int>(value_.size()); ++i) write_value(i);
  out_ << "$end\n";
}

VcdWriter::~VcdWriter() {
  if (!finished_) finish(clock_.now());
}

void VcdWriter::change(Signal s, Cycles when, bool level) { queue(static_cast<int>(s), when, level ? 1.0 : 0.0); }

void VcdWriter::analog(int channel, Cycles when, double code) {
  if (channel >= 0 && channel < analog_channels_) queue(kSignalCount + channel, when, code);
}

void VcdWriter::queue(int variable, Cycles when, double value) {
  queued_.emplace(std::make_pair(when, variable), value);
  if (queued_.size() > 4096) flush();
}

void VcdWriter::flush() { write_until(clock_.now(), false); }

void VcdWriter::finish(Cycles end) {
  write_until(end, true);
  if (end > last_time_) out_ << '#' << end * kVcdUnitsPerCycle << '\n';
  out_.flush();
  finished_ = true;
}

void VcdWriter::write_value(int variable) {
  if (variable < kSignalCount) {
    out_ << (value_[variable] != 0.0 ? '1' : '0') << id(variable) << '\n';
  } else {
    char buf[32];
    std::snprintf(buf, sizeof buf, "r%.17g ", value_[variable]);
    out_ << buf << id(variable) << '\n';
  }
}

void VcdWriter::write_until(Cycles limit, bool inclusive) {
  while (!queued_.empty()) {
    const auto it = queued_.begin();
    const Cycles t = it->first.first;
    if (inclusive ? t > limit : t >= limit) break;
    const int variable = it->first.second;
    const double value = it->second;
    queued_.erase(it);
    if (value_[variable] == value) continue;
    value_[variable] = value;
    if (t != last_time_) {
      out_ << '#' << t * kVcdUnitsPerCycle << '\n';
      last_time_ = t;
    }
    write_value(variable);
  }
}

}  // namespace orlix::sim
