/*
 * Pins down the JSON form of the records by comparing whole strings, so a changed key order,
 * number format or error wording fails here. Records are written and compared, then stored text is
 * read and written again, which must give back the same bytes. The remaining cases feed bad
 * records to the readers and check the message, including the path of keys it names.
 */
#include "models/models.hpp"

#include <gtest/gtest.h>

namespace corvel {
namespace {

// The variables are listed as B, then A, to show that the output is sorted by name. The last value
// is `enabled`; the fields after it keep their defaults and so must not appear in the JSON.
Service full_service() {
  return Service{"5c1f3bde-97e2-4b0c-a3a2-1f0f8a2d6c11", "Web", "npm run dev", "/p/web", "p/web", 5173,
                 std::map<std::string, std::string>{{"B", "2"}, {"A", "1"}}, true};
}

TEST(Models, WritersKeepRecordKeyOrderAndLeaveOutEmptyOptionals) {
  EXPECT_EQ(to_compact(full_service()),
            R"({"id":"5c1f3bde-97e2-4b0c-a3a2-1f0f8a2d6c11","name":"Web","command":"npm run dev","cwd":"/p/web",)"
            R"("folderLabel":"p/web","port":5173,"env":{"A":"1","B":"2"},"enabled":true})");
  // With its three optional fields empty, only the five required keys remain, and `enabled` is
  // written even when false.
  Service bare{"i", "n", "c", "/", std::nullopt, std::nullopt, std::nullopt, false};
  EXPECT_EQ(to_compact(bare), R"({"id":"i","name":"n","command":"c","cwd":"/","enabled":false})");
  Project p{"p1", "Shop", "#fff", {}, "2024-01-01T00:00:00+00:00"};
  EXPECT_EQ(to_compact(p), R"({"id":"p1","name":"Shop","color":"#fff","services":[],"createdAt":"2024-01-01T00:00:00+00:00"})");
  EXPECT_EQ(to_compact(ServiceState{.service_id = "s", .status = ServiceStatus::Crashed}),
            R"({"serviceId":"s","status":"crashed"})");
  EXPECT_EQ(to_compact(ServiceState{.service_id = "s", .status = ServiceStatus::Running, .pid = 42, .started_at = "t"}),
            R"({"serviceId":"s","status":"running","pid":42,"startedAt":"t"})");
  // The same state is altered step by step below, so each expected text depends on the changes
  // made before it.
  ServiceState ended{.service_id = "s", .status = ServiceStatus::Crashed};
  ended.exit_code = 1;
  EXPECT_EQ(to_compact(ended), R"({"serviceId":"s","status":"crashed","exitCode":1})");
  // The exit code is cleared first because a run ends with a code or with a signal, not with both.
  ended.exit_code.reset();
  ended.signal = "SIGSEGV";
  EXPECT_EQ(to_compact(ended), R"({"serviceId":"s","status":"crashed","signal":"SIGSEGV"})");
  ended.restart_at = "2026-01-01T00:00:01.5+00:00";
  // Zero is a set value and must still be written, unlike an empty optional.
  ended.restarts = 0;
  EXPECT_EQ(to_compact(ended),
            R"({"serviceId":"s","status":"crashed","signal":"SIGSEGV","restartAt":"2026-01-01T00:00:01.5+00:00","restarts":0})");
  ended.restart_limit = 5;
  // With the restart time cleared and the flag set, `restartAt` goes away while the limit stays
  // and `gaveUp` appears at the end.
  ended.restart_at.reset();
  ended.gave_up = true;
  EXPECT_EQ(to_compact(ended),
            R"({"serviceId":"s","status":"crashed","signal":"SIGSEGV","restarts":0,"restartLimit":5,"gaveUp":true})");
  EXPECT_EQ(to_compact(ServiceState{.service_id = "s", .status = ServiceStatus::Stopping, .pid = 42, .started_at = "t"}),
            R"({"serviceId":"s","status":"stopping","pid":42,"startedAt":"t"})");
  EXPECT_EQ(to_compact(UsageSample{"s", 12.34, 148'000'000, 3, "t"}),
            R"({"serviceId":"s","cpuPercent":12.3,"memoryBytes":148000000,"processes":3,"timestamp":"t"})");
  // 99.96 times ten rounds up to 1000, giving 100. It is written as 100.0 because the value is
  // still a floating-point number.
  EXPECT_EQ(to_compact(UsageSample{"s", 99.96, 0, 1, "t"}),
            R"({"serviceId":"s","cpuPercent":100.0,"memoryBytes":0,"processes":1,"timestamp":"t"})");
  EXPECT_EQ(to_compact(PortInfo{5173, 7, "node", "[::1]"}), R"({"port":5173,"pid":7,"command":"node","address":"[::1]"})");
  EXPECT_EQ(to_compact(DetectionResult{"app", {}, {"w"}}), R"({"folderLabel":"app","services":[],"warnings":["w"]})");
}

// The hand-written log writer is held against the general one on text that needs care: quotes,
// backslashes, control characters, the delete character, UTF-8 of two and four bytes, and an empty
// line.
TEST(Models, FastLogWriterMatchesTheGeneralWriter) {
  const LogPayload cases[] = {
      {"s", "plain", "stdout", "t"},
      {"s", "quote \" backslash \\ tab \t cr \r bell \x07 del \x7f", "stderr", "t"},
      {"s", "caf\xC3\xA9 \xF0\x9F\x98\x80", "stdout", "t"},
      {"s", "", "stdout", "t"},
  };
  for (const auto& log : cases) {
    // A fresh string for each case, since append_compact adds to what is already there.
    std::string fast;
    append_compact(fast, log);
    EXPECT_EQ(fast, to_compact(log));
  }
}

TEST(Models, IndentedFormForTheStore) {
  // An empty array stays on one line, at the top level as well as for the nested `services` below.
  EXPECT_EQ(indented(to_json(std::vector<Project>{})), "[]");
  Project p{"p1", "Shop", std::nullopt, {}, "t"};
  EXPECT_EQ(indented(to_json(std::vector<Project>{p})),
            "[\n  {\n    \"id\": \"p1\",\n    \"name\": \"Shop\",\n    \"services\": [],\n    \"createdAt\": \"t\"\n  }\n]");
}

// A null optional key must read like an absent one, and unknown keys must be skipped without an
// error.
TEST(Models, ReadersRoundTripAndTreatNullAsAbsent) {
  auto again = read_service(Json::parse(to_compact(full_service())));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, full_service());

  // The keys come in reverse order here. The text expected below has them in the writer's order,
  // so the order of the input has no influence.
  auto nulls = read_service(Json::parse(
      R"({"enabled":true,"cwd":"/","command":"c","name":"n","id":"i","port":null,"folderLabel":null,"env":null,"extra":[1]})"));
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_EQ(to_compact(*nulls), R"({"id":"i","name":"n","command":"c","cwd":"/","enabled":true})");

  auto project = read_project(Json::parse(R"({"id":"p","name":"n","color":null,"services":[],"createdAt":"t","x":1})"));
  ASSERT_TRUE(project) << project.error();
  EXPECT_FALSE(project->color);
}

TEST(Models, TheRestartPolicyIsWrittenOnlyWhereTheUserSetOne) {
  // Readable rows must hold their keys exactly as the writer orders them, because the text is
  // compared after a round trip.
  const struct {
    const char* stored;  // a service as a store holds it
    bool reads;
  } cases[] = {
      {R"({"id":"i","name":"n","command":"c","cwd":"/","enabled":true})", true},
      {R"({"id":"i","name":"n","command":"c","cwd":"/","enabled":true,"restart":"on-crash"})", true},
      {R"({"id":"i","name":"n","command":"c","cwd":"/","enabled":false,"restart":"never"})", true},
      {R"({"id":"i","name":"n","command":"c","cwd":"/","enabled":true,"restart":"always"})", false},
      {R"({"id":"i","name":"n","command":"c","cwd":"/","enabled":true,"restart":true})", false},
  };
  for (const auto& c : cases) {
    const auto read = read_service(Json::parse(c.stored));
    // Stops the test on a wrong outcome, so a service that was refused is never dereferenced
    // below.
    ASSERT_EQ(static_cast<bool>(read), c.reads) << c.stored;
    // Read and written again, a service is byte for byte what was stored.
    if (read) {
      EXPECT_EQ(to_compact(*read), c.stored);
    }
  }
  // Index 3 is the row with "always"; rows added before it would shift it.
  EXPECT_EQ(read_service(Json::parse(cases[3].stored)).error(),
            "unknown variant `always`, expected `never` or `on-crash` at key `restart`");
}

TEST(Models, DependenciesAndReadyChecksRoundTripAndBadOnesAreRefused) {
  // The closing brace is left off on purpose. Each tail starts with a comma, adds its keys and
  // closes the object.
  const std::string base = R"({"id":"i","name":"n","command":"c","cwd":"/","port":5432,"enabled":true,"restart":"on-crash")";
  // Error paths read from the inside out: an unknown kind is reported "at key `kind` at key
  // `readyWhen`". An empty `dependsOn` list must survive the round trip as [], distinct from no
  // list.
  const struct {
    const char* tail;   // what follows the service's other keys
    const char* error;  // empty when it reads and writes back unchanged
  } cases[] = {
      {R"(,"dependsOn":["a","b"]})", ""},
      {R"(,"dependsOn":[]})", ""},
      {R"(,"readyWhen":{"kind":"listening"}})", ""},
      {R"(,"readyWhen":{"kind":"listening","port":8080}})", ""},
      {R"(,"dependsOn":["a"],"readyWhen":{"kind":"log-line","pattern":"ready in \\d+ ms"}})", ""},
      {R"(,"readyWhen":{"kind":"http","path":"/health"}})", ""},
      {R"(,"readyWhen":{"kind":"started"}})", ""},
      {R"(,"readyWhen":{"kind":"completed"}})", ""},
      {R"(,"readyWhen":{"kind":"soon"}})",
       "unknown variant `soon`, expected one of `listening`, `log-line`, `http`, `started`, `completed` at key `kind` at key `readyWhen`"},
      {R"(,"readyWhen":{"kind":"http"}})", "missing field `path` at key `readyWhen`"},
      {R"(,"readyWhen":{"kind":"log-line"}})", "missing field `pattern` at key `readyWhen`"},
      {R"(,"dependsOn":"a"})", "invalid type: string \"a\", expected a sequence at key `dependsOn`"},
      {R"(,"envFiles":[".env",".env.local"]})", ""},
      {R"(,"dependsOn":["a"],"readyWhen":{"kind":"started"},"envFiles":["/etc/shop.env"]})", ""},
      {R"(,"envFiles":".env"})", "invalid type: string \".env\", expected a sequence at key `envFiles`"},
      {R"(,"envFiles":[".env"],"notify":false})", ""},
      {R"(,"notify":"no"})", "invalid type: string \"no\", expected a boolean at key `notify`"},
  };
  for (const auto& c : cases) {
    const std::string stored = base + c.tail;
    const auto read = read_service(Json::parse(stored));
    // Compared as a std::string, so that the characters count and not the pointer. An empty text
    // marks a row that must read and come back unchanged.
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(read) << stored << ": " << read.error();
      EXPECT_EQ(to_compact(*read), stored);
    } else {
      ASSERT_FALSE(read) << stored;
      EXPECT_EQ(read.error(), c.error) << stored;
    }
  }
}

// Only a part of each message is checked, mostly the key's name. The ports cover one above the
// limit, a negative number, a fraction and a string, which leave as_unsigned by different
// branches. The array in the last row fails before any key is read, so its message names the
// record instead.
TEST(Models, ReadersRejectBadRecordsNamingTheKey) {
  const struct {
    const char* json;
    const char* error_part;
  } cases[] = {
      {R"({"id":"i","name":"n","command":"c","cwd":"/"})", "missing field `enabled`"},
      {R"({"id":"i","name":"n","command":"c","cwd":"/","enabled":true,"port":65536})", "`port`"},
      {R"({"id":"i","name":"n","command":"c","cwd":"/","enabled":true,"port":-1})", "`port`"},
      {R"({"id":"i","name":"n","command":"c","cwd":"/","enabled":true,"port":80.5})", "`port`"},
      {R"({"id":"i","name":"n","command":"c","cwd":"/","enabled":true,"port":"80"})", "`port`"},
      {R"({"id":"i","name":"n","command":"c","cwd":"/","enabled":"yes"})", "`enabled`"},
      {R"({"id":"i","name":"n","command":"c","cwd":"/","enabled":true,"env":{"A":1}})", "`A`"},
      {R"({"id":7,"name":"n","command":"c","cwd":"/","enabled":true})", "`id`"},
      {R"([1])", "expected struct Service"},
  };
  for (const auto& c : cases) {
    auto s = read_service(Json::parse(c.json));
    ASSERT_FALSE(s) << c.json;
    // `find` gives npos when the part does not occur; the full message is printed then.
    EXPECT_NE(s.error().find(c.error_part), std::string::npos) << s.error();
  }
  // The highest port is accepted, against 65536 refused above, and so is 0 at the other end of the
  // range.
  EXPECT_TRUE(read_service(Json::parse(R"({"id":"i","name":"n","command":"c","cwd":"/","enabled":true,"port":65535})")));
  EXPECT_TRUE(read_service(Json::parse(R"({"id":"i","name":"n","command":"c","cwd":"/","enabled":true,"port":0})")));
  // A bad service makes its whole project unreadable.
  EXPECT_FALSE(read_project(Json::parse(R"({"id":"p","name":"n","services":[{"id":"i"}],"createdAt":"t"})")));
}

}  // namespace
}  // namespace corvel
