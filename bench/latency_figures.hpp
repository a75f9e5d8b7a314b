#pragma once
// One line of a latency benchmark: how many, the least, the median, the 90th percentile and the
// most, in milliseconds.
#include <algorithm>
#include <cstdio>
#include <vector>

namespace corvel::bench {

inline void print_latencies(const char* what, std::vector<double> figures) {
  if (figures.empty()) return;
  std::sort(figures.begin(), figures.end());
  const auto at = [&](double q) { return figures[std::min(figures.size() - 1, static_cast<size_t>(q * figures.size()))]; };
  std::printf("%-36s n=%-3zu min %8.2f  p50 %8.2f  p90 %8.2f  max %8.2f ms\n", what, figures.size(), figures.front(), at(0.5),
              at(0.9), figures.back());
}

}  // namespace corvel::bench
