#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/common/page_assets.hpp"

namespace corvel::host {

/// The page's entry document; "/" names it too.
inline constexpr std::string_view kEntryDocument = "/index.html";

/// Where a host finds the built page files: the compiled-in set unless a test says otherwise.
struct PageFiles {
  std::function<const PageAsset*(std::string_view path)> find = find_page_asset;
  std::function<std::optional<std::string>(const PageAsset&)> expand = expand_page_asset;
};

/// One answer to a request for a page file.
struct PageAnswer {
  int status = 200;
  const char* reason = "OK";
  std::string content_type;
  std::string body;
  /// The body is the file's stored Brotli bytes.
  bool brotli = false;
};

struct PageRequest {
  std::string_view path = {};  // "/", "/index.html", "/assets/…"; a query or fragment is ignored
  /// The client takes Brotli, so a stored file can go out as it is.
  bool brotli_accepted = false;
  /// Edits the entry document's text before it goes out (the web host puts its bridge in); the
  /// entry document is then always sent expanded.
  std::function<std::string(std::string_view html)> edit_entry = {};
};

/// The file the path names, stored or expanded, with the content type of its extension; 404
/// for a path that names no file, 500 when the stored file cannot be expanded.
PageAnswer answer_page_request(const PageRequest& request, const PageFiles& files = {});

}  // namespace corvel::host
