/*
 * Checks the answers for page paths: the built-in files by type, the root path, paths that name no
 * file, and a file that does not expand. The first three use the real assets; the last puts a
 * broken one in through PageFiles.
 */
#include "host/gtk/page_scheme.hpp"

#include <gtest/gtest.h>

namespace corvel::desktop {
namespace {

// The first asset in list order with that extension, or null when there is none.
const PageAsset* asset_ending(std::string_view extension) {
  for (const PageAsset& asset : page_assets())
    if (asset.path.ends_with(extension)) return &asset;
  return nullptr;
}

TEST(PageScheme, ServesEveryBuiltFileExpandedWithItsType) {
  struct Case {
    std::string_view extension;
    std::string_view type_prefix;  // what WebKit needs to treat the file as what it is
  };
  const Case cases[] = {{".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},
                        {".svg", "image/svg+xml"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.extension));
    const PageAsset* asset = asset_ending(c.extension);
    ASSERT_NE(asset, nullptr);
    const SchemeResponse answer = answer_page_request(asset->path);
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.content_type.starts_with(c.type_prefix)) << answer.content_type;
    EXPECT_EQ(answer.body, *expand_page_asset(*asset));
    EXPECT_GT(answer.body.size(), asset->brotli.size() / 2) << "served compressed";
  }
}

TEST(PageScheme, RootIsTheEntryDocumentThatNamesTheBuiltScript) {
  const SchemeResponse root = answer_page_request("/");
  ASSERT_EQ(root.status, 200);
  EXPECT_EQ(root.body, answer_page_request("/index.html").body);
  EXPECT_NE(root.body.find("id=\"root\""), std::string::npos);
  // Without its leading slash, a path such as /assets/x.js is looked for in the document as
  // assets/x.js.
  const PageAsset* script = asset_ending(".js");
  ASSERT_NE(script, nullptr);
  // Relative to corvel://localhost/index.html, the document's reference resolves to this path.
  EXPECT_NE(root.body.find(std::string(script->path.substr(1))), std::string::npos);
}

TEST(PageScheme, PathsThatNameNoFileAreNotFound) {
  for (std::string_view path : {"/missing.js", "/assets/", "/../index.html", "/etc/passwd", ""}) {
    SCOPED_TRACE(std::string(path));
    const SchemeResponse answer = answer_page_request(path);
    EXPECT_EQ(answer.status, 404);
    EXPECT_STREQ(answer.reason, "Not Found");
    EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(answer.body, "not found: " + std::string(path));
  }
}

TEST(PageScheme, DamagedStoredFileIsAServerError) {
  const PageAsset broken{"/index.html", "text/html; charset=utf-8", "not brotli"};
  // Only the lookup is replaced; expand stays as PageFiles sets it up and must refuse these bytes
  // for the 500 to come about.
  PageFiles files;
  files.find = [&](std::string_view path) { return path == broken.path ? &broken : nullptr; };
  const SchemeResponse answer = answer_page_request("/index.html", files);
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(answer.body, "the built-in file /index.html is damaged");
}

}  // namespace
}  // namespace corvel::desktop
