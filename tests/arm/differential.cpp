#include "differential.h"

#include <cstdio>
#include <cstring>

#include "arm/exceptions.h"
#include "bus/guest_errors.h"
#include "clock/virtual_clock.h"
#include "scs/nvic.h"
#include "scs/systick.h"
#include "sandbox.h"

namespace orlix::sim::arm::differential {
namespace {

class Machine final : public MemoryPort, public TimePort {
 public:
  Machine(const Program& p, const Options& o) : flash_(p.flash), ram_(kRamSize), busy_cycles_(p.busy_cycles) {
    core_.set_direct_regions({DirectRegion{0, kFlashSize, flash_.data(), false},
                              DirectRegion{kRamBase, kRamSize, ram_.data(), true}});
    core_.set_exception_model(&model_);
    core_.set_time(this);
    core_.set_priority_bits(3);
    core_.set_timing(o.timing);
    core_.set_translation(o.translate);
    nvic_.attach_systick(&systick_);
    nvic_.set_current_exception([this] { return static_cast<int>(state_.ipsr); });
    nvic_.set_change_listener([this] { core_.request_attention(); });
    lockstep::Rng fill(p.seed);
    for (auto& b : ram_) b = static_cast<std::uint8_t>(fill.u32());
    if (!p.ram_code.empty()) std::memcpy(&ram_[kRamCode - kRamBase], p.ram_code.data(), p.ram_code.size());
    core_.invalidate_all_code();
    std::uint32_t sp, reset;
    std::memcpy(&sp, &flash_[0], 4);
    std::memcpy(&reset, &flash_[4], 4);
    state_.reset(sp, reset);
  }

  Result run(Cycles cycles) {
    StopReason st;
    do {
      st = core_.run(cycles);
    } while (st.kind == StopReason::Kind::TimeLimit && core_.cycles() < cycles);
    Result r{std::move(points_), st.kind, state_.r, state_.xpsr(), core_.cycles(), core_.instructions(),
          model_.entries(), core_.skipped_cycles(), ram_};
    return r;
  }

  AccessResult read(const Access& a, std::uint32_t& value) override {
    if (a.kind == AccessKind::Fetch) return AccessResult::BusError;
    clock_.advance_to(core_.cycles());
    AccessResult result = AccessResult::Ok;
    if (a.address - map::kScs.base < map::kScs.size) {
      value = nvic_.read(a.address - map::kScs.base, a.size);
    } else if (a.address - kDevice < 8) {
      value = a.address - kDevice == kDeviceStatus && clock_.now() >= busy_until_ ? kReady : 0;
    } else {
      value = 0;
      result = AccessResult::BusError;
    }
    note('R', a.address, value);
    core_.event_scheduled(clock_.next_event());
    return result;
  }
  AccessResult write(const Access& a, std::uint32_t value) override {
    clock_.advance_to(core_.cycles());
    AccessResult result = AccessResult::Ok;
    if (a.address - map::kScs.base < map::kScs.size) {
      nvic_.write(a.address - map::kScs.base, a.size, value);
    } else if (a.address - kDevice == kDeviceData) {
      busy_until_ = clock_.now() + busy_cycles_;
    } else if (a.address - kDevice >= 8) {
      result = AccessResult::BusError;
    }
    note('W', a.address, value);
    core_.event_scheduled(clock_.next_event());
    return result;
  }
  Cycles advance(Cycles now) override {
    const bool fired = clock_.next_event() <= now;
    clock_.run_until(now);
    if (fired) note('E', 0, 0);
    return clock_.next_event();
  }

 private:
  void note(char why, std::uint32_t address, std::uint32_t value) {
    points_.push_back({why, core_.cycles(), core_.instructions(), state_.r, state_.xpsr(), address, value});
  }

  std::vector<std::uint8_t> flash_, ram_;
  VirtualClock clock_;
  GuestErrorLog errors_{clock_};
  Nvic nvic_{{clock_, errors_}};
  SysTick systick_{{clock_, errors_}, [this] { nvic_.set_pending(exception::kSysTick); }};
  CoreState state_;
  Core core_{state_, *this};
  Exceptions<Nvic> model_{core_, nvic_, this};
  std::uint32_t busy_cycles_;
  Cycles busy_until_ = 0;
  std::vector<Point> points_;
};

std::string hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

std::string describe(const Point& p) {
  std::string s = std::string(1, p.why) + " at cycle " + std::to_string(p.cycles) + ", instruction " +
                  std::to_string(p.instructions);
  if (p.why != 'E') s += ", address " + hex(p.address) + " value " + hex(p.value);
  s += "\n   ";
  for (unsigned n = 0; n < 16; ++n) s += " r" + std::to_string(n) + "=" + hex(p.r[n]);
  return s + " xpsr=" + hex(p.xpsr) + "\n";
}

}  // namespace

Result run(const Program& p, const Options& o) { return Machine(p, o).run(o.cycles); }

std::optional<std::string> difference(const Program& p, const Result& want, const Result& got) {
  const std::string seed = "seed " + std::to_string(p.seed) + ": ";
  const std::size_t common = std::min(want.points.size(), got.points.size());
  for (std::size_t k = 0; k < common; ++k) {
    if (want.points[k] == got.points[k]) continue;
    const Point& w = want.points[k];
    const std::uint32_t pc = (w.why == 'E' ? w.r[15] : w.r[15] - 4);
    return seed + "point " + std::to_string(k) + " differs\n  interpreted: " + describe(w) +
           "  translated:  " + describe(got.points[k]) + (k ? "  the point before: " + describe(want.points[k - 1]) : "") +
           listing(p, pc);
  }
  if (want.points.size() != got.points.size()) {
    return seed + std::to_string(want.points.size()) + " points interpreted, " + std::to_string(got.points.size()) +
           " translated";
  }
  std::string s;
  if (want.stop != got.stop) s += " the stop";
  if (want.r != got.r) s += " the registers";
  if (want.xpsr != got.xpsr) s += " xPSR";
  if (want.cycles != got.cycles) s += " cycles (" + std::to_string(want.cycles) + ", " + std::to_string(got.cycles) + ")";
  if (want.instructions != got.instructions) {
    s += " instructions (" + std::to_string(want.instructions) + ", " + std::to_string(got.instructions) + ")";
  }
  if (want.exceptions != got.exceptions) s += " exceptions";
  if (want.skipped != got.skipped) s += " cycles skipped";
  if (want.ram != got.ram) s += " RAM";
  if (s.empty()) return std::nullopt;
  return seed + "at the end, differ:" + s + "\n" + listing(p, want.r[15]);
}

std::optional<std::string> check(std::uint64_t seed, Cycles cycles) {
  const Program p = random_program(seed);
  const Result interpreted = run(p, {false, Timing::Cycles, cycles});
  const Result translated = run(p, {true, Timing::Cycles, cycles});
  return difference(p, interpreted, translated);
}

}  // namespace orlix::sim::arm::differential
