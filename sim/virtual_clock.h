// Virtual time of the simulated board.
//
// Time is counted in core cycles at 16 MHz. The CPU advances the clock from
// the instructions it executed; device models never read the wall clock, they
// schedule events ("this character has left the shift register at cycle N")
// and the clock fires them in order of time, then in order of scheduling, so a
// run is the same every time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace orlix::sim {

using Cycles = std::uint64_t;

inline constexpr std::uint32_t kCoreClockHz = 16'000'000;

// Nanoseconds since reset for a cycle count (62.5 ns a cycle).
constexpr std::uint64_t cycles_to_ns(Cycles c) { return c * 125 / 2; }
constexpr Cycles ns_to_cycles(std::uint64_t ns) { return ns * 2 / 125; }

class VirtualClock {
 public:
  using EventId = std::uint64_t;
  using Handler = std::function<void()>;

  Cycles now() const { return now_; }

  // Moves time forward without firing anything; the CPU calls this as it
  // retires instructions. Never moves backwards.
  void advance_to(Cycles t) {
    if (t > now_) now_ = t;
  }

  EventId schedule_at(Cycles when, Handler handler) {
    const EventId id = next_id_++;
    events_.emplace(Key{when < now_ ? now_ : when, id}, std::move(handler));
    return id;
  }
  EventId schedule_in(Cycles delay, Handler handler) {
    return schedule_at(now_ + delay, std::move(handler));
  }

  // Cancelling an event that already fired, or was never scheduled, is a no-op.
  void cancel(EventId id) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (it->first.id == id) {
        events_.erase(it);
        return;
      }
    }
  }

  std::optional<Cycles> next_event_time() const {
    if (events_.empty()) return std::nullopt;
    return events_.begin()->first.when;
  }

  // Fires, in order, every event due at or before `t`, then sets the clock to
  // `t`. Handlers may schedule further events; those due by `t` fire too.
  void run_until(Cycles t) {
    while (!events_.empty() && events_.begin()->first.when <= t) {
      auto node = events_.extract(events_.begin());
      advance_to(node.key().when);
      node.mapped()();
    }
    advance_to(t);
  }

  // Back to cycle 0 with no events pending. Event ids are never reused, so a
  // model that cancels an event of before the reset cancels nothing.
  void reset() {
    events_.clear();
    now_ = 0;
  }

 private:
  struct Key {
    Cycles when;
    EventId id;
    bool operator<(const Key& o) const {
      return when != o.when ? when < o.when : id < o.id;
    }
  };
  Cycles now_ = 0;
  EventId next_id_ = 1;
  std::map<Key, Handler> events_;
};

}  // namespace orlix::sim
