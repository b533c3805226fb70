// The clocks: the system's local date and time for the program, a set reading for tests.
#pragma once

#include "core/platform.h"
#include "core/text.h"

namespace kolpar {

// Local date and time of day; the hundredths are the fraction of the second cut to two digits.
class SystemClock : public Clock {
 public:
  ClockReading now() override;
};

class FixedClock : public Clock {
 public:
  explicit FixedClock(ClockReading reading = {}) : reading_(reading) {}
  ClockReading now() override { return reading_; }
  void set(ClockReading reading) { reading_ = reading; }

 private:
  ClockReading reading_;
};

// The reading of a moment given as seconds since the epoch and nanoseconds, in local time.
ClockReading local_reading(long long seconds, long nanoseconds);

}  // namespace kolpar
