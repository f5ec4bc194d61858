// What every model test needs: a clock, a guest-error log, an interrupt sink
// that remembers line levels, and a recorder that keeps every change.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bus/guest_errors.h"
#include "bus/irq_line.h"
#include "bus/mmio_device.h"
#include "bus/signals.h"
#include "clock/virtual_clock.h"

namespace orlix::sim::testing {

struct IrqProbe : IrqSink {
  std::array<bool, 64> level{};
  std::vector<std::pair<int, bool>> changes;
  void set_irq_level(int irq, bool l) override {
    level[irq] = l;
    changes.emplace_back(irq, l);
  }
};

struct Change {
  Signal signal;
  Cycles when;
  bool level;
  bool operator==(const Change&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Change& c) {
  return os << kSignalNames[static_cast<int>(c.signal)] << "@" << c.when << "=" << c.level;
}

struct Sample {
  int channel;
  Cycles when;
  double code;
  bool operator==(const Sample&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Sample& s) {
  return os << "ain" << s.channel << "@" << s.when << "=" << s.code;
}

struct WaveRecorder : SignalRecorder {
  std::vector<Change> changes;
  std::vector<Sample> samples;
  void change(Signal s, Cycles when, bool level) override { changes.push_back({s, when, level}); }
  void analog(int channel, Cycles when, double code) override { samples.push_back({channel, when, code}); }
  std::vector<Change> of(Signal s) const {
    std::vector<Change> out;
    for (const auto& c : changes) {
      if (c.signal == s) out.push_back(c);
    }
    return out;
  }
};

class ModelTest : public ::testing::Test {
 protected:
  VirtualClock clock;
  GuestErrorLog errors{clock};
  DeviceContext ctx{clock, errors};
  IrqProbe irqs;

  // Messages of the guest errors so far, for readable failures.
  std::vector<std::string> error_messages() const {
    std::vector<std::string> out;
    for (const auto& e : errors.entries()) out.push_back(e.source + ": " + e.message);
    return out;
  }
  void expect_one_error_and_clear(const std::string& fragment) {
    ASSERT_EQ(errors.entries().size(), 1u) << ::testing::PrintToString(error_messages());
    EXPECT_NE(errors.entries()[0].message.find(fragment), std::string::npos)
        << errors.entries()[0].message;
    errors.clear();
  }
};

}  // namespace orlix::sim::testing
