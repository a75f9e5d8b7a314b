/*
 * Checks the page files actually compiled into the program, so a change in the page build can fail
 * these tests without a change in the lookup code. The first tests follow the references a browser
 * would follow, from the index to its script, stylesheet and icon, and from scripts to the chunks
 * they name. The rest cover content types, the mapping of request paths, and compressed data that
 * has been damaged.
 */
#include "host/common/page_assets.hpp"

#include <regex>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace corvel {
namespace {

// Records a failure and returns an empty string instead of stopping the test: the fatal ASSERT
// macros work only in functions that return void.
std::string expanded(std::string_view path) {
  const PageAsset* asset = find_page_asset(path);
  if (asset == nullptr) {
    ADD_FAILURE() << path << " is not among the page assets";
    return {};
  }
  auto text = expand_page_asset(*asset);
  if (!text) {
    ADD_FAILURE() << path << " does not expand";
    return {};
  }
  return *text;
}

TEST(PageAssets, EveryAssetExpandsUnderAUniqueAbsolutePath) {
  ASSERT_FALSE(page_assets().empty());
  std::set<std::string_view> paths;
  for (const PageAsset& asset : page_assets()) {
    SCOPED_TRACE(std::string(asset.path));
    EXPECT_TRUE(asset.path.starts_with("/"));
    EXPECT_TRUE(paths.insert(asset.path).second) << "listed twice";
    auto text = expand_page_asset(asset);
    ASSERT_TRUE(text.has_value());
    EXPECT_FALSE(text->empty());
    // Brotli shrinks text; a stored file larger than its content was never compressed.
    EXPECT_LT(asset.brotli.size(), text->size());
  }
}

TEST(PageAssets, IndexNamesTheBuiltScriptStylesheetAndIcon) {
  const std::string index = expanded("/index.html");
  EXPECT_NE(index.find("<div id=\"root\"></div>"), std::string::npos);

  struct Reference {
    std::regex pattern;
    std::string_view content_type;
  };
  // The dot of "./assets/index-x.js" stays outside the capture, so match[1] is
  // "/assets/index-x.js", the form find_page_asset() expects. `[^>]*` keeps a match inside one
  // tag.
  const Reference references[] = {
      {std::regex(R"re(<script type="module"[^>]*src="\.(/assets/index-[^"]+\.js)")re"), "text/javascript"},
      {std::regex(R"re(<link rel="stylesheet"[^>]*href="\.(/assets/index-[^"]+\.css)")re"), "text/css"},
      {std::regex(R"re(<link rel="icon"[^>]*href="\.(/[^"/]+\.svg)")re"), "image/svg+xml"},
  };
  std::set<std::string> named = {"/index.html"};
  for (const auto& [pattern, content_type] : references) {
    SCOPED_TRACE(std::string(content_type));
    std::smatch match;
    ASSERT_TRUE(std::regex_search(index, match, pattern));
    const PageAsset* asset = find_page_asset(match[1].str());
    ASSERT_NE(asset, nullptr) << match[1] << " is named by index.html but not built in";
    EXPECT_EQ(asset->content_type, content_type);
    EXPECT_TRUE(expand_page_asset(*asset).has_value());
    named.insert(match[1].str());
  }

  // Every other file is a part of the page loaded later, beside the entry script.
  for (const PageAsset& asset : page_assets()) {
    if (named.contains(std::string(asset.path))) continue;
    EXPECT_TRUE(asset.path.starts_with("/assets/")) << asset.path << " is neither named by index.html nor a chunk";
  }
}

/// The files a script names as its siblings, written "./name.js" or "./name.css" in quotes or
/// backticks: the chunks it imports and loads later, and their stylesheets.
std::set<std::string> sibling_files(std::string_view script) {
  const auto is_quote = [](char c) { return c == '"' || c == '\'' || c == '`'; };
  const auto is_name = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  };
  std::set<std::string> names;
  for (std::size_t at = script.find("./"); at != std::string_view::npos; at = script.find("./", at + 2)) {
    // Only a path right after a quote counts. In "../x.js" the search hits the second dot, whose
    // neighbour is a dot, so parent paths are passed over.
    if (at == 0 || !is_quote(script[at - 1])) continue;
    std::size_t end = at + 2;
    while (end < script.size() && is_name(script[end])) ++end;
    const std::string_view name = script.substr(at + 2, end - at - 2);
    // The closing quote must be the same character as the opening one. "./log-1a.js" gives
    // log-1a.js, while "./dir/a.js" stops at the slash and is dropped.
    if (end < script.size() && script[end] == script[at - 1] && (name.ends_with(".js") || name.ends_with(".css"))) {
      names.insert(std::string(name));
    }
  }
  return names;
}

TEST(PageAssets, EveryChunkAScriptLoadsIsBuiltIn) {
  // A chunk missing from the program would only show when its part of the page first opens.
  std::size_t references = 0;
  for (const PageAsset& asset : page_assets()) {
    if (!asset.path.starts_with("/assets/") || !asset.path.ends_with(".js")) continue;
    SCOPED_TRACE(std::string(asset.path));
    // The names are copies, so they outlive the temporary script text they were found in.
    for (const std::string& name : sibling_files(expanded(asset.path))) {
      // Counted so that the test cannot pass merely because no reference was recognised.
      ++references;
      EXPECT_NE(find_page_asset("/assets/" + name), nullptr) << name << " is loaded but not built in";
    }
  }
  // The log view, the dialogs and the ports panel are chunks of their own.
  EXPECT_GT(references, 0u);
}

TEST(PageAssets, ContentTypesFollowTheExtension) {
  const std::pair<std::string_view, std::string_view> by_extension[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
  };
  for (const PageAsset& asset : page_assets()) {
    SCOPED_TRACE(std::string(asset.path));
    bool known = false;
    for (const auto& [extension, type] : by_extension) {
      if (asset.path.ends_with(extension)) {
        EXPECT_EQ(asset.content_type, type);
        known = true;
      }
    }
    // A file with a new extension fails here until its type is added to the table.
    EXPECT_TRUE(known) << "unexpected file in the page build";
  }
}

TEST(PageAssets, RequestPathsMapToFiles) {
  const PageAsset* index = find_page_asset("/index.html");
  ASSERT_NE(index, nullptr);
  // Compares addresses: each spelling must lead to the same table entry, not just to equal
  // content.
  EXPECT_EQ(find_page_asset("/"), index);
  // The query is cut before "/" is mapped, so this becomes "/" and then "/index.html".
  EXPECT_EQ(find_page_asset("/?reload=1"), index);
  EXPECT_EQ(find_page_asset("/index.html#token=abc"), index);

  // Lookup is an exact, case-sensitive comparison. Slashes are not merged and ".." is not
  // resolved, so near misses find nothing.
  for (std::string_view unknown :
       {"", "index.html", "/index.htm", "/INDEX.HTML", "/assets/", "/assets", "//index.html",
        "/missing.js", "/index.html/", "/../index.html"}) {
    EXPECT_EQ(find_page_asset(unknown), nullptr) << unknown;
  }
}

TEST(PageAssets, DamagedDataDoesNotExpand) {
  const PageAsset* script = nullptr;
  for (const PageAsset& asset : page_assets()) {
    if (asset.path.ends_with(".js")) script = &asset;
  }
  ASSERT_NE(script, nullptr);
  const std::string original = expanded(script->path);
  const std::string bytes(script->brotli);
  std::string flipped = bytes;
  // XOR with a nonzero value always changes the byte, so the data is sure to differ.
  flipped[flipped.size() / 3] = static_cast<char>(flipped[flipped.size() / 3] ^ 0x5a);

  struct Damage {
    const char* name;
    std::string bytes;
    bool detectable;  // Brotli has no checksum: a changed byte may still decode, to other text.
  };
  // Truncated and empty data leave the decoder asking for more input, which counts as damage. With
  // trailing bytes it succeeds, but one input byte is left over, and that is refused as well.
  const Damage damages[] = {
      {"truncated", bytes.substr(0, bytes.size() / 2), true},
      {"trailing bytes", bytes + "x", true},
      {"not brotli", "this is not brotli data at all", true},
      {"empty", "", true},
      {"flipped byte", flipped, false},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    // The asset only views `damage.bytes`, which lives in the array for the whole loop.
    auto text = expand_page_asset(PageAsset{script->path, script->content_type, damage.bytes});
    if (damage.detectable) {
      EXPECT_FALSE(text.has_value());
    } else if (text) {
      // Decoding is allowed here, but not to the original text.
      EXPECT_NE(*text, original);
    }
  }
}

}  // namespace
}  // namespace corvel
