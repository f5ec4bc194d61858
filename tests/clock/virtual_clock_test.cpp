// The virtual clock's event queue: order of firing, cancelling, events
// scheduled by the handlers themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "clock/virtual_clock.h"

namespace orlix::sim {
namespace {

TEST(VirtualClock, FiresByTimeThenBySchedulingOrder) {
  VirtualClock clock;
  std::string fired;
  const auto at = [&](Cycles when, char name) {
    const Cycles due = std::max(when, clock.now());
    return clock.schedule_at(when, [&, due, name] {
      EXPECT_EQ(clock.now(), due) << name;
      fired += name;
    });
  };
  // Out of order, with ties at 20 and 30 and two more events than slots
  // free at any time, so slots are reused between runs.
  at(30, 'a');
  at(20, 'b');
  at(30, 'c');
  at(10, 'd');
  const auto e = at(20, 'e');
  at(20, 'f');
  clock.cancel(e);
  clock.cancel(e);       // already gone: nothing
  clock.cancel(12345);   // never scheduled: nothing
  EXPECT_EQ(clock.next_event_time(), Cycles{10});
  clock.run_until(20);
  EXPECT_EQ(fired, "dbf");
  EXPECT_EQ(clock.now(), 20u);
  at(25, 'g');
  at(5, 'h');  // in the past: fires at once, at the present time
  EXPECT_EQ(clock.next_event(), 20u);
  clock.run_until(100);
  EXPECT_EQ(fired, "dbfhgac") << "h at 20, then g, then a and c in the order scheduled";
  EXPECT_FALSE(clock.next_event_time().has_value());
  EXPECT_EQ(clock.next_event(), VirtualClock::kNoEvent);
  EXPECT_EQ(clock.now(), 100u);
}

TEST(VirtualClock, HandlersScheduleAndCancelEventsWhileTheClockRuns) {
  VirtualClock clock;
  std::string fired;
  VirtualClock::EventId later = 0;
  clock.schedule_at(10, [&] {
    fired += 'a';
    // Due within the same run: fires in it, after what was already due at 10.
    clock.schedule_in(0, [&] { fired += 'c'; });
    clock.schedule_in(5, [&] { fired += 'd'; });
    clock.cancel(later);
  });
  clock.schedule_at(10, [&] { fired += 'b'; });
  later = clock.schedule_at(12, [&] { fired += 'x'; });
  clock.run_until(14);
  EXPECT_EQ(fired, "abc");
  EXPECT_EQ(clock.next_event_time(), Cycles{15});
  clock.reset();
  EXPECT_EQ(clock.now(), 0u);
  clock.run_until(100);
  EXPECT_EQ(fired, "abc") << "reset drops what was scheduled";
}

// A model's member function takes its place in the same order as handlers.
struct Ticker {
  void tick() { fired += 't'; }
  std::string& fired;
};

TEST(VirtualClock, MemberFunctionEventsShareTheOrderAndCanBeCancelled) {
  VirtualClock clock;
  std::string fired;
  Ticker ticker{fired};
  clock.schedule_at(10, [&] { fired += 'a'; });
  clock.schedule_call<&Ticker::tick>(10, &ticker);
  clock.schedule_at(10, [&] { fired += 'b'; });
  const auto gone = clock.schedule_call<&Ticker::tick>(5, &ticker);
  clock.schedule_call<&Ticker::tick>(20, &ticker);
  clock.cancel(gone);
  EXPECT_EQ(clock.next_event_time(), Cycles{10});
  clock.run_until(30);
  EXPECT_EQ(fired, "atbt");
}

}  // namespace
}  // namespace orlix::sim
