// The bridge's WebSocket: calls and replies, refusals (the event stream's too), and what ends a
// connection.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "web_clients.hpp"

namespace corvel::web {
namespace {

using namespace corvel::testing;
namespace fs = std::filesystem;

// Creates a project and reads it back over the same connection. The reply must carry the request's
// id unchanged, be it a number or a string, since that is how a client matches the two.
TEST_F(WebHostTest, CommandsRoundTripThroughTheBridge) {
  start();
  BridgeClient client;
  connect(client);
  const Json detection = {{"folderLabel", "shop"},
                          {"services",
                           {{{"id", "11111111-1111-4111-8111-111111111111"},
                             {"name", "shop"},
                             {"command", "npm run dev"},
                             {"cwd", "/w/shop"},
                             {"enabled", true}}}},
                          {"warnings", Json::array()}};
  const Json created = client.call(1, "create_project_from_detection", {{"detection", detection}});
  ASSERT_EQ(created["ok"], true) << created.dump();
  EXPECT_EQ(created["id"], 1);

  const Json listed = client.call(2, "list_projects");
  EXPECT_EQ(listed["id"], 2);
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  ASSERT_EQ(listed["value"].size(), 1u);
  // The list must hold exactly what the create call returned.
  EXPECT_EQ(listed["value"][0], created["value"]);
  // Arguments are optional for commands without any.
  EXPECT_FALSE(client.send(R"({"id":"third","cmd":"list_projects"})"));
  // A closed connection gives no text; "null" keeps the parser supplied with valid JSON in that
  // case.
  const Json third = Json::parse(client.read().value_or("null"));
  EXPECT_EQ(third["id"], "third");
  EXPECT_EQ(third["value"], listed["value"]);
}

// Failures come back as an ordinary reply with ok set to false, and the connection goes on to
// serve the next case. Command names are case-sensitive, and the host_ names here are refused by
// the host instead of being reported as unknown commands.
TEST_F(WebHostTest, ErrorsTravelAsText) {
  start();
  BridgeClient client;
  connect(client);
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"list_projectz", Json::object(), "Command list_projectz not found"},
      {"List_projects", Json::object(), "Command List_projects not found"},
      {"get_recent_logs", Json::object(),
       "invalid args `serviceId` for command `get_recent_logs`: command get_recent_logs missing required key serviceId"},
      {"host_open_url", {{"url", "https://example.com"}}, "host service host_open_url is not available here"},
      {"host_pick_folder", Json::object(), "host service host_pick_folder is not available here"},
      {"host_write_clipboard", {{"text", "x"}}, "host service host_write_clipboard is not available here"},
      {"host_confirm", Json::object(), "host service host_confirm is not available here"},
  };
  int id = 10;
  // One connection serves all cases, and each call takes a new id, so a late reply to an earlier
  // case could not pass for this one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    const Json reply = client.call(++id, c.cmd, c.args);
    // The whole object is compared, so an extra field would fail too.
    EXPECT_EQ(reply, (Json{{"id", id}, {"ok", false}, {"error", c.error}}));
  }
}

// The folders are made after the host has started, because the listing reads the disk at the time
// of the call. "inner" must not appear, being one level too deep; ".cache" is only counted, and
// the file is neither listed nor counted.
TEST_F(WebHostTest, ListsFoldersOfTheHomeFolder) {
  start();
  fs::create_directories(home / "beta");
  fs::create_directories(home / "Alpha/inner");
  fs::create_directories(home / ".cache");
  home.write("notes.txt", "x");
  BridgeClient client;
  connect(client);
  const Json reply = client.call(1, "host_list_folders", {{"path", nullptr}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["value"], (Json{{"path", home.path().string()},
                                  {"parent", home.path().parent_path().string()},
                                  {"folders", {"Alpha", "beta"}},
                                  {"hiddenFolders", 1}}));
}

// An error reply needs an id to be matched to its request. Without a usable one (bad JSON, no id,
// an array around the request, an object as id) the connection is closed; with one, a bad command
// name is answered as an error.
TEST_F(WebHostTest, MalformedRequestsCloseOnlyWhenNoIdCanBeRead) {
  start();
  struct Case {
    std::string text;
    std::optional<std::string> error;  // nullopt: the connection is closed
  };
  const Case cases[] = {
      {"not json", std::nullopt},
      {R"({"cmd":"list_projects"})", std::nullopt},
      {R"([{"id":1,"cmd":"list_projects"}])", std::nullopt},
      {R"({"id":{"n":1},"cmd":"list_projects"})", std::nullopt},
      {R"({"id":5})", "invalid request: `cmd` must be a command name"},
      {R"({"id":6,"cmd":42})", "invalid request: `cmd` must be a command name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case needs its own client, since the cases without an error end the connection.
    BridgeClient client;
    connect(client);
    ASSERT_FALSE(client.send(c.text));
    const auto answer = client.read();
    if (!c.error) {
      EXPECT_FALSE(answer) << *answer;
      continue;
    }
    ASSERT_TRUE(answer);
    const Json reply = Json::parse(*answer);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], *c.error);
    // The connection stays usable.
    EXPECT_EQ(client.call(99, "list_projects")["ok"], true);
  }
}

// Runs one table of requests against both the WebSocket and the event stream, so that the two keep
// the same rules. Each refused case spoils one part of an otherwise good request, apart from the
// rebound host, which is tried both with and without an Origin.
TEST_F(WebHostTest, BridgeAndEventStreamRefuseForeignOrUnauthorisedRequests) {
  start();
  const std::string port = std::to_string(host->port());
  const std::string own = "http://127.0.0.1:" + port;
  const std::string token = "?token=" + host->token();
  std::string wrong_token = host->token();
  // Changing just the last digit keeps the length and the alphabet right, so the byte comparison
  // has to refuse it, not the length check. The prefix case covers the length.
  wrong_token.back() = wrong_token.back() == '0' ? '1' : '0';
  struct Case {
    std::string name;
    std::string rest;  // what follows the path
    std::string host;
    std::optional<std::string> origin;
    // Acceptance has a different status on each path, 101 for the upgrade and 200 for the stream,
    // so the table holds 0 and each check fills in its own.
    unsigned refused;  // 0: accepted
    bool bridge_only = false;
  };
  // The refused cases come before the accepted ones. A refusal expects no clients at all, and a
  // client from an earlier accepted case might still be counted while it disconnects.
  const Case cases[] = {
      {"no token", "", here(), own, 403},
      {"empty token", "?token=", here(), own, 403},
      {"wrong token", "?token=" + wrong_token, here(), own, 403},
      {"token prefix", "?token=" + host->token().substr(0, 16), here(), own, 403},
      {"foreign origin", token, here(), "http://evil.example", 403},
      {"origin on another port", token, here(), "http://127.0.0.1:1", 403},
      {"https origin", token, here(), "https://127.0.0.1:" + port, 403},
      {"rebound host name", token, "evil.example:" + port, std::nullopt, 403},
      {"rebound host with own origin", token, "evil.example:" + port, own, 403},
      {"host on another port", token, "127.0.0.1:1", std::nullopt, 403},
      // A plain GET of another path is a page request, so only the upgrade has this case.
      {"another path", "/x" + token, here(), own, 404, true},
      {"no origin (not a browser)", token, here(), std::nullopt, 0},
      {"localhost", token, "localhost:" + port, "http://localhost:" + port, 0},
      {"own origin", token + "&x=1", here(), own, 0},
  };
  for (const auto& c : cases) {
    {
      SCOPED_TRACE("/bridge: " + c.name);
      BridgeClient client;
      EXPECT_EQ(client.connect(host->port(), "/bridge" + c.rest, c.host, c.origin), c.refused ? c.refused : 101u);
      if (!c.refused) {
        // Accepted clients are heard; refused ones never got a session that could run anything.
        EXPECT_EQ(client.call(1, "list_projects")["ok"], true);
      } else {
        EXPECT_EQ(host->client_count(), 0u);
      }
    }
    // For the event stream this target would be a plain page request, with other rules.
    if (c.bridge_only) continue;
    SCOPED_TRACE("/events: " + c.name);
    EventStreamClient stream;
    EXPECT_EQ(stream.open(host->port(), "/events" + c.rest, c.host, 0, c.origin), c.refused ? c.refused : 200u);
    if (!c.refused) {
      EXPECT_TRUE(streams_become(1));
      stream.close();
      // The stream must be gone before the next case, which counts from zero.
      EXPECT_TRUE(streams_become(0));
    } else {
      EXPECT_EQ(host->event_stream_count(), 0u);
    }
  }
}

// A client that sends requests but never reads makes replies pile up in the host. 400 requests of
// about 100 kB each ask for some 40 MB, far more than the kernel's buffers and the 1 MiB backlog
// hold together, so the host must drop this client before the loop runs out.
TEST_F(WebHostTest, AClientThatStopsReadingItsRepliesIsDroppedAlone) {
  web::WebHostOptions options;
  options.max_client_backlog = 1024 * 1024;
  start(options);
  // Each answer of get_recent_logs is about 100 kB.
  for (int i = 0; i < 100; ++i) state->push_log(LogPayload{"big", std::string(1000, 'x'), "stdout", "t"});
  BridgeClient stalled, other;
  // A small receive buffer leaves less room on the client's side, so the backlog starts to fill
  // sooner.
  ASSERT_EQ(stalled.connect(host->port(), bridge_target(), here(), std::nullopt, /*receive_buffer=*/4096), 101u);
  connect(other);
  ASSERT_TRUE(clients_become(2));
  // The kernel's buffers take a few megabytes; what they cannot take waits in the backlog.
  for (int id = 1; id <= 400 && host->client_count() == 2; ++id)
    if (stalled.send(R"({"id":)" + std::to_string(id) + R"(,"cmd":"get_recent_logs","args":{"serviceId":"big"}})"))
      break;  // the host closed it
  EXPECT_TRUE(clients_become(1));
  // The other client asks for the same large answer and must get all 100 lines, which shows that
  // the backlog limit applies to each connection on its own.
  EXPECT_EQ(other.call(1, "get_recent_logs", {{"serviceId", "big"}})["value"].size(), 100u);
}

// The limit is 16 MiB for one message. The second client shows that a request with 1 MiB of
// padding is served, and that it is still served after the first client has been dropped.
TEST_F(WebHostTest, OversizedMessageClosesOnlyItsConnection) {
  start();
  BridgeClient big, other;
  connect(big);
  connect(other);
  ASSERT_TRUE(clients_become(2));
  // Just under the limit is still a request like any other.
  const std::string padding(1 << 20, 'p');
  EXPECT_EQ(other.call(1, "list_projects", {{"padding", padding}})["ok"], true);

  std::string oversized = R"({"id":1,"cmd":"list_projects","args":{"padding":")";
  // The closing text is 3 characters, so the padding is the limit less the opening and those 3,
  // plus 1 to go a single byte over. The assertion below checks this sum, which would break if the
  // opening or closing text changed alone.
  oversized += std::string(16 * 1024 * 1024 - oversized.size() - 3 + 1, 'p');
  oversized += "\"}}";
  ASSERT_EQ(oversized.size(), 16u * 1024 * 1024 + 1);
  big.send(oversized);  // may fail part-way: the host stops listening
  // No error reply comes, only the end of the connection.
  EXPECT_FALSE(big.read());
  EXPECT_TRUE(clients_become(1));
  EXPECT_EQ(other.call(2, "list_projects")["ok"], true);
}


}  // namespace
}  // namespace corvel::web
