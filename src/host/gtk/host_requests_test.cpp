/*
 * Exercises the decoding of host calls as a page would make them: a service name and JSON
 * arguments go in, a typed request or an exact error text comes out. The tests cover names that
 * are not granted, the fields filled for granted ones, bad arguments, and which addresses may be
 * opened. Error texts are compared in full, so a change of wording in the decoder has to be
 * matched here.
 */
#include "host/gtk/host_requests.hpp"

#include <gtest/gtest.h>

#include "host/common/host_services.hpp"

namespace corvel::desktop {
namespace {

// Gives the error text, or a marker that equals no expected error, so a call granted by mistake
// fails the comparison and shows why.
std::string error_of(const std::string& name, const char* args) {
  auto request = decode_host_request(name, Json::parse(args));
  return request ? std::string("<granted>") : request.error();
}

TEST(HostRequests, AnythingNotGrantedIsRefusedByName) {
  // Web-only services, window changes outside the grant, and near-misses of granted names.
  for (const char* name : {"host_list_folders", "host_set_size", "host_set_title", "host_create_window",
                           "host_", "host_Open_url", "host_open_url ", "host_pick_folders", "host_shell"}) {
    // The argument is one host_open_url would accept, so the refusal can only come from the name.
    // Matching is exact: a capital letter, a trailing space or a plural is enough to miss.
    EXPECT_EQ(error_of(name, "{\"url\":\"https://example.com\"}"),
              "host service " + std::string(name) + " is not available here");
  }
  // Being recognised as a host service is separate from being granted: host_list_folders is one,
  // yet it was refused above.
  EXPECT_TRUE(host::is_host_service("host_list_folders"));
  EXPECT_FALSE(host::is_host_service("list_projects"));
  EXPECT_FALSE(host::is_host_service("Host_open_url"));
}

TEST(HostRequests, GrantedServicesDecodeTheirArguments) {
  // The unknown key "extra" must not make the call fail; only the keys the service needs are
  // looked up.
  auto confirm = decode_host_request(
      "host_confirm", Json::parse(R"({"title":"Quit?","message":"2 services run","okLabel":"Stop all",
                                       "cancelLabel":"Keep","extra":1})"));
  ASSERT_TRUE(confirm) << confirm.error();
  const auto& c = std::get<Confirm>(*confirm);
  EXPECT_EQ(c.title, "Quit?");
  EXPECT_EQ(c.message, "2 services run");
  EXPECT_EQ(c.ok_label, "Stop all");
  EXPECT_EQ(c.cancel_label, "Keep");

  auto guard = decode_host_request("host_set_close_guard", Json::parse(R"({"enabled":true})"));
  ASSERT_TRUE(guard);
  EXPECT_TRUE(std::get<SetCloseGuard>(*guard).enabled);

  auto clip = decode_host_request("host_write_clipboard", Json::parse(R"({"text":"npm run dev"})"));
  ASSERT_TRUE(clip);
  EXPECT_EQ(std::get<WriteClipboard>(*clip).text, "npm run dev");

  auto save = decode_host_request("host_save_file", Json::parse(R"({"suggestedName":"web-20261217-081500.log","text":"a\nb"})"));
  ASSERT_TRUE(save) << save.error();
  EXPECT_EQ(std::get<SaveFile>(*save).suggested_name, "web-20261217-081500.log");
  EXPECT_EQ(std::get<SaveFile>(*save).text, "a\nb");

  auto open = decode_host_request("host_open_url", Json::parse(R"({"url":"http://localhost:5173/"})"));
  ASSERT_TRUE(open);
  EXPECT_EQ(std::get<OpenUrl>(*open).url, "http://localhost:5173/");

  auto notify = decode_host_request("host_notify", Json::parse(R"({"title":"api crashed","body":"Exited with code 1 · shop","serviceId":"s1"})"));
  ASSERT_TRUE(notify) << notify.error();
  EXPECT_EQ(std::get<Notify>(*notify).title, "api crashed");
  EXPECT_EQ(std::get<Notify>(*notify).body, "Exited with code 1 · shop");
  EXPECT_EQ(std::get<Notify>(*notify).service_id, "s1");
  // A title alone is not enough: the body is the next key read, and its absence fails the whole
  // call.
  EXPECT_FALSE(decode_host_request("host_notify", Json::parse(R"({"title":"api crashed"})")));

  // Services without arguments take any object, also none.
  EXPECT_TRUE(std::holds_alternative<PickFolder>(*decode_host_request("host_pick_folder", Json::object())));
  // Json() is null rather than an object, which passes because the branches for services without
  // arguments never look at args.
  EXPECT_TRUE(std::holds_alternative<CloseWindow>(*decode_host_request("host_window_close", Json())));
  EXPECT_TRUE(std::holds_alternative<StartDrag>(*decode_host_request("host_window_start_drag", Json::object())));
  // Changes whenever a service is granted or withdrawn, so the list cannot grow without this test
  // being touched.
  EXPECT_EQ(granted_host_services().size(), 9u);
}

TEST(HostRequests, MissingOrMistypedArgumentsNameTheFirstBadKey) {
  struct Case {
    const char* name;
    const char* args;
    std::string error;
  };
  // The cases cover absent keys and values of the wrong type. In the second, title and message are
  // fine and okLabel is missing, so the error must name okLabel although cancelLabel follows. An
  // explicit null counts as a wrong type, not as a missing key, while an array in place of the
  // object reads as a missing key.
  const Case cases[] = {
      {"host_confirm", "{}",
       "invalid args `title` for command `host_confirm`: command host_confirm missing required key title"},
      {"host_confirm", R"({"title":"t","message":"m","cancelLabel":"c"})",
       "invalid args `okLabel` for command `host_confirm`: command host_confirm missing required key okLabel"},
      {"host_confirm", R"({"title":"t","message":"m","okLabel":"o","cancelLabel":7})",
       "invalid args `cancelLabel` for command `host_confirm`: invalid type: integer `7`, expected a string"},
      {"host_set_close_guard", R"({"enabled":"yes"})",
       "invalid args `enabled` for command `host_set_close_guard`: invalid type: string \"yes\", expected a boolean"},
      {"host_write_clipboard", R"({"text":null})",
       "invalid args `text` for command `host_write_clipboard`: invalid type: null, expected a string"},
      {"host_open_url", "[]",
       "invalid args `url` for command `host_open_url`: command host_open_url missing required key url"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.name, c.args), c.error) << c.name << " " << c.args;
}

TEST(HostRequests, OpenerTakesOnlyWebMailAndPhoneAddresses) {
  // Upper-case "HTTPS" passes because the scheme is lowered before it is compared, and "user@host"
  // because the user part is cut off before the host is checked.
  for (const char* url : {"http://localhost:3000", "https://example.com/a?b=1#c", "HTTPS://EXAMPLE.COM",
                          "http://user@host/", "mailto:dev@example.com", "tel:+41441234567"}) {
    EXPECT_TRUE(check_openable_url(url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,hi", "ftp://example.com",
                          "ssh://host", "corvel://localhost/index.html", "/usr/bin/xterm", "example.com",
                          "http:/example.com", "http://", "https://:443/", "http://a b", "http://x\n",
                          "https://example.com\t-x", "", ":", "mailto:", "1http://x", "ht tp://x"}) {
    auto allowed = check_openable_url(url);
    // Stops at the first address wrongly let through, since error() below is meaningful only for a
    // refusal.
    ASSERT_FALSE(allowed) << url;
    EXPECT_EQ(allowed.error(),
              "cannot open " + std::string(url) + ": only http, https, mailto and tel addresses are opened");
  }
  // The refusal is the call's error, before anything is opened.
  EXPECT_EQ(error_of("host_open_url", R"({"url":"file:///home"})"),
            "cannot open file:///home: only http, https, mailto and tel addresses are opened");
}

}  // namespace
}  // namespace corvel::desktop
