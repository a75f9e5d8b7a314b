#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/common/page_assets.hpp"

namespace corvel::desktop {

/// The window's page comes from the program through this URI scheme.
inline constexpr const char* kPageScheme = "corvel";
/// The entry document of the built-in page.
inline constexpr const char* kPageEntryUri = "corvel://localhost/index.html";

/// Where the built page files are found; the compiled-in set unless a test says otherwise.
struct PageFiles {
  std::function<const PageAsset*(std::string_view path)> find = find_page_asset;
  std::function<std::optional<std::string>(const PageAsset&)> expand = expand_page_asset;
};

/// One answer of the page scheme.
struct SchemeResponse {
  int status = 200;
  const char* reason = "OK";
  std::string content_type;
  std::string body;
};

/// The answer for the path of a page-scheme request ("/", "/index.html", "/assets/…"): the
/// file expanded, with the content type of its extension; 404 for a path that names no file,
/// 500 when the stored file cannot be expanded.
SchemeResponse answer_page_request(std::string_view path, const PageFiles& files = {});

}  // namespace corvel::desktop
