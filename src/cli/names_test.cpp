// What a NAME on the command line means, and how the command line writes what it shows.
#include "cli/names.hpp"

#include <gtest/gtest.h>

#include "cli/output.hpp"

namespace corvel::cli {
namespace {

// An empty dependency list leaves depends_on unset, so these tests cover the missing optional and
// not an empty list.
Service service(std::string id, std::string name, std::vector<std::string> depends_on = {}, bool enabled = true) {
  Service s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.enabled = enabled;
  if (!depends_on.empty()) s.depends_on = std::move(depends_on);
  return s;
}

// The data holds the clashes the tests need: two services named web, a service in blog with the
// name of the project Shop, and a disabled worker. The dependencies in Shop run against the listed
// order.
std::vector<Project> projects() {
  return {
      Project{"p1", "Shop", std::nullopt,
              {service("s1", "web", {"s3"}), service("s2", "worker", {}, false), service("s3", "api", {"s4"}),
               service("s4", "db")},
              "t"},
      Project{"p2", "blog", std::nullopt, {service("s5", "web"), service("s6", "Shop")}, "t"},
      Project{"p3", "docs", std::nullopt, {service("s7", "site")}, "t"},
  };
}

// Flattens a result into one string for comparison. Each label gets a space before it, which is
// why a plain service is expected as " Shop/api", while a project's result starts with "project
// docs:".
std::string labels(const Expected<Named>& named) {
  if (!named) return "error: " + named.error();
  std::string out = named->project ? "project " + named->project->name + ":" : "";
  for (const auto& ref : named->services) out += " " + ref.label();
  return out;
}

// The SHOP case allows projects and still yields blog/Shop, because service names are tried before
// project names. In "shop/" the part after the slash is empty and matches no service, and the
// slash rules out the project.
TEST(CommandLineNames, WhatANameMeans) {
  const auto all = projects();
  struct Case {
    std::string name;
    bool projects;
    std::string expected;
  } cases[] = {
      {"s3", false, " Shop/api"},
      {"S3", false, " Shop/api"},
      {"api", false, " Shop/api"},
      {"API", false, " Shop/api"},
      {"shop/WEB", false, " Shop/web"},
      {"blog/web", false, " blog/web"},
      {"web", false, "error: web matches several services: Shop/web, blog/web"},
      {"nope", true, "error: No service or project named nope"},
      {"shop/nope", true, "error: No service or project named shop/nope"},
      {"docs", false, "error: No service or project named docs"},
      // A project: its enabled services, each after what it depends on.
      {"docs", true, "project docs: docs/site"},
      {"SHOP", true, " blog/Shop"},
      {"shop/", true, "error: No service or project named shop/"},
  };
  for (const auto& c : cases) EXPECT_EQ(labels(resolve_name(all, c.name, c.projects)), c.expected) << c.name;
}

TEST(CommandLineNames, AProjectStartsDependenciesFirstAndLeavesDisabledOnesOut) {
  // The references from start_order point into this vector, so it has to stay alive while they are
  // read.
  const auto all = projects();
  std::string order;
  for (const auto& ref : start_order(all[0])) order += ref.service->name + " ";
  // The first round can place only db, since web waits for api and api for db. Then api is free,
  // then web; worker is disabled and never enters.
  EXPECT_EQ(order, "db api web ");
  // Disabled services are listed too. The second web is dropped, and the project Shop adds nothing
  // because the service of that name came earlier, so the list ends with blog and docs.
  EXPECT_EQ(every_name(all), (std::vector<std::string>{"web", "worker", "api", "db", "Shop", "site", "Shop/web",
                                                       "Shop/worker", "Shop/api", "Shop/db", "blog/web", "blog/Shop",
                                                       "docs/site", "blog", "docs"}));
}

TEST(CommandLineOutput, FiguresAndTimes) {
  using std::chrono::seconds;
  // Only the two largest units are shown: 2 days, 4 hours and 5 seconds lose the seconds. A
  // negative time counts as zero.
  const std::pair<seconds, std::string> uptimes[] = {
      {seconds(0), "0s"}, {seconds(59), "59s"}, {seconds(65), "1m 5s"}, {seconds(3600 * 3 + 420), "3h 7m"},
      {seconds(86400 * 2 + 3600 * 4 + 5), "2d 4h"}, {seconds(-3), "0s"}};
  for (const auto& [up, text] : uptimes) EXPECT_EQ(format_uptime(up), text);
  EXPECT_EQ(format_memory(812 * 1024), "812 KiB");
  // 47395635 divided by 1024 twice is just under 45.2, and the next figure divided three times is
  // just under 1.3.
  EXPECT_EQ(format_memory(uint64_t{47395635}), "45.2 MiB");
  EXPECT_EQ(format_memory(uint64_t{1395864371}), "1.3 GiB");
  EXPECT_EQ(format_cpu(112), "112.0%");
  EXPECT_EQ(skipped_text(1), "… 1 line skipped …");
  EXPECT_EQ(skipped_text(1204567), "… 1,204,567 lines skipped …");

  const auto at = parse_time_stamp("2026-12-18T11:05:20.5+00:00");
  ASSERT_TRUE(at);
  // The last three digits, 500, come from the fraction ".5".
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count(), 1797591920500);
  EXPECT_TRUE(parse_time_stamp("2026-12-18T11:05:20Z"));
  // A date alone lacks the time fields, and an offset other than zero is refused, not converted.
  for (const char* bad : {"", "2026-12-18", "2026-12-18T11:05:20+02:00", "yesterday"}) EXPECT_FALSE(parse_time_stamp(bad)) << bad;

  // The exit code or signal is preferred to the status, which is used when neither is present.
  const std::pair<const char*, const char*> ends[] = {
      {R"({"status":"crashed","exitCode":3})", "exited with code 3"},
      {R"({"status":"crashed","signal":"SIGSEGV"})", "ended by SIGSEGV"},
      {R"({"status":"crashed"})", "crashed"},
      {R"({"status":"stopped"})", "stopped"},
      {R"({"status":"blocked","reason":"db crashed"})", "blocked: db crashed"},
  };
  for (const auto& [state, text] : ends) EXPECT_EQ(how_it_ended(Json::parse(state)), text);
}

TEST(CommandLineOutput, TablesPadByCharactersAndColourOnlyWhenAsked) {
  // "café" takes five bytes in UTF-8 but four characters, the same width as NAME, so counting
  // bytes would misalign the rows.
  const std::vector<std::vector<Cell>> rows = {{Cell{"café"}, Cell{"running", colour::kGreen}}, {Cell{"db"}, Cell{"idle"}}};
  EXPECT_EQ(render_table({"NAME", "STATUS"}, rows, false), "NAME  STATUS\ncafé  running\ndb    idle\n");
  // The colour codes add no padding: "db" is still followed by four spaces, two to fill the column
  // and two between columns.
  EXPECT_EQ(render_table({"NAME", "STATUS"}, rows, true),
            "\x1b[1mNAME\x1b[0m  \x1b[1mSTATUS\x1b[0m\ncafé  \x1b[32mrunning\x1b[0m\ndb    idle\n");
}

}  // namespace
}  // namespace corvel::cli
