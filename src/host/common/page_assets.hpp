#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvel {

/// One file of the built page, compiled into the program Brotli-compressed.
struct PageAsset {
  std::string_view path;          // as the page requests it, e.g. "/index.html"
  std::string_view content_type;  // e.g. "text/javascript"
  std::string_view brotli;        // the compressed bytes
};

/// Every built page file.
std::span<const PageAsset> page_assets();

/// The file served for a request path ("/" means "/index.html"); nullptr when there is none.
const PageAsset* find_page_asset(std::string_view request_path);

/// The file's bytes, expanded; nullopt if the compressed data is damaged.
std::optional<std::string> expand_page_asset(const PageAsset& asset);

}  // namespace corvel
