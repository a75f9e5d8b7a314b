/*
 * Runs a core inside the test process on a throwaway home folder. A command goes through the
 * dispatcher, and its reply returns through a promise on which the calling thread waits; events
 * arrive separately at the recording sink, where a mutex and a condition variable let a test block
 * until they satisfy a condition. Services a test wants ended must be ended before the fixture is
 * destroyed, because that takes commands and the destructor stops the pools first.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <future>
#include <thread>

#include "commands/process.hpp"
#include "lib/command_table.hpp"
#include "state/service_registry.hpp"
#include "support/whole_file.hpp"

namespace fs = std::filesystem;

namespace corvel::testing {

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so it needs a writable string, and path_ can be set only
  // after the call.
  std::string pattern = (fs::temp_directory_path() / "corvel-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors go into ec, since an exception leaving a destructor would end the test process.
  std::error_code ec;
  // Make read-only folders made by tests removable again.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const std::string& relative, const std::string& content) const {
  const fs::path p = path_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

std::string file_text(const fs::path& path) {
  std::string text;
  if (!read_whole_file(path, text)) text.clear();
  return text;
}

StartEnvironment test_environment(const fs::path& home, const EnvChanges& changes) {
  StartEnvironment environment = read_start_environment();
  EnvChanges all{{"HOME", home.string()}, {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}};
  for (const auto& [name, value] : changes) all[name] = value;
  // Drops the names about to be set as well as those to be removed, so no name appears twice.
  // "HOME=/root" is matched by "HOME", the text before the first '='.
  std::erase_if(environment.entries, [&](const std::string& entry) { return all.contains(entry.substr(0, entry.find('='))); });
  for (const auto& [name, value] : all)
    if (value) environment.entries.push_back(name + "=" + *value);
  return environment;
}

namespace {

CoreSettings settings_for(const CoreSetup& setup, const fs::path& own_home) {
  CoreSettings settings = core_settings(test_environment(setup.home.value_or(own_home), setup.env));
  settings.stop_grace = setup.stop_grace;
  settings.restart_schedule = setup.restart_schedule;
  if (setup.log_rotate_at) settings.log_files = std::make_shared<LogFiles>(settings.log_files->dir(), *setup.log_rotate_at);
  return settings;
}

}  // namespace

bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The command name stands in parentheses and may itself contain spaces or ')', so the last ')'
  // is the one that ends it. In "42 (a) b) S 1" the state letter S comes two characters after it.
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

void RecordingSink::deliver(std::string_view event, std::string payload_json) {
  Event e{std::string(event), Json::parse(payload_json)};
  {
    std::lock_guard guard(mutex_);
    events_.push_back(std::move(e));
  }
  // Notified after the lock is released, so a woken waiter need not block on it again.
  changed_.notify_all();
}

std::vector<Event> RecordingSink::events() const {
  std::lock_guard guard(mutex_);
  return events_;
}

std::vector<Event> RecordingSink::events_named(const std::string& name) const {
  std::vector<Event> out;
  for (auto& e : events())
    if (e.name == name) out.push_back(e);
  return out;
}

bool RecordingSink::wait_for(const std::function<bool(const std::vector<Event>&)>& pred,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // pred runs with mutex_ held and must not call events(), which would lock the same mutex again.
  return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
}

CoreFixture::CoreFixture(CoreSetup setup)
    : pool(4),
      output_reader(TaskPool::kOutputReaderThreads, TaskPool::kOutputReaderNiceness),
      state(std::make_shared<AppState>()),
      sink(std::make_shared<RecordingSink>()),
      ctx{state, sink, pool.executor(), settings_for(setup, own_home.path()), output_reader.executor()},
      dispatcher(ctx, core_commands()) {}

CoreFixture::~CoreFixture() {
  // As the program ends: children still running are left alone.
  pool.stop();
  output_reader.stop();
  leave_services_running(*state);
}

void CoreFixture::end_every_service() {
  // Repeats because a service may get a new process between rounds; 1000 rounds with 10 ms pauses
  // bound the wait at a little over ten seconds.
  for (int i = 0; i < 1000 && !none_active(*state); ++i) {
    for (const auto& s : value("list_running")) {
      // killpg takes the pid as a group id, so this relies on each service leading its own process
      // group.
      if (s.contains("pid"))
        ::killpg(s["pid"].get<pid_t>(), SIGKILL);
      else
        value("stop_service", R"({"serviceId":")" + s["serviceId"].get<std::string>() + R"("})");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

CommandReply CoreFixture::call(const std::string& name, const std::string& args_json) {
  // Shared with the callback, so a reply that comes after the timeout below still finds a live
  // promise.
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto future = promise->get_future();
  dispatcher.dispatch(name, Json::parse(args_json), [promise](CommandReply r) { promise->set_value(std::move(r)); });
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    throw std::runtime_error("no reply to " + name);
  return future.get();
}

Json CoreFixture::value(const std::string& name, const std::string& args_json) {
  auto reply = call(name, args_json);
  EXPECT_TRUE(reply.ok) << name << " failed: " << reply.text;
  return reply.ok ? Json::parse(reply.text) : Json();
}

std::string CoreFixture::error(const std::string& name, const std::string& args_json) {
  auto reply = call(name, args_json);
  EXPECT_FALSE(reply.ok) << name << " unexpectedly answered " << reply.text;
  return reply.ok ? std::string() : reply.text;
}

}  // namespace corvel::testing
