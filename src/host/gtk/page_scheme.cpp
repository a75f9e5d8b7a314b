/*
 * Turns a request path into a response: 404 when the lookup finds no built-in file, 500 when the
 * file is there but does not expand, otherwise 200 with the expanded bytes.
 */
#include "host/gtk/page_scheme.hpp"

namespace corvel::desktop {

SchemeResponse answer_page_request(std::string_view path, const PageFiles& files) {
  const PageAsset* asset = files.find(path);
  if (asset == nullptr)
    return SchemeResponse{404, "Not Found", "text/plain; charset=utf-8", "not found: " + std::string(path)};
  auto bytes = files.expand(*asset);
  if (!bytes)
    return SchemeResponse{500, "Internal Server Error", "text/plain; charset=utf-8",
                          "the built-in file " + std::string(asset->path) + " is damaged"};
  return SchemeResponse{200, "OK", std::string(asset->content_type), std::move(*bytes)};
}

}  // namespace corvel::desktop
