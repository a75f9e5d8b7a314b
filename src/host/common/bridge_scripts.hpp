#pragma once
#include <string_view>

namespace corvel::host {

// The page-side bridge of each host (ui/bridge/*.js, compiled in when the program is built).

/// Defines window.__CORVEL_HOST__ for a browser page of `corvel --serve`.
std::string_view web_bridge_script();
/// Defines window.__CORVEL_HOST__ and __CORVEL_DELIVER__ in the window; "@HANDLER@" stands for
/// the name of the script message handler.
std::string_view desktop_bridge_script();

}  // namespace corvel::host
