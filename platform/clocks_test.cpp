// The clocks: the local reading of a moment, the system clock against the time of day, the set
// clock.
#include "platform/clocks.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace kolpar {
namespace {

// Local time is UTC while it lives.
class UtcZone {
 public:
  UtcZone() {
    if (const char* zone = ::getenv("TZ")) previous_ = zone;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~UtcZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> previous_;
};

TEST(LocalReading, GivesTheDateAndTimeWithHundredthsCut) {
  UtcZone utc;
  struct Case {
    long long seconds;
    long nanoseconds;
    ClockReading expected;
  };
  const Case cases[] = {
      {1709210096, 0, {2024, 2, 29, 12, 34, 56, 0}},
      {1709210096, 9'999'999, {2024, 2, 29, 12, 34, 56, 0}},
      {1709210096, 10'000'000, {2024, 2, 29, 12, 34, 56, 1}},
      {946684799, 999'999'999, {1999, 12, 31, 23, 59, 59, 99}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.seconds) + "." + std::to_string(c.nanoseconds));
    EXPECT_EQ(local_reading(c.seconds, c.nanoseconds), c.expected);
  }
}

TEST(SystemClock, ReadsTheLocalTimeOfDay) {
  // time() may lag behind the clock by a tick; the same clock bounds the reading.
  timespec before{};
  timespec after{};
  ::clock_gettime(CLOCK_REALTIME, &before);
  ClockReading r = SystemClock().now();
  ::clock_gettime(CLOCK_REALTIME, &after);
  tm local{};
  local.tm_year = r.year - 1900;
  local.tm_mon = r.month - 1;
  local.tm_mday = r.day;
  local.tm_hour = r.hour;
  local.tm_min = r.minute;
  local.tm_sec = r.second;
  local.tm_isdst = -1;
  time_t read = ::mktime(&local);
  EXPECT_LE(before.tv_sec, read);
  EXPECT_LE(read, after.tv_sec);
  EXPECT_GE(r.hundredths, 0);
  EXPECT_LE(r.hundredths, 99);
}

TEST(FixedClock, GivesWhatItWasSet) {
  FixedClock clock({2001, 7, 4, 9, 8, 7, 65});
  EXPECT_EQ(clock.now().hundredths, 65);
  clock.set({1999, 12, 31, 23, 59, 59, 99});
  ClockReading r = clock.now();
  EXPECT_EQ(r.year, 1999);
  EXPECT_EQ(r.second, 59);
  EXPECT_EQ(r.hundredths, 99);
}

}  // namespace
}  // namespace kolpar
