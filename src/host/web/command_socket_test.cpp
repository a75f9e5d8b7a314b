// The command socket with the command line's own client: calls, events, and what a client that
// misbehaves costs.
#include "host/web/command_socket.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli/connection.hpp"
#include "test_support.hpp"

namespace corvel::web {
namespace {

using cli::Connection;
using namespace corvel::testing;

/// A raw client for what the command line's own never does: garbage, and not reading.
UniqueFd raw_client(const std::filesystem::path& path) {
  // Zeroed first, so that the copy below, which leaves the last byte of sun_path alone, stays
  // terminated. A path that doesn't fit would be cut short and name another file.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // EXPECT, since gtest's fatal ASSERT can't be used in a function that returns a value.
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// MSG_NOSIGNAL turns writing to a closed peer into an error instead of a SIGPIPE that would end
// the test program. A failed ASSERT leaves only this helper; the calling test goes on.
void send_text(int fd, const std::string& text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

/// Everything the peer sends until it closes (or a 5 s silence).
std::string read_to_end(int fd) {
  std::string all;
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // A close, an error and the timeout end the loop alike, and the caller gets whatever had come
    // by then.
    if (n <= 0) return all;
    all.append(chunk, static_cast<size_t>(n));
  }
}

// Runs a served socket in a folder of its own for each test. If opening fails, the fatal assertion
// in SetUp keeps the test body from running.
class CommandSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = CommandSocket::open(path, options);
    ASSERT_TRUE(opened) << opened.error();
    socket = std::move(opened).value();
    socket->start(core.dispatcher);
  }

  Connection client() {
    auto c = Connection::open(path);
    EXPECT_TRUE(c) << (c ? "" : c.error());
    return std::move(c).value();
  }

  // Delivers one group whose lines are their own numbers: from 500, count 500 gives "500" to
  // "999", so a reader can tell exactly which lines are missing.
  void emit_lines(const std::string& service, size_t from, size_t count) {
    std::vector<std::string> lines;
    for (size_t i = from; i < from + count; ++i) lines.push_back(std::to_string(i));
    socket->events()->deliver_logs(LogLines{service, "stdout", "2026-12-18T00:00:00+00:00", lines});
  }

  TempDir folder;
  std::filesystem::path path = folder / "store.sock";
  CommandSocketOptions options{};
  CoreFixture core;
  // Declared last and so destroyed first: the core must outlive the serving, and the folder the
  // socket file.
  std::unique_ptr<CommandSocket> socket;
};

TEST_F(CommandSocketTest, AnswersCallsInOrderOfAskingAndRefusesHostServices) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Connection c = client();
  auto answers = c.call_all({{"list_projects", Json::object()},
                             {"no_such_command", Json::object()},
                             {"host_pick_folder", Json::object()},
                             {"get_service_usage", Json{{"serviceId", "nobody"}}}});
  // Failure has two levels: `answers` is the exchange as a whole, each element one command's
  // reply. A refused command fails only its own slot.
  ASSERT_TRUE(answers) << answers.error();
  ASSERT_EQ(answers->size(), 4u);
  EXPECT_EQ((*answers)[0].value(), Json::array());
  EXPECT_EQ((*answers)[1].error(), "Command no_such_command not found");
  EXPECT_EQ((*answers)[2].error(), "host service host_pick_folder is not available here");
  EXPECT_EQ((*answers)[3].value(), Json::array());
}

TEST_F(CommandSocketTest, EventsReachOnlyClientsThatListenAndOnlyWhatTheyListenTo) {
  Connection listening = client(), other = client();
  ASSERT_TRUE(listening.listen({"service-status"}));
  ASSERT_TRUE(other.call("list_projects"));
  // Delivered first on purpose: if it were not filtered out, it would come ahead of the status
  // event and break the exact comparison below.
  socket->events()->deliver("service-usage", R"({"serviceId":"a"})");
  socket->events()->deliver("service-status", R"({"serviceId":"a","status":"running"})");
  auto batch = listening.next_batch(Connection::Clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(batch && *batch);
  EXPECT_EQ(**batch, Json::parse(R"([{"event":"service-status","payload":{"serviceId":"a","status":"running"}}])"));
  // The outer result says the connection held, the inner one that no batch came before the
  // deadline, so a passing run waits the full 200 ms.
  auto none = other.next_batch(Connection::Clock::now() + std::chrono::milliseconds(200));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(other.call("host_listen", Json{{"events", "service-status"}})->error(),
            "host_listen needs `events`, a list of event names");
}

TEST_F(CommandSocketTest, GarbageAndOverlongLinesCostOnlyTheirOwnConnection) {
  // Not JSON, JSON without an id, and 1048576 + 10 bytes with no newline: the length limit has to
  // act before any line end arrives.
  for (const std::string& bad : {std::string("not json\n"), std::string("{\"cmd\":\"list_projects\"}\n"),
                                std::string(options.max_message_bytes + 10, 'x')}) {
    UniqueFd raw = raw_client(path);
    send_text(raw.get(), bad);
    // Empty means the client is dropped without even an error reply. The cut to 40 characters
    // keeps a million x's out of the failure text.
    EXPECT_EQ(read_to_end(raw.get()), "") << bad.substr(0, 40);
  }
  Connection c = client();
  EXPECT_TRUE(c.call("list_projects").value());
}

TEST_F(CommandSocketTest, AListenerThatStopsReadingHasItsOldestLinesSkippedWhileOthersGoOn) {
  UniqueFd stalled = raw_client(path);
  // A small receive buffer leaves little room in the kernel, so the unread events pile up on the
  // serving side.
  const int small = 4096;
  ::setsockopt(stalled.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // The raw literal can't spell the newline as an escape, so an ordinary literal is joined to it
  // to end the request line.
  send_text(stalled.get(), R"({"id":1,"cmd":"host_listen","args":{"events":["service-log"]}})" "\n");
  Connection follower = client();
  ASSERT_TRUE(follower.listen({"service-log"}));
  // Far more than may wait for one client, from another thread, as the core's readers do.
  constexpr size_t kLines = 200000, kPerRead = 500;
  std::thread flood([&] {
    for (size_t i = 0; i < kLines; i += kPerRead) emit_lines("svc", i, kPerRead);
  });
  size_t seen = 0, skipped = 0, next = 0;
  while (seen + skipped < kLines) {
    auto batch = follower.next_batch(Connection::Clock::now() + std::chrono::seconds(10));
    ASSERT_TRUE(batch && *batch) << seen << " seen, " << skipped << " skipped";
    for (const auto& item : **batch) {
      const Json& group = item["log"];
      // The gap lies before the group's own lines, so it is added before they are checked; a group
      // without the field skipped nothing.
      const size_t gap = group.value("skipped", size_t{0});
      skipped += gap;
      next += gap;
      for (const auto& line : group["lines"]) {
        ASSERT_EQ(line.get<std::string>(), std::to_string(next));
        ++next;
        ++seen;
      }
    }
  }
  flood.join();
  EXPECT_EQ(seen + skipped, kLines);
  // The stalled client still holds its place; a new client is answered at once.
  Connection late = client();
  EXPECT_TRUE(late.call("list_projects").value());
  // The stalled client, the follower and the late one.
  EXPECT_EQ(socket->client_count(), 3u);
}

TEST_F(CommandSocketTest, ALiveSocketIsNotTakenOverAndALeftOneIs) {
  auto second = CommandSocket::open(path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "another program answers at " + path.string());
  socket.reset();
  EXPECT_FALSE(std::filesystem::exists(path)) << "the program takes its socket away";
  // A socket file left by a program that was killed.
  {
    // Binding creates the file, and closing the descriptor at the end of the block doesn't remove
    // it: a name stays behind that nobody answers on.
    UniqueFd left(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(left.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  auto again = CommandSocket::open(path);
  ASSERT_TRUE(again) << again.error();
  again.value()->start(core.dispatcher);
  Connection c = client();
  EXPECT_TRUE(c.call("list_projects").value());
}

TEST_F(CommandSocketTest, StoppingWithClientsMidCallEndsTheirConnections) {
  Connection a = client();
  ASSERT_TRUE(a.listen({"service-log"}));
  std::thread flood([&] {
    for (size_t i = 0; i < 50; ++i) emit_lines("svc", i * 100, 100);
  });
  // Stops while the other thread may still be delivering, so events have to be accepted during and
  // after the stop. The join comes before the fixture destroys the socket that thread uses.
  socket->stop();
  flood.join();
  auto after = a.call("list_projects");
  // Checks the exchange itself, not a command's reply: the connection is gone.
  EXPECT_FALSE(after);
}

}  // namespace
}  // namespace corvel::web
