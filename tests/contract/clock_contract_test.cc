// The clock's contract, run over the manual clock and the system clock: Now is the local date
// and time as an OLE time stamp, to the second.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <thread>

#include "base/clock.h"
#include "posix.h"
#include "sim_world.h"

namespace quorvel::contract {
namespace {

constexpr double kSekunde = 1.0 / 86400.0;

// A clock's fixture makes the clock, knows the moment it should show (computed on its own,
// not by the clock's way), how far the clock may be from it, and lets time pass.
class Manual {
 public:
  std::shared_ptr<Clock> Make() {
    clock_ = std::make_shared<sim::ManualClock>();
    return clock_;
  }
  // The manual clock starts at 2024-03-05 07:04:09: day 45356 of the OLE count.
  double Reference() const { return 45356.0 + (7 * 3600 + 4 * 60 + 9 + vergangen_) * kSekunde; }
  double Tolerance() const { return 0; }
  void Pass(int sekunden) {
    clock_->AdvanceSeconds(sekunden);
    vergangen_ += sekunden;
  }

 private:
  std::shared_ptr<sim::ManualClock> clock_;
  int vergangen_ = 0;
};

class System {
 public:
  std::shared_ptr<Clock> Make() { return std::make_shared<posix::SystemClock>(); }
  // Seconds since 1970 in UTC, moved by the zone's offset from UTC, counted in days from the
  // OLE epoch (25569 days before 1970).
  double Reference() const {
    const std::time_t jetzt =
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm ortszeit{};
    localtime_r(&jetzt, &ortszeit);
    return 25569.0 + static_cast<double>(jetzt + ortszeit.tm_gmtoff) * kSekunde;
  }
  // The clock drops the fraction of a second; the reference is read a moment later.
  double Tolerance() const { return 2 * kSekunde; }
  void Pass(int sekunden) { std::this_thread::sleep_for(std::chrono::seconds(sekunden)); }
};

template <class Uhr>
class ClockContract : public ::testing::Test {
 protected:
  Uhr uhr;
};
TYPED_TEST_SUITE_P(ClockContract);

TYPED_TEST_P(ClockContract, ShowsTheLocalMomentInWholeSeconds) {
  std::shared_ptr<Clock> clock = this->uhr.Make();
  const double jetzt = clock->Now();
  EXPECT_NEAR(jetzt, this->uhr.Reference(), this->uhr.Tolerance() + 1e-9);
  const double sekunden = jetzt * 86400.0;
  EXPECT_NEAR(sekunden, std::round(sekunden), 1e-3) << "not a whole second: " << jetzt;
}

TYPED_TEST_P(ClockContract, GoesOnWithTheTimeThatPasses) {
  std::shared_ptr<Clock> clock = this->uhr.Make();
  const double vorher = clock->Now();
  this->uhr.Pass(1);
  const double nachher = clock->Now();
  EXPECT_GE(nachher - vorher, kSekunde - 1e-9);
  EXPECT_LE(nachher - vorher, kSekunde + this->uhr.Tolerance() / 2 + 1e-9);
  EXPECT_NEAR(nachher, this->uhr.Reference(), this->uhr.Tolerance() + 1e-9);
}

REGISTER_TYPED_TEST_SUITE_P(ClockContract, ShowsTheLocalMomentInWholeSeconds,
                            GoesOnWithTheTimeThatPasses);

INSTANTIATE_TYPED_TEST_SUITE_P(Manual, ClockContract, Manual);
INSTANTIATE_TYPED_TEST_SUITE_P(System, ClockContract, System);

}  // namespace
}  // namespace quorvel::contract
