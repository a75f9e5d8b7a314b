/*
 * Answers a request for a page file in a fixed order: find the asset, send its stored Brotli bytes
 * if that is allowed, else expand it and perhaps edit it.
 */
#include "host/common/page_files.hpp"

namespace corvel::host {
namespace {

constexpr const char* kPlainText = "text/plain; charset=utf-8";

}  // namespace

PageAnswer answer_page_request(const PageRequest& request, const PageFiles& files) {
  const std::string_view path = request.path == "/" ? kEntryDocument : request.path;
  const PageAsset* asset = files.find ? files.find(path) : nullptr;
  if (asset == nullptr) return PageAnswer{404, "Not Found", kPlainText, "not found: " + std::string(request.path)};
  const bool edited = request.edit_entry && asset->path == kEntryDocument;
  // Stored bytes cannot be edited as text, so an edited entry document skips this shortcut even
  // when the client takes Brotli.
  if (request.brotli_accepted && !edited)
    return PageAnswer{200, "OK", std::string(asset->content_type), std::string(asset->brotli), true};
  // An empty `expand` counts as a failed expansion and gives the 500 below.
  auto bytes = files.expand ? files.expand(*asset) : std::nullopt;
  if (!bytes)
    return PageAnswer{500, "Internal Server Error", kPlainText,
                      "the built-in file " + std::string(asset->path) + " is damaged"};
  if (edited) *bytes = request.edit_entry(*bytes);
  return PageAnswer{200, "OK", std::string(asset->content_type), std::move(*bytes)};
}

}  // namespace corvel::host
