#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace corvel::cli {

/// SGR colours the command line uses.
namespace colour {
inline constexpr std::string_view kRed = "31", kGreen = "32", kYellow = "33", kDim = "2", kBold = "1";
}

/// Text in a colour, when colour is on.
std::string paint(std::string_view text, std::string_view sgr, bool colour);

/// "45s", "12m 5s", "3h 7m", "2d 4h": as the page's rows say it.
std::string format_uptime(std::chrono::seconds up);
/// "812 KiB", "45.2 MiB", "1.3 GiB".
std::string format_memory(uint64_t bytes);
/// "0.4%", "112.0%".
std::string format_cpu(double percent);

/// A time stamp of the core's form ("2026-12-18T11:05:20.123+00:00"); nullopt when it is not one.
std::optional<std::chrono::system_clock::time_point> parse_time_stamp(std::string_view text);

/// How a final run state ended: "exited with code 1", "ended by SIGSEGV", "crashed", "stopped",
/// or a blocked service's reason.
std::string how_it_ended(const Json& state);

/// The page's skip line: "… 1,204 lines skipped …".
std::string skipped_text(uint64_t count);

/// One cell of a table: its text, and its colour when colour is on.
struct Cell {
  std::string text;
  std::string_view sgr{};
};

/// Columns padded to their widest cell (counted in characters, not bytes), two spaces apart,
/// the last one unpadded; the header row first, in bold.
std::string render_table(const std::vector<std::string>& header, const std::vector<std::vector<Cell>>& rows, bool colour);

}  // namespace corvel::cli
