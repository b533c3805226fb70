// The system clock, read once per call.
#include "platform/clocks.h"

#include <time.h>

namespace kolpar {

ClockReading local_reading(long long seconds, long nanoseconds) {
  time_t moment = static_cast<time_t>(seconds);
  tm local{};
  ClockReading reading;
  if (::localtime_r(&moment, &local) == nullptr) return reading;  // beyond the calendar
  reading.year = local.tm_year + 1900;
  reading.month = local.tm_mon + 1;
  reading.day = local.tm_mday;
  reading.hour = local.tm_hour;
  reading.minute = local.tm_min;
  // A leap second (60) is shown as the last second of its minute.
  reading.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  reading.hundredths = static_cast<int>(nanoseconds / 10'000'000);
  return reading;
}

ClockReading SystemClock::now() {
  timespec moment{};
  ::clock_gettime(CLOCK_REALTIME, &moment);
  return local_reading(static_cast<long long>(moment.tv_sec), moment.tv_nsec);
}

}  // namespace kolpar
