/*
 * Tests `answer_page_request` in two ways. The first three tests use the built-in page files
 * through the default PageFiles, and the last two put in their own lookup to reach a damaged file
 * and every choice between stored, expanded and edited bytes.
 */
#include "host/common/page_files.hpp"

#include <gtest/gtest.h>

namespace corvel::host {
namespace {

// The first built-in asset whose path ends so, or null, which the caller has to check before using
// it.
const PageAsset* asset_ending(std::string_view extension) {
  for (const PageAsset& asset : page_assets())
    if (asset.path.ends_with(extension)) return &asset;
  return nullptr;
}

TEST(PageFiles, ServesEveryBuiltFileExpandedWithItsType) {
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
    // Naming just the path leaves Brotli refused and no edit set, so the answer must be the
    // expanded file.
    const PageAnswer answer = answer_page_request({asset->path});
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.content_type.starts_with(c.type_prefix)) << answer.content_type;
    EXPECT_EQ(answer.body, *expand_page_asset(*asset));
    EXPECT_GT(answer.body.size(), asset->brotli.size() / 2) << "served compressed";
  }
}

TEST(PageFiles, RootIsTheEntryDocumentThatNamesTheBuiltScript) {
  const PageAnswer root = answer_page_request({"/"});
  ASSERT_EQ(root.status, 200);
  // "/" is replaced by the entry document's path before the lookup, so both requests must give the
  // same body.
  EXPECT_EQ(root.body, answer_page_request({"/index.html"}).body);
  EXPECT_NE(root.body.find("id=\"root\""), std::string::npos);
  // The entry script (the others are chunks it loads later).
  const PageAsset* script = nullptr;
  // The whole set is searched without stopping, so if several paths match, the last one is kept.
  // The leading slash is cut off for the search below: "/assets/index-x.js" is looked for as
  // "assets/index-x.js".
  for (const PageAsset& asset : page_assets())
    if (asset.path.starts_with("/assets/index-") && asset.path.ends_with(".js")) script = &asset;
  ASSERT_NE(script, nullptr);
  // Relative to corvel://localhost/index.html, the document's reference resolves to this path.
  EXPECT_NE(root.body.find(std::string(script->path.substr(1))), std::string::npos);
}

TEST(PageFiles, PathsThatNameNoFileAreNotFound) {
  // A directory, a path with dots and an empty path are looked up as they stand, and just "/" has
  // a second meaning. The empty path gives the body "not found: " with nothing after it.
  for (std::string_view path : {"/missing.js", "/assets/", "/../index.html", "/etc/passwd", ""}) {
    SCOPED_TRACE(std::string(path));
    const PageAnswer answer = answer_page_request({path});
    EXPECT_EQ(answer.status, 404);
    EXPECT_STREQ(answer.reason, "Not Found");
    EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(answer.body, "not found: " + std::string(path));
  }
}

TEST(PageFiles, DamagedStoredFileIsAServerError) {
  const PageAsset broken{"/index.html", "text/html; charset=utf-8", "not brotli"};
  PageFiles files;
  // `expand` keeps its default, so the real expander is given bytes that are not Brotli and has to
  // report failure rather than return text.
  files.find = [&](std::string_view path) { return path == broken.path ? &broken : nullptr; };
  const PageAnswer answer = answer_page_request({"/index.html"}, files);
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(answer.body, "the built-in file /index.html is damaged");
}

TEST(PageFiles, StoredBytesGoOutOnlyWhereTheEntryDocumentIsNotEdited) {
  const PageAsset entry{"/index.html", "text/html", "stored entry"};
  const PageAsset script{"/a.js", "text/javascript", "stored script"};
  PageFiles files;
  files.find = [&](std::string_view path) -> const PageAsset* {
    return path == entry.path ? &entry : path == script.path ? &script : nullptr;
  };
  // The made-up bodies show the route taken: "stored" for bytes sent as they are, "expanded" for
  // this function, and a leading "<bridge>" for the edit.
  files.expand = [](const PageAsset& asset) { return "expanded " + std::string(asset.path); };
  const auto edit = [](std::string_view html) { return "<bridge>" + std::string(html); };
  struct Case {
    std::string_view path;
    bool brotli_accepted;
    bool edits;
    std::string body;
    bool brotli;
  };
  // For "/" with Brotli and an edit, the path becomes /index.html, the edit rules out the stored
  // bytes, and the expanded text gets "<bridge>" in front. The script keeps its stored bytes
  // although an edit is set, because edits concern the entry document alone.
  const Case cases[] = {
      {"/a.js", true, true, "stored script", true},
      {"/a.js", false, true, "expanded /a.js", false},
      {"/", true, true, "<bridge>expanded /index.html", false},
      {"/index.html", false, true, "<bridge>expanded /index.html", false},
      {"/index.html", true, false, "stored entry", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.brotli_accepted ? " with" : " without") + " Brotli");
    // Without an edit the request carries an empty std::function, which tests as false and so
    // leaves the entry document free to go out stored.
    const PageRequest request{c.path, c.brotli_accepted, c.edits ? edit : std::function<std::string(std::string_view)>()};
    const PageAnswer answer = answer_page_request(request, files);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.brotli, c.brotli);
  }
}

}  // namespace
}  // namespace corvel::host
