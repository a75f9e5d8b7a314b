#pragma once
#include <cstddef>
#include <filesystem>
#include <memory>

#include "host/common/event_outbox.hpp"
#include "lib/core_calls.hpp"
#include "support/expected.hpp"

namespace corvel::web {

struct CommandSocketOptions {
  /// A line longer than this is not a message of ours: the client is dropped.
  size_t max_message_bytes = 1024 * 1024;
  /// Reply bytes waiting for a client beyond which it is dropped: a client that stopped reading
  /// costs no more than this.
  size_t max_client_backlog = 16 * 1024 * 1024;
  /// What a listening client's events may hold back when it reads slowly (see EventOutbox).
  host::EventOutbox::Limits event_limits;
};

/// The command line's way into the running program: a Unix socket (mode 0600, in a folder only
/// its user may enter) that speaks the page's messages, one JSON text per line each way: calls
/// `{"id","cmd","args"}` and their replies, and event batches (JSON arrays) once the client has
/// asked for them with the host service `host_listen` `{"events":[names]}`. Other host services
/// are refused as they are to a page. Only the user's own programs are answered: the peer's user
/// id is checked on every connection. Serves on a thread of its own.
class CommandSocket {
 public:
  /// Listens at `path`. A socket left there by a program that is gone is replaced; one that a
  /// live program answers on is not.
  static Expected<std::unique_ptr<CommandSocket>> open(const std::filesystem::path& path,
                                                       CommandSocketOptions options = {});
  /// Stops serving and takes the socket file away.
  ~CommandSocket();
  CommandSocket(const CommandSocket&) = delete;
  CommandSocket& operator=(const CommandSocket&) = delete;

  /// Hands every event to the clients that listen.
  std::shared_ptr<EventSink> events() const;
  /// Serves, calls going to `core`, until stop(); `core` must outlive stop().
  void start(const CoreCalls& core);
  /// Drops every client and ends serving; replies still to come go nowhere.
  void stop();
  /// Clients connected now.
  size_t client_count() const;

  struct Impl;

 private:
  explicit CommandSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvel::web
