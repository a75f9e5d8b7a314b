/*
 * Runs a table of page calls through `route_page_call` and checks who answered. Each row gets a
 * fresh fake core and a fresh answer list, while the two host services are shared. The services
 * and the wrapped core reply write to the same list, so a call answered twice or not at all fails
 * the comparison.
 */
#include "host/common/page_calls.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace corvel::host {
namespace {

// The core as the router sees it: records what reaches it and answers at once.
class RecordingCore final : public CoreCalls {
 public:
  void dispatch(const std::string& name, Json args, ReplyFn reply) const override {
    calls.push_back(name + " " + args.dump());
    reply(CommandReply{true, "\"core\""});
  }
  boost::asio::any_io_executor executor() const override { return io.get_executor(); }

  // `dispatch` and `executor` are const overrides, yet they append to the record and take a
  // non-const executor, so both members have to be mutable.
  mutable std::vector<std::string> calls;
  mutable boost::asio::io_context io;
};

// A move-only reply, as the window's is.
struct TestReply {
  std::vector<std::string>* answers;
  // The unique_ptr makes the struct move-only: a router that copied the reply would not compile.
  std::unique_ptr<int> only_once = std::make_unique<int>(0);
  void send(bool ok, const std::string& text) const { answers->push_back((ok ? "ok " : "error ") + text); }
};

TEST(PageCalls, EachNameGoesToItsOneAnswerer) {
  const struct {
    const char* name;
    const char* args;
    const char* answer;
    const char* core_saw;  // empty: the core saw nothing
  } cases[] = {
      {"list_projects", R"({"x":1})", "ok \"core\"", "list_projects {\"x\":1}"},
      {"list_projects", "null", "ok \"core\"", "list_projects {}"},
      {"no_such_command", "[1]", "ok \"core\"", "no_such_command [1]"},  // the core refuses unknown names itself
      {"host_pick_folder", "null", "ok {}", ""},
      {"host_window_close", "{}", "error host service host_window_close is not available here", ""},
      {"host_", "{}", "error host service host_ is not available here", ""},
      {"automation_confirms", "{}", "ok automation", ""},
  };
  HostServices<TestReply> services;
  // Echoes its arguments, so the "null" row's expected "ok {}" shows that the null was replaced
  // before the service ran.
  services["host_pick_folder"] = [](Json args, TestReply reply) { reply.send(true, args.dump()); };
  services["automation_confirms"] = [](Json, TestReply reply) { reply.send(true, "automation"); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingCore core;
    std::vector<std::string> answers;
    route_page_call(core, services, c.name, Json::parse(c.args), TestReply{&answers},
                    [](TestReply reply) -> ReplyFn {
                      // Holding the reply through a shared_ptr keeps this closure copyable
                      // although TestReply is not.
                      return [shared = std::make_shared<TestReply>(std::move(reply))](CommandReply r) {
                        shared->send(r.ok, r.text);
                      };
                    });
    EXPECT_EQ(answers, std::vector<std::string>{c.answer});
    // An empty `core_saw` has to become an empty list, not a list holding one empty string.
    EXPECT_EQ(core.calls, *c.core_saw ? std::vector<std::string>{c.core_saw} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace corvel::host
