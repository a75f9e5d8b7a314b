#pragma once
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace corvel {

/// RFC 3339 UTC text with a "+00:00" offset; the fraction is left out when the nanoseconds are
/// zero and otherwise has the fewest of 3, 6 or 9 digits that show them exactly.
std::string format_time_stamp(const timespec& at);

/// The current UTC time in the form of format_time_stamp.
std::string time_stamp_now();

/// A moment of the system clock, to the millisecond, in the form of format_time_stamp.
std::string time_stamp_at(std::chrono::system_clock::time_point at);

/// The UTC time `delay` from now, to the millisecond, in the form of format_time_stamp.
std::string time_stamp_after(std::chrono::milliseconds delay);

}  // namespace corvel
