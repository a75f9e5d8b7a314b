/*
 * Checks the wording of display_failure() for X and Wayland names; the local X cases really try to
 * connect.
 */
#include "host/gtk/display_failure.hpp"

#include <gtest/gtest.h>

namespace corvel::desktop {
namespace {

TEST(DisplayFailure, SaysWhichDisplayAndWhy) {
  // "unix:6099.0" loses its screen ".0" and so looks for the same socket as ":6099". "buildhost:0"
  // wins over "wayland-0" and, naming another host, is not tried. ":x" fails the digits check.
  const struct {
    std::optional<std::string> display;
    std::optional<std::string> wayland;
    std::string said;
  } cases[] = {
      // No X server has that number: nothing answers on its socket.
      {":6099", std::nullopt, "Cannot open display :6099: no X server answers there (No such file or directory (os error 2))"},
      {"unix:6099.0", std::nullopt,
       "Cannot open display unix:6099.0: no X server answers there (No such file or directory (os error 2))"},
      {"buildhost:0", "wayland-0", "Cannot open display buildhost:0: the X server could not be reached or refused the connection"},
      {":x", std::nullopt, "Cannot open display :x: not a display name"},
      {std::nullopt, "wayland-9",
       "Cannot open display wayland-9: the Wayland compositor could not be reached or refused the connection"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_failure(c.display, c.wayland), c.said);
}

}  // namespace
}  // namespace corvel::desktop
