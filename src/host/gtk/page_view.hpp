#pragma once
#include <webkit2/webkit2.h>

namespace corvel::desktop {

/// Where the view loads the page from: the built-in page, or the development server in a
/// build made for it.
const char* page_address();

/// A web view for the page, its bridge coming with `content`: the built-in page served from
/// the corvel: scheme, nothing kept on disk, no zoom, no navigation away from the page (other
/// sites open in the default browser on a click), no permissions granted. With `automation`,
/// WebDriver may drive it.
WebKitWebView* new_page_view(WebKitUserContentManager* content, bool automation);

}  // namespace corvel::desktop
