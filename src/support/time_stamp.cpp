/*
 * Turns moments of the system clock into text. The three functions that take or read a time each
 * build a timespec and hand it to format_time_stamp, which expects nanoseconds from 0 to
 * 999999999.
 */
#include "support/time_stamp.hpp"

#include <cstdio>

namespace corvel {

std::string format_time_stamp(const timespec& at) {
  tm utc{};
  gmtime_r(&at.tv_sec, &utc);
  char text[48];
  // `n` is the length so far, 19 for a four-digit year, and marks where the fraction and the
  // offset are appended.
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900,
                        utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  const long ns = at.tv_nsec;
  if (ns != 0) {
    if (ns % 1000000 == 0)
      n += std::snprintf(text + n, sizeof text - n, ".%03ld", ns / 1000000);
    else if (ns % 1000 == 0)
      n += std::snprintf(text + n, sizeof text - n, ".%06ld", ns / 1000);
    else
      n += std::snprintf(text + n, sizeof text - n, ".%09ld", ns);
  }
  std::snprintf(text + n, sizeof text - n, "+00:00");
  return text;
}

std::string time_stamp_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return format_time_stamp(now);
}

std::string time_stamp_at(std::chrono::system_clock::time_point at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  // Whole milliseconds: a moment planned ahead is not known more finely.
  timespec spec{};
  spec.tv_sec = static_cast<time_t>(ms / 1000);
  spec.tv_nsec = static_cast<long>(ms % 1000) * 1'000'000L;
  // Before 1970 the remainder is negative, so a second is borrowed: -1500 ms gives -1 s and
  // -500000000 ns, which becomes -2 s and 500000000 ns.
  if (spec.tv_nsec < 0) {
    spec.tv_nsec += 1'000'000'000L;
    --spec.tv_sec;
  }
  return format_time_stamp(spec);
}

std::string time_stamp_after(std::chrono::milliseconds delay) {
  timespec at{};
  clock_gettime(CLOCK_REALTIME, &at);
  const auto ms = delay.count();
  at.tv_sec += static_cast<time_t>(ms / 1000);
  at.tv_nsec += static_cast<long>(ms % 1000) * 1'000'000L;
  // 900000000 ns plus 250 ms is 1150000000 ns, which becomes 150000000 ns and one more second.
  if (at.tv_nsec >= 1'000'000'000L) {
    at.tv_nsec -= 1'000'000'000L;
    ++at.tv_sec;
  }
  // Whole milliseconds: a moment planned ahead is not known more finely.
  at.tv_nsec -= at.tv_nsec % 1'000'000L;
  return format_time_stamp(at);
}

}  // namespace corvel
