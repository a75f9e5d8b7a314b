/*
 * Talks to the running program over a Unix stream socket, with one JSON text per line and blocking
 * reads. A call goes out as an object with an id, and its reply is matched by that id, so replies
 * may arrive in another order. A line holding an array is an event batch and joins a queue until
 * next_batch takes it. Waiting for replies and waiting for batches both go through read_line and
 * share its buffer, so bytes read past one line are kept for whichever wait comes next.
 */
#include "cli/connection.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "support/os_error.hpp"

namespace corvel::cli {

namespace {
constexpr std::string_view kLost = "the connection to Corvel was closed";
}

Expected<Connection> Connection::open(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  // The path must leave one byte for its ending NUL, which the copy below includes. On Linux
  // sun_path holds 108 bytes, so a path of 107 still fits and one of 108 is refused.
  if (path.size() >= sizeof address.sun_path) return fail("the socket's path is too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(os_error_text(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return fail(os_error_text(errno));
  return Connection(std::move(fd));
}

Status Connection::send(const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    // Without MSG_NOSIGNAL, writing to a closed socket would raise SIGPIPE and end the process;
    // with it the call returns an error. A short write advances the offset, and the loop sends the
    // rest.
    const ssize_t n = ::send(fd_.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(std::string(kLost));
    sent += static_cast<size_t>(n);
  }
  return done();
}

// A complete line already in the buffer is returned even when the deadline has passed, since the
// buffer is searched before the clock is read. At the deadline a partial line stays in buffer_ for
// the next call.
Expected<std::optional<std::string>> Connection::read_line(std::optional<Clock::time_point> deadline) {
  for (;;) {
    if (const size_t end = buffer_.find('\n', scanned_); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      // What follows the removed line has not been searched yet and may hold whole lines, so the
      // next search must start at 0.
      scanned_ = 0;
      return std::optional<std::string>(std::move(line));
    }
    // None of these bytes is a newline, so a long line that comes in many chunks is not searched
    // from its start each time.
    scanned_ = buffer_.size();
    int timeout = -1;
    if (deadline) {
      // Rounding up makes a remainder of 0.4 ms wait 1 ms, where rounding down would count it as
      // expired.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return std::optional<std::string>();
      // The cap, about 12 days in milliseconds, keeps the value within an int. If the capped wait
      // runs out first, the loop works out the remaining time again.
      timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd p{fd_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail(std::string(kLost));
    if (ready == 0) continue;  // the deadline is looked at again above
    char chunk[65536];
    const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(std::string(kLost));
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

Expected<std::vector<Expected<Json>>> Connection::call_all(const std::vector<std::pair<std::string, Json>>& calls) {
  std::string text;
  std::unordered_map<uint64_t, size_t> slot_of;
  for (size_t i = 0; i < calls.size(); ++i) {
    const uint64_t id = next_id_++;
    slot_of.emplace(id, i);
    text += Json{{"id", id}, {"cmd", calls[i].first}, {"args", calls[i].second}}.dump();
    text += '\n';
  }
  if (auto sent = send(text); !sent) return fail(sent.error());
  std::vector<std::optional<Expected<Json>>> answers(calls.size());
  size_t left = calls.size();
  while (left > 0) {
    auto line = read_line(std::nullopt);
    if (!line) return fail(line.error());
    Json message = Json::parse(**line, nullptr, /*allow_exceptions=*/false);
    if (message.is_array()) {
      batches_.push_back(std::move(message));
      continue;
    }
    // A line that is not JSON parses to a discarded value, neither array nor object, and is
    // skipped here too.
    if (!message.is_object() || !message.contains("id") || !message["id"].is_number_unsigned()) continue;
    const auto slot = slot_of.find(message["id"].get<uint64_t>());
    // A second reply to the same id must not lower the count, or the loop could end with a slot
    // still empty and the dereference below would have no value.
    if (slot == slot_of.end() || answers[slot->second]) continue;
    if (message.value("ok", false))
      answers[slot->second] = Expected<Json>(message.contains("value") ? message["value"] : Json());
    else
      answers[slot->second] = Expected<Json>(fail(message.value("error", std::string("no answer"))));
    --left;
  }
  std::vector<Expected<Json>> out;
  out.reserve(answers.size());
  for (auto& answer : answers) out.push_back(std::move(*answer));
  return out;
}

Expected<Expected<Json>> Connection::call(std::string cmd, Json args) {
  // The outer result fails when the connection does, the inner one when the call was refused. One
  // call gives exactly one answer, so front() exists.
  auto answers = call_all({{std::move(cmd), std::move(args)}});
  if (!answers) return fail(answers.error());
  return std::move(answers.value().front());
}

Status Connection::listen(const std::vector<std::string>& events) {
  auto answer = call("host_listen", Json{{"events", events}});
  if (!answer) return fail(answer.error());
  if (!answer.value()) return fail(answer.value().error());
  return done();
}

Expected<std::optional<Json>> Connection::next_batch(std::optional<Clock::time_point> deadline) {
  for (;;) {
    if (!batches_.empty()) {
      Json batch = std::move(batches_.front());
      batches_.pop_front();
      return std::optional<Json>(std::move(batch));
    }
    auto line = read_line(deadline);
    if (!line) return fail(line.error());
    if (!*line) return std::optional<Json>();
    Json message = Json::parse(**line, nullptr, false);
    // Other lines, such as a stray reply, are dropped. The deadline is a point in time, so
    // skipping them does not lengthen the wait.
    if (message.is_array()) batches_.push_back(std::move(message));
  }
}

}  // namespace corvel::cli
