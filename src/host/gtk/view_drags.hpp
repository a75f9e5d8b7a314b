#pragma once
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace corvel::desktop {

/// Reports drags of files from other programs over `view` through `emit` (the events of
/// OutsideDrag) and keeps them from WebKit, which would open the file; drags that start in
/// the page stay WebKit's. What it keeps lives as long as the view.
void report_outside_drags(WebKitWebView* view, std::function<void(std::string_view event, std::string payload)> emit);

}  // namespace corvel::desktop
