/*
 * Formats what the command line prints: durations, sizes, run states and tables, and reads the
 * core's time stamps back into clock values. The functions keep no state and depend only on their
 * arguments. Colour is decided by the caller and passed down, and paint is the one place that
 * writes the escape codes. Table widths are measured on the bare text before painting, so columns
 * line up the same with colour on or off.
 */
#include "cli/output.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace corvel::cli {

std::string paint(std::string_view text, std::string_view sgr, bool colour) {
  if (!colour || sgr.empty()) return std::string(text);
  return "\x1b[" + std::string(sgr) + "m" + std::string(text) + "\x1b[0m";
}

std::string format_uptime(std::chrono::seconds up) {
  // A start time slightly ahead of the clock would give a negative duration, which is shown as 0s.
  const long long s = std::max<long long>(0, up.count());
  char text[32];
  if (s < 60)
    std::snprintf(text, sizeof text, "%llds", s);
  else if (s < 3600)
    std::snprintf(text, sizeof text, "%lldm %llds", s / 60, s % 60);
  else if (s < 86400)
    std::snprintf(text, sizeof text, "%lldh %lldm", s / 3600, s % 3600 / 60);
  else
    std::snprintf(text, sizeof text, "%lldd %lldh", s / 86400, s % 86400 / 3600);
  return text;
}

std::string format_memory(uint64_t bytes) {
  char text[32];
  const double kib = static_cast<double>(bytes) / 1024.0;
  if (kib < 1024)
    std::snprintf(text, sizeof text, "%.0f KiB", kib);
  else if (kib < 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f MiB", kib / 1024);
  else
    std::snprintf(text, sizeof text, "%.1f GiB", kib / 1024 / 1024);
  return text;
}

std::string format_cpu(double percent) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", percent);
  return text;
}

std::optional<std::chrono::system_clock::time_point> parse_time_stamp(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
  const std::string copy(text);
  // %n stores how many characters were read. The fields may match with fewer digits than their
  // widths, so "2026-1-8T1:2:3" fills six of them but stops short of the 19 characters required.
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                  &consumed) != 6 ||
      consumed != 19)
    return std::nullopt;
  std::tm parts{};
  // std::tm counts years from 1900 and months from 0.
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // timegm reads the parts as UTC; mktime would shift them by the machine's own time zone.
  auto at = std::chrono::system_clock::from_time_t(timegm(&parts));
  size_t i = 19;
  if (i < copy.size() && copy[i] == '.') {
    // The fraction is gathered in nanoseconds. For ".5" the scale drops to 100,000,000 and the sum
    // becomes 500,000,000. After nine digits the scale is 0, so further digits are read but add
    // nothing.
    long long fraction = 0, scale = 1'000'000'000;
    for (++i; i < copy.size() && std::isdigit(static_cast<unsigned char>(copy[i])); ++i) {
      scale /= 10;
      fraction += (copy[i] - '0') * scale;
    }
    at += std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(fraction));
  }
  // The core writes UTC as "+00:00"; "Z" means the same.
  const std::string_view zone = std::string_view(copy).substr(i);
  if (zone != "+00:00" && zone != "Z") return std::nullopt;
  return at;
}

// The most exact fact wins: exit code, then signal, then status. The type checks let a null
// exitCode fall through to the next choice.
std::string how_it_ended(const Json& state) {
  if (state.contains("exitCode") && state["exitCode"].is_number_integer())
    return "exited with code " + std::to_string(state["exitCode"].get<int>());
  if (state.contains("signal") && state["signal"].is_string()) return "ended by " + state["signal"].get<std::string>();
  const std::string status = state.value("status", std::string());
  if (status == "blocked") return "blocked: " + state.value("reason", std::string("a dependency ended"));
  return status.empty() ? "stopped" : status;
}

std::string skipped_text(uint64_t count) {
  std::string digits = std::to_string(count), grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits still to come are a multiple of three: 1204567 gets one before
    // index 1, with six left, and one before index 4, with three left.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return "… " + grouped + " line" + (count == 1 ? "" : "s") + " skipped …";
}

namespace {

size_t characters(std::string_view text) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so the two bytes of "é"
  // count once. This counts code points, not screen columns.
  for (const unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string render_table(const std::vector<std::string>& header, const std::vector<std::vector<Cell>>& rows, bool colour) {
  std::vector<size_t> width(header.size());
  for (size_t c = 0; c < header.size(); ++c) width[c] = characters(header[c]);
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size() && c < width.size(); ++c) width[c] = std::max(width[c], characters(row[c].text));
  std::string out;
  const auto line = [&](const std::vector<Cell>& cells) {
    for (size_t c = 0; c < cells.size(); ++c) {
      out += paint(cells[c].text, cells[c].sgr, colour);
      // The padding goes outside the painted text and is measured without the escape codes. Each
      // width is the maximum over the header and the rows, so the subtraction cannot go below
      // zero.
      if (c + 1 < cells.size()) out.append(width[c] - characters(cells[c].text) + 2, ' ');
    }
    out += '\n';
  };
  std::vector<Cell> head;
  for (const auto& title : header) head.push_back(Cell{title, colour::kBold});
  line(head);
  for (const auto& row : rows) line(row);
  return out;
}

}  // namespace corvel::cli
