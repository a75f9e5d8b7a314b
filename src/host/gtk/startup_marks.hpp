#pragma once
// Start-up marks for the start-up benchmark (bench/desktop_startup.mjs): with marks on, each
// stage of opening the window says "corvel: mark {name}" on standard error the moment it is
// reached; the benchmark timestamps the lines as they arrive. Off, a mark costs one test.
#include <webkit2/webkit2.h>

#include <string_view>

namespace corvel::desktop {

void enable_startup_marks();
bool startup_marks_enabled();
void startup_mark(std::string_view name);

/// Lets the page add its own marks (script evaluated, first render, …) through the script
/// message handler "corvelMark"; only while marks are on, so a normal page never sees it.
void accept_page_marks(WebKitUserContentManager* content);

}  // namespace corvel::desktop
