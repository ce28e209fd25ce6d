// A station's tick pump: the outermost tick is timed and handed to the host once, without the
// ticks that waited for it, and nothing of the inner pump or the host's measurement reaches
// the tick or leaves the count of running ticks up.
#include "host/tick_pump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::station {
namespace {

using Clock = TickPump::Clock;

// The host's pump: counts the ticks it is told of, and runs `at_end` in TickEnds as the
// host's pump runs the ticks that waited there.
class InnerPump : public EventPump {
 public:
  void DoEvents() override {}
  void TickBegins() override {
    ++begun;
    if (throw_at_begin) throw std::runtime_error("begin");
  }
  void TickEnds() override {
    ++ended;
    if (at_end) at_end();
    if (throw_at_end) throw std::runtime_error("end");
  }
  int begun = 0, ended = 0;
  bool throw_at_begin = false, throw_at_end = false;
  std::function<void()> at_end;
};

struct Ended {
  Clock::time_point at;
  double seconds;
};

class TickPumpTest : public ::testing::Test {
 protected:
  std::shared_ptr<InnerPump> inner = std::make_shared<InnerPump>();
  std::vector<Ended> ends;
  bool end_throws = false;
  TickPump pump{inner, [this](Clock::time_point at, double seconds) {
                  ends.push_back({at, seconds});
                  if (end_throws) throw std::runtime_error("measurement");
                }};
};

TEST_F(TickPumpTest, TheOutermostTickIsTimedOnceFromItsBeginningToItsEnd) {
  const Clock::time_point before = Clock::now();
  pump.TickBegins();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The operator reset runs a tick inside the tick: it is part of the outer one.
  pump.TickBegins();
  pump.TickEnds();
  EXPECT_TRUE(ends.empty()) << "a nested tick was handed on by itself";
  pump.TickEnds();
  const Clock::time_point after = Clock::now();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_GE(ends[0].seconds, 0.002);
  EXPECT_LE(ends[0].seconds, std::chrono::duration<double>(after - before).count());
  EXPECT_GE(ends[0].at, before);
  EXPECT_LE(ends[0].at, after);
  EXPECT_EQ(inner->begun, 2);
  EXPECT_EQ(inner->ended, 2);
  EXPECT_EQ(pump.Depth(), 0);
}

// Another station's tick that waited runs in the host pump's TickEnds, on its own pump: it
// is told first, and the waiting tick's time is not the running one's.
TEST_F(TickPumpTest, TheTicksThatWaitedRunAfterTheTickWasTimed) {
  std::vector<Ended> other_ends;
  TickPump other(inner, [&](Clock::time_point at, double seconds) {
    other_ends.push_back({at, seconds});
  });
  Clock::time_point other_began{};
  inner->at_end = [&] {
    if (other.Depth() > 0 || !other_ends.empty()) return;  // the other's own end
    other_began = Clock::now();
    other.TickBegins();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    other.TickEnds();
  };
  pump.TickBegins();
  pump.TickEnds();
  ASSERT_EQ(other_ends.size(), 1u);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_LE(ends[0].at, other_began) << "the tick's end was taken after the waiting tick ran";
  EXPECT_GE(other_ends[0].seconds, 0.005);
  EXPECT_EQ(pump.Depth(), 0);
  EXPECT_EQ(other.Depth(), 0);
}

// However a tick's beginning or end goes wrong, nothing reaches the tick, the count of running
// ticks comes back down, and the next tick is timed as its own outermost tick.
TEST_F(TickPumpTest, AFailureInTheTicksFrameLeavesNoTickRunning) {
  struct Row {
    const char* name;
    bool inner_begin, inner_end, measurement;
  };
  for (const Row& row : {Row{"the host pump fails at the beginning", true, false, false},
                         Row{"the host pump fails at the end", false, true, false},
                         Row{"the measurement fails", false, false, true},
                         Row{"all of them fail", true, true, true}}) {
    SCOPED_TRACE(row.name);
    ends.clear();
    inner->throw_at_begin = row.inner_begin;
    inner->throw_at_end = row.inner_end;
    end_throws = row.measurement;
    EXPECT_NO_THROW(pump.TickBegins());
    EXPECT_NO_THROW(pump.TickBegins());
    EXPECT_NO_THROW(pump.TickEnds());
    EXPECT_NO_THROW(pump.TickEnds());
    EXPECT_EQ(pump.Depth(), 0);
    EXPECT_EQ(ends.size(), 1u) << "the outermost tick's end was not handed on once";
    inner->throw_at_begin = inner->throw_at_end = end_throws = false;
    pump.TickBegins();
    pump.TickEnds();
    EXPECT_EQ(ends.size(), 2u) << "the next tick was taken for a nested one";
    EXPECT_EQ(pump.Depth(), 0);
  }
}

TEST_F(TickPumpTest, AnEndWithoutItsBeginningIsNoTick) {
  pump.TickEnds();
  EXPECT_TRUE(ends.empty());
  EXPECT_EQ(pump.Depth(), 0);
  pump.TickBegins();
  pump.TickEnds();
  EXPECT_EQ(ends.size(), 1u);
}

}  // namespace
}  // namespace quorvel::station
