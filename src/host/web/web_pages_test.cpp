// The web host's page files: what goes out stored, expanded or edited, and to whom.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/web/page_serving.hpp"
#include "web_clients.hpp"

namespace corvel::web {
namespace {

using namespace corvel::testing;
namespace fs = std::filesystem;

// Fetches page files over HTTP and compares status, body and headers with the assets they come
// from. An asset is stored as brotli: a client that accepts br gets those bytes as they are,
// another gets the expanded text. The entry document differs, as with_bridge_script edits it
// first, so it goes out expanded to everyone. Later tests cover the compiled-in files, the place
// of the bridge in the document and the Host header a request must carry.
TEST_F(WebHostTest, ServesThePageFilesAsStoredOrExpanded) {
  start();
  const std::string js = "/assets/index-t3st.js";
  const std::string stored_js(test_asset(1).brotli);
  const std::string index = with_bridge_script(kTestIndexHtml);
  struct Case {
    std::string target;
    // With nullopt the request has no Accept-Encoding header at all, which must lead to the
    // expanded text.
    std::optional<std::string> accept;
    unsigned status;
    std::string encoding;  // "" when none
    std::string body;
    std::string type;
  };
  // An explicit br;q=0 outweighs the star beside it, and coding names match in either case. The
  // query is no part of the file lookup, so ?v=2 finds the same asset.
  const Case cases[] = {
      {js, "gzip, deflate, br", 200, "br", stored_js, "text/javascript"},
      {js, "*", 200, "br", stored_js, "text/javascript"},
      {js, "gzip, deflate", 200, "", std::string(kTestScript), "text/javascript"},
      {js, std::nullopt, 200, "", std::string(kTestScript), "text/javascript"},
      {js, "br;q=0, *", 200, "", std::string(kTestScript), "text/javascript"},
      {js, "BR;q=0.5", 200, "br", stored_js, "text/javascript"},
      {js + "?v=2", "br", 200, "br", stored_js, "text/javascript"},
      // The entry document carries the bridge, so it is always sent edited and expanded.
      {"/", "gzip, deflate, br", 200, "", index, "text/html"},
      {"/index.html", std::nullopt, 200, "", index, "text/html"},
      {"/assets/other.js", "br", 404, "", "", ""},
      {"/favicon.ico", std::nullopt, 404, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " with " + c.accept.value_or("no Accept-Encoding"));
    std::map<std::string, std::string> headers{{"Host", here()}};
    if (c.accept) headers["Accept-Encoding"] = *c.accept;
    const auto answer = http_get(host->port(), c.target, headers);
    EXPECT_EQ(answer.status, c.status);
    // For a 404 only the status counts; the empty fields in those cases are not compared.
    if (c.status != 200) continue;
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.header("Content-Encoding"), c.encoding);
    EXPECT_EQ(answer.header("Content-Type"), c.type);
  }
}

TEST_F(WebHostTest, ServesEveryCompiledInPageFile) {
  // With empty PageFiles the host serves the compiled-in assets, the same ones page_assets lists.
  start({}, host::PageFiles{});
  // An empty list would let the loop below pass without checking a file.
  ASSERT_FALSE(page_assets().empty());
  ASSERT_NE(find_page_asset("/index.html"), nullptr);
  for (const PageAsset& asset : page_assets()) {
    const std::string path(asset.path);
    SCOPED_TRACE(path);
    const auto expanded = expand_page_asset(asset);
    ASSERT_TRUE(expanded);
    // Each file is fetched twice, with br accepted and without the header, to see both the stored
    // and the expanded form.
    const auto packed = http_get(host->port(), path, {{"Host", here()}, {"Accept-Encoding", "gzip, deflate, br"}});
    const auto plain = http_get(host->port(), path, {{"Host", here()}});
    ASSERT_EQ(packed.status, 200u);
    ASSERT_EQ(plain.status, 200u);
    EXPECT_EQ(packed.header("Content-Type"), asset.content_type);
    EXPECT_EQ(plain.header("Content-Type"), asset.content_type);
    EXPECT_FALSE(plain.headers.contains("Content-Encoding"));
    if (path == "/index.html") {
      EXPECT_FALSE(packed.headers.contains("Content-Encoding"));
      EXPECT_EQ(packed.body, with_bridge_script(*expanded));
      EXPECT_EQ(plain.body, packed.body);
    } else {
      EXPECT_EQ(packed.header("Content-Encoding"), "br");
      EXPECT_EQ(packed.body, asset.brotli);
      EXPECT_EQ(plain.body, *expanded);
    }
  }
  // The real entry document gets the bridge ahead of its module script.
  const auto index = http_get(host->port(), "/", {{"Host", here()}}).body;
  EXPECT_LT(index.find("__CORVEL_HOST__"), index.find("type=\"module\""));
}

TEST_F(WebHostTest, EntryDocumentDefinesTheBridgeBeforeThePageScript) {
  start();
  const auto answer = http_get(host->port(), "/", {{"Host", here()}});
  ASSERT_EQ(answer.status, 200u);
  const size_t bridge = answer.body.find("__CORVEL_HOST__");
  const size_t page = answer.body.find("<script type=\"module\"");
  // Both must be found before their places are compared: npos is the largest size_t, so a missing
  // page script would otherwise count as coming after the bridge.
  ASSERT_NE(bridge, std::string::npos);
  ASSERT_NE(page, std::string::npos);
  EXPECT_LT(bridge, page);
  EXPECT_NE(answer.body.find("kind: \"web\""), std::string::npos);
  EXPECT_NE(answer.body.find("\"/bridge\""), std::string::npos);
  EXPECT_NE(answer.body.find("\"/events\""), std::string::npos);
  // Nothing of the session travels in the document: the token comes from the address.
  EXPECT_EQ(answer.body.find(host->token()), std::string::npos);
}

TEST_F(WebHostTest, PageRequestsNamingAnotherHostAreRefused) {
  start();
  const std::string port = std::to_string(host->port());
  // Name and port must both fit: the first has a foreign name with the right port, the second the
  // right address with a wrong port, the third no port, which in HTTP means 80.
  for (const std::string& bad : std::vector<std::string>{"evil.example:" + port, "127.0.0.1:1", "127.0.0.1"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(http_get(host->port(), "/", {{"Host", bad}}).status, 403u);
  }
  EXPECT_EQ(http_get(host->port(), "/", {{"Host", "localhost:" + port}}).status, 200u);
}

}  // namespace
}  // namespace corvel::web
