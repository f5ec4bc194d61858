// Virtual time of the simulated board.
//
// Time is counted in core cycles at 16 MHz. The CPU advances the clock from
// the instructions it executed; device models never read the wall clock, they
// schedule events ("this character has left the shift register at cycle N")
// and the clock fires them in order of time, then in order of scheduling, so a
// run is the same every time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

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
  static constexpr Cycles kNoEvent = ~Cycles{0};

  Cycles now() const { return now_; }

  // Moves time forward without firing anything; the CPU calls this as it
  // retires instructions. Never moves backwards.
  void advance_to(Cycles t) {
    if (t > now_) now_ = t;
  }

  EventId schedule_at(Cycles when, Handler handler) {
    const EventId id = next_id_++;
    std::uint32_t slot;
    if (free_.empty()) {
      slot = static_cast<std::uint32_t>(handlers_.size());
      handlers_.push_back(std::move(handler));
    } else {
      slot = free_.back();
      free_.pop_back();
      handlers_[slot] = std::move(handler);
    }
    push(Entry{when < now_ ? now_ : when, id, nullptr, slot});
    return id;
  }
  EventId schedule_in(Cycles delay, Handler handler) {
    return schedule_at(now_ + delay, std::move(handler));
  }
  // The same for a member function of a model, called on `object`: an event
  // a model schedules again and again, with no handler to build or move.
  template <auto Member, typename T>
  EventId schedule_call(Cycles when, T* object) {
    const EventId id = next_id_++;
    push(Entry{when < now_ ? now_ : when, id, [](void* o) { (static_cast<T*>(o)->*Member)(); },
               reinterpret_cast<std::uintptr_t>(object)});
    return id;
  }

  // Cancelling an event that already fired, or was never scheduled, is a no-op.
  void cancel(EventId id) {
    for (std::size_t i = 0; i < queue_.size(); ++i) {
      if (queue_[i].id != id) continue;
      if (!queue_[i].call) release(static_cast<std::uint32_t>(queue_[i].arg));
      queue_[i] = queue_.back();
      queue_.pop_back();
      std::make_heap(queue_.begin(), queue_.end(), later);
      next_ = queue_.empty() ? kNoEvent : queue_.front().when;
      return;
    }
  }

  std::optional<Cycles> next_event_time() const {
    if (queue_.empty()) return std::nullopt;
    return next_;
  }
  // The same as a plain number: kNoEvent when nothing is scheduled.
  Cycles next_event() const { return next_; }

  // Fires, in order, every event due at or before `t`, then sets the clock to
  // `t`. Handlers may schedule further events; those due by `t` fire too.
  void run_until(Cycles t) {
    while (next_ <= t && !queue_.empty()) {
      const Entry e = pop_front();
      if (e.call) {
        advance_to(e.when);
        e.call(reinterpret_cast<void*>(e.arg));
        continue;
      }
      Handler h = std::move(handlers_[e.arg]);
      release(static_cast<std::uint32_t>(e.arg));
      advance_to(e.when);
      h();
    }
    advance_to(t);
  }

  // Back to cycle 0 with no events pending. Event ids are never reused, so a
  // model that cancels an event of before the reset cancels nothing.
  void reset() {
    queue_.clear();
    handlers_.clear();
    free_.clear();
    next_ = kNoEvent;
    now_ = 0;
  }

 private:
  // The queue is a binary heap on (time, scheduling order): a total order, so
  // events of the same cycle fire in the order they were scheduled. Handlers
  // stay in slots of their own, reused, so scheduling allocates nothing once
  // the board has run for a while; a member function needs no slot.
  struct Entry {
    Cycles when;
    EventId id;
    void (*call)(void*);  // schedule_call()'s member function; null: the handler in slot `arg`
    std::uintptr_t arg;   // the object the member function is called on, or the handler's slot
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.when != b.when ? a.when > b.when : a.id > b.id;
    }
  };
  static constexpr Later later{};
  // Puts an entry on the heap: it rises past each parent due after it.
  void push(const Entry& e) {
    queue_.push_back(e);
    std::size_t hole = queue_.size() - 1;
    while (hole > 0) {
      const std::size_t parent = (hole - 1) / 2;
      if (!later(queue_[parent], e)) break;
      queue_[hole] = queue_[parent];
      hole = parent;
    }
    queue_[hole] = e;
    next_ = queue_.front().when;
  }
  // Takes the first entry off the heap: the last one fills the hole it
  // leaves, and sinks below each child due before it.
  Entry pop_front() {
    const Entry first = queue_.front();
    const Entry last = queue_.back();
    queue_.pop_back();
    const std::size_t n = queue_.size();
    if (n == 0) {
      next_ = kNoEvent;
      return first;
    }
    std::size_t hole = 0;
    for (std::size_t child = 1; child < n; child = 2 * hole + 1) {
      if (child + 1 < n && later(queue_[child], queue_[child + 1])) ++child;
      if (!later(last, queue_[child])) break;
      queue_[hole] = queue_[child];
      hole = child;
    }
    queue_[hole] = last;
    next_ = queue_.front().when;
    return first;
  }
  void release(std::uint32_t slot) {
    handlers_[slot] = nullptr;
    free_.push_back(slot);
  }

  Cycles now_ = 0;
  Cycles next_ = kNoEvent;  // when of the queue's first entry
  EventId next_id_ = 1;
  std::vector<Entry> queue_;
  std::vector<Handler> handlers_;
  std::vector<std::uint32_t> free_;
};

}  // namespace orlix::sim
