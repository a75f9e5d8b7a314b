/*
 * Keeps services' output in pairs of files on disk, the current one and the one moved aside, and
 * reads them back page by page. append, append_run and begin_run turn their input into jobs for a
 * queue; a single writer thread takes the queue in batches and writes. The readers and remove call
 * flush first, so they see what was queued before them. queue_mutex_ guards the queue and its
 * counters, mutex_ the map of files, and each File's own mutex its descriptor, size and failed
 * flag. Without a log folder no thread starts and the calls do nothing or answer empty.
 */
#include "state/log_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "support/os_error.hpp"
#include "support/thread_priority.hpp"
#include "support/time_stamp.hpp"
#include "support/unique_fd.hpp"

namespace fs = std::filesystem;

namespace corvel {

namespace {

constexpr const char* kFolderName = "Corvel";
constexpr size_t kReadChunk = 64 * 1024;
// How far back the last run line is looked for: a run that printed more than this since it
// began is not worth reading a whole file for.
constexpr uint64_t kRunLineSearch = 4ull << 20;
// The writing thread is woken for this much text, or after kWriteDelay: waking it for every read
// of a flood would cost more than the writing.
constexpr size_t kWakeAt = 1ull << 20;
constexpr auto kWriteDelay = std::chrono::milliseconds(20);
constexpr int kWriterNiceness = 15;

std::string_view file_stream(std::string_view stream) {
  if (stream == "stdout") return "out";
  if (stream == "stderr") return "err";
  return stream;
}

// The inverse of file_stream, so what goes in as stdout comes back as stdout; other names, such as
// "run", pass both ways unchanged.
std::string bridge_stream(std::string_view stream) {
  if (stream == "out") return "stdout";
  if (stream == "err") return "stderr";
  return std::string(stream);
}

// Ids name files: only ids that cannot reach outside the folder are given one.
bool usable_id(std::string_view id) {
  // The dot is refused as well, which keeps names apart: an id "web.1" would have "web.1.log" as
  // its current file, the name of web's rotated one.
  return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// A file opened for reading, with what it was when opened. A file is known by its inode and the
// time stamp its first line begins with: a file deleted in a rotation may leave its inode to the
// next one.
struct FileLines {
  UniqueFd fd;
  uint64_t inode = 0;
  uint64_t size = 0;
  std::string first_stamp;
};

std::optional<FileLines> open_for_reading(const fs::path& path) {
  FileLines file;
  file.fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.fd) return std::nullopt;
  struct stat st {};
  if (::fstat(file.fd.get(), &st) != 0) return std::nullopt;
  file.inode = st.st_ino;
  file.size = static_cast<uint64_t>(st.st_size);
  char head[64];
  const ssize_t n = ::pread(file.fd.get(), head, sizeof head, 0);
  const std::string_view start(head, n > 0 ? static_cast<size_t>(n) : 0);
  // The stamp is what precedes the first space or newline within the first 64 bytes; an empty or
  // unreadable file gets an empty one.
  file.first_stamp = start.substr(0, start.find_first_of(" \n"));
  return file;
}

bool read_at(int fd, uint64_t offset, char* into, size_t n) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, into, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    offset += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

// Walks the lines of [floor, end) of a file newest first; `take(line, begins_at)` answers
// whether to go on. Answers false when reading failed.
template <class Take>
bool lines_backwards(int fd, uint64_t end, uint64_t floor, Take take) {
  // The bytes from `pos` up to the newest line not yet handed out, with its newline if any.
  std::string unread;
  uint64_t pos = end;
  std::vector<char> chunk;
  for (;;) {
    for (;;) {
      // A closing newline belongs to the last line, so the search starts before it. With "a\nb\n"
      // read from offset 0, text_end is 3 and nl is 1: take gets "b" at offset 2, and "a\n" is
      // left for the next round.
      const size_t text_end = unread.size() - (!unread.empty() && unread.back() == '\n' ? 1 : 0);
      const size_t nl = text_end == 0 ? std::string::npos : unread.rfind('\n', text_end - 1);
      if (nl == std::string::npos) break;
      if (!take(std::string_view(unread).substr(nl + 1, text_end - nl - 1), pos + nl + 1)) return true;
      unread.resize(nl + 1);
    }
    if (pos <= floor) {
      // No earlier newline can come any more, so what is left is the first line of the range; with
      // a floor above 0 it may begin mid-line.
      if (!unread.empty()) {
        if (unread.back() == '\n') unread.pop_back();
        (void)take(std::string_view(unread), pos);
      }
      return true;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kReadChunk, pos - floor));
    chunk.resize(n);
    pos -= n;
    if (!read_at(fd, pos, chunk.data(), n)) return false;
    // The older bytes go in front, so unread[0] remains the byte at `pos` and pos + nl + 1 is a
    // true file offset.
    unread.insert(unread.begin(), chunk.begin(), chunk.end());
  }
}

// "{offset}:{inode}:{first stamp}": where the next page ends, in which file.
struct Cursor {
  uint64_t offset = 0;
  uint64_t inode = 0;
  std::string first_stamp;
  // Rotation by rename keeps both inode and first stamp, so a cursor into the current file still
  // finds it once it has become the ".1.log" file.
  bool names(const FileLines& file) const { return file.inode == inode && file.first_stamp == first_stamp; }
};

// Just the first two colons separate fields, because the stamp may hold colons itself:
// "120:7:10:00:05" gives offset 120, inode 7 and stamp "10:00:05".
std::optional<Cursor> parse_cursor(std::string_view text) {
  Cursor cursor;
  const auto first = text.find(':');
  const auto second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto number = [](std::string_view digits, uint64_t& into) {
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), into);
    return !digits.empty() && ec == std::errc{} && end == digits.data() + digits.size();
  };
  if (!number(text.substr(0, first), cursor.offset) || !number(text.substr(first + 1, second - first - 1), cursor.inode))
    return std::nullopt;
  cursor.first_stamp = text.substr(second + 1);
  return cursor;
}

std::string cursor_at(const FileLines& file, uint64_t offset) {
  return std::to_string(offset) + ":" + std::to_string(file.inode) + ":" + file.first_stamp;
}

}  // namespace

std::string log_file_line(std::string_view timestamp, std::string_view stream, std::string_view text) {
  std::string line;
  const std::string_view tag = file_stream(stream);
  line.reserve(timestamp.size() + tag.size() + text.size() + 3);
  line.append(timestamp).append(1, ' ').append(tag).append(1, ' ').append(text).append(1, '\n');
  return line;
}

LogPayload parse_log_file_line(std::string_view service_id, std::string_view line) {
  const auto first = line.find(' ');
  const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  // "T out a b" gives stamp T, stream stdout and text "a b". A line without a known tag between
  // its first two spaces is kept whole as stdout with no stamp, so its text still shows.
  if (second != std::string_view::npos) {
    const std::string_view tag = line.substr(first + 1, second - first - 1);
    if (tag == "out" || tag == "err" || tag == "run")
      return LogPayload{std::string(service_id), std::string(line.substr(second + 1)), bridge_stream(tag),
                        std::string(line.substr(0, first))};
  }
  return LogPayload{std::string(service_id), std::string(line), "stdout", ""};
}

std::string run_end_text(const ServiceState& final_state) {
  if (final_state.exit_code) return "exited with code " + std::to_string(*final_state.exit_code);
  if (final_state.signal) return "ended by " + *final_state.signal;
  return "stopped";
}

// Reads back what run_end_text words, behind the prefix "run ended: "; a wording it does not know
// gives nullopt instead of a guessed state. The two functions must change together.
std::optional<ServiceState> state_of_run_line(const std::string& service_id, std::string_view run_line) {
  constexpr std::string_view ended = "run ended: ";
  if (!run_line.starts_with(ended)) return std::nullopt;
  const std::string_view how = run_line.substr(ended.size());
  ServiceState state;
  state.service_id = service_id;
  state.status = ServiceStatus::Crashed;
  constexpr std::string_view exited = "exited with code ", by = "ended by SIG";
  if (how == "stopped") {
    state.status = ServiceStatus::Stopped;
  } else if (how.starts_with(exited)) {
    int code = 0;
    const auto digits = how.substr(exited.size());
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    state.exit_code = code;
    if (code == 0) state.status = ServiceStatus::Stopped;
  } else if (how.starts_with(by) && how.size() > by.size()) {
    // `by` ends in "SIG" and is 12 long, so cutting at 9 keeps the signal's full name: "ended by
    // SIGKILL" gives "SIGKILL".
    state.signal = std::string(how.substr(by.size() - 3));
  } else {
    return std::nullopt;
  }
  return state;
}

struct LogFiles::File {
  std::mutex mutex;
  UniqueFd fd;
  uint64_t size = 0;
  bool failed = false;
};

std::string shed_line(size_t lines) {
  return std::to_string(lines) + (lines == 1 ? " line" : " lines") + " not written to this file: the disk fell behind";
}

LogFiles::LogFiles(Expected<fs::path> dir, uint64_t rotate_at, size_t queue_limit)
    : dir_(std::move(dir)), rotate_at_(rotate_at), queue_limit_(queue_limit) {
  if (dir_)
    writer_ = std::thread([this] {
      // Below the output readers: in a flood the lines reach the page first, the disk after.
      lower_this_thread(kWriterNiceness);
      write_jobs();
    });
}

LogFiles::~LogFiles() {
  {
    std::lock_guard guard(queue_mutex_);
    // write_jobs leaves its loop only with an empty queue, so what is queued at this point is
    // still written before join returns.
    ending_ = true;
  }
  queue_changed_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void LogFiles::on_failure(FailureHandler handler) {
  std::lock_guard guard(queue_mutex_);
  failure_handler_ = std::move(handler);
}

void LogFiles::give(Job job) {
  if (!dir_ || !usable_id(job.service_id)) return;
  std::unique_lock lock(queue_mutex_);
  // Capture never waits for the disk: output beyond the bound is left out of the file, and the
  // file says how much before the next line it gets.
  if (job.lines > 0 && queued_bytes_ + job.text.size() > queue_limit_) {
    // Counts add up until the service's next accepted job. A job with a line count of 0 is not
    // held to the bound, so it is queued even in a flood.
    shed_[job.service_id] += job.lines;
    return;
  }
  if (auto shed = shed_.find(job.service_id); shed != shed_.end()) {
    std::string marker = log_file_line(time_stamp_now(), "run", shed_line(shed->second));
    queued_bytes_ += marker.size();
    jobs_.push_back(Job{job.service_id, std::move(marker)});
    // The marker is a job of its own and must be counted: flush compares given_ with written_,
    // which grows by the batch's size.
    ++given_;
    shed_.erase(shed);
  }
  queued_bytes_ += job.text.size();
  jobs_.push_back(std::move(job));
  ++given_;
  const bool wake = jobs_.size() == 1 || queued_bytes_ >= kWakeAt;
  lock.unlock();
  if (wake) queue_changed_.notify_all();
}

void LogFiles::flush() {
  std::unique_lock lock(queue_mutex_);
  // Waits just for jobs given before this call, so steady output from other threads cannot keep it
  // here for ever. It must not be called from the writer thread, the failure handler included:
  // written_ moves on only after the whole batch.
  const uint64_t target = given_;
  ++flushes_;
  queue_changed_.notify_all();
  queue_changed_.wait(lock, [&] { return written_ >= target || !writer_.joinable(); });
  --flushes_;
}

void LogFiles::write_jobs() {
  std::unique_lock lock(queue_mutex_);
  for (;;) {
    queue_changed_.wait(lock, [&] { return !jobs_.empty() || ending_; });
    if (jobs_.empty()) return;
    // A little time to gather more: one wake-up writes a flood's many reads.
    queue_changed_.wait_for(lock, kWriteDelay, [&] { return queued_bytes_ >= kWakeAt || flushes_ > 0 || ending_; });
    std::deque<Job> batch;
    // Taking the whole queue empties it under the lock, and the writing then happens without it,
    // so give is not held up by the disk. The bound thus covers queued text, not the batch in
    // hand.
    batch.swap(jobs_);
    queued_bytes_ = 0;
    const FailureHandler handler = failure_handler_;
    lock.unlock();
    queue_changed_.notify_all();
    for (const Job& job : batch) {
      std::optional<std::string> failed;
      // An empty text is begin_run's mark: it writes nothing and clears `failed`, so the new run
      // tries the file again. Its place in the queue keeps it behind the lines given before it.
      if (job.text.empty()) {
        const auto file = file_of(job.service_id);
        std::lock_guard guard(file->mutex);
        file->failed = false;
      } else {
        failed = write(job.service_id, job.text);
      }
      // Called with no lock of this class held; what the handler throws is swallowed, as it would
      // otherwise leave the thread's function and end the program.
      if (failed && handler) {
        try {
          handler(job.service_id, *failed);
        } catch (...) {
        }
      }
    }
    lock.lock();
    written_ += batch.size();
    queue_changed_.notify_all();
  }
}

// Hands out shared ownership, so a File stays valid for its user after mutex_ is released, even if
// it leaves the map.
std::shared_ptr<LogFiles::File> LogFiles::file_of(const std::string& service_id) {
  std::lock_guard guard(mutex_);
  auto& file = files_[service_id];
  if (!file) file = std::make_shared<File>();
  return file;
}

std::optional<std::string> LogFiles::write(const std::string& service_id, const std::string& text) {
  const auto file = file_of(service_id);
  std::lock_guard guard(file->mutex);
  // After one failure the service's text is dropped without a further report until begin_run or
  // remove clears the flag.
  if (file->failed) return std::nullopt;
  const fs::path current = *dir_ / (service_id + ".log");
  const auto failure = [&](int error) -> std::optional<std::string> {
    file->failed = true;
    file->fd.reset();
    return os_error_text(error);
  };
  const auto open_current = [&]() -> bool {
    file->fd.reset(::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!file->fd) return false;
    struct stat st {};
    file->size = ::fstat(file->fd.get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return true;
  };
  if (!file->fd) {
    std::error_code ec;
    fs::create_directories(*dir_, ec);
    if (ec) return failure(ec.value());
    if (!open_current()) return failure(errno);
  }
  // A batch goes whole into one file; past the cap, the file moves aside first.
  if (file->size > 0 && file->size + text.size() > rotate_at_) {
    // With a cap of 100, a size of 90 and 20 bytes of text, the file is renamed first, replacing
    // any earlier ".1.log". An empty file is not rotated, so a text larger than the cap still gets
    // written.
    file->fd.reset();
    if (::rename(current.c_str(), (*dir_ / (service_id + ".1.log")).c_str()) != 0) return failure(errno);
    if (!open_current()) return failure(errno);
  }
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(file->fd.get(), at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failure(n < 0 ? errno : ENOSPC);
    at += n;
    left -= static_cast<size_t>(n);
    file->size += static_cast<uint64_t>(n);
  }
  return std::nullopt;
}

void LogFiles::append(const std::string& service_id, std::string_view stream, std::string_view timestamp,
                      std::span<const std::string> lines) {
  if (lines.empty() || !dir_) return;
  // The lines of one read share their time and stream: one lead for all of them. They go out
  // as one buffer: a piece per line costs the kernel more than copying them here does.
  std::string lead;
  lead.append(timestamp).append(1, ' ').append(file_stream(stream)).append(1, ' ');
  size_t bytes = 0;
  for (const auto& line : lines) bytes += lead.size() + line.size() + 1;
  std::string text(bytes, '\0');
  char* at = text.data();
  for (const auto& line : lines) {
    at = std::copy(lead.begin(), lead.end(), at);
    at = std::copy(line.begin(), line.end(), at);
    *at++ = '\n';
  }
  give(Job{service_id, std::move(text), lines.size()});
}

void LogFiles::append_run(const std::string& service_id, std::string_view timestamp, std::string_view text) {
  give(Job{service_id, log_file_line(timestamp, "run", text)});
}

void LogFiles::begin_run(const std::string& service_id) { give(Job{service_id, {}}); }

// Collects lines newest first, from the current file and then the rotated one, and turns them
// round at the end. `before` is the cursor from an earlier page; without it the page ends at the
// newest line.
LogHistoryPage LogFiles::history(const std::string& service_id, const std::optional<std::string>& before, size_t limit) {
  LogHistoryPage page;
  if (!dir_ || !usable_id(service_id) || limit == 0) return page;
  flush();
  std::optional<FileLines> newer, older;
  {
    // Both opened while no rotation can come between them.
    const auto file = file_of(service_id);
    std::lock_guard guard(file->mutex);
    newer = open_for_reading(*dir_ / (service_id + ".log"));
    older = open_for_reading(*dir_ / (service_id + ".1.log"));
  }
  FileLines* const newest = newer ? &*newer : nullptr;
  FileLines* const oldest = older ? &*older : nullptr;
  // Where the page ends: a file and the offset its lines end at.
  FileLines* from = newest ? newest : oldest;
  if (!from) return page;
  uint64_t end = from->size;
  if (before) {
    const auto cursor = parse_cursor(*before);
    if (!cursor) return page;
    if (newest && cursor->names(*newest)) from = newest;
    else if (oldest && cursor->names(*oldest)) from = oldest;
    else return page;  // the file it points into is gone
    end = std::min(cursor->offset, from->size);
  }

  std::vector<LogPayload> newest_first;
  uint64_t oldest_at = end;
  const auto take = [&](std::string_view line, uint64_t at) {
    newest_first.push_back(parse_log_file_line(service_id, line));
    oldest_at = at;
    return newest_first.size() < limit;
  };
  for (;;) {
    (void)lines_backwards(from->fd.get(), end, 0, take);
    const bool in_newest = from == newest;
    if (newest_first.size() >= limit) {
      // A full page needs a cursor only if something older remains: inside this file or, when the
      // page ended exactly at its start, in the rotated file from its end.
      if (oldest_at > 0) page.before = cursor_at(*from, oldest_at);
      else if (in_newest && oldest && oldest->size > 0) page.before = cursor_at(*oldest, oldest->size);
      break;
    }
    if (!in_newest || !oldest) break;
    from = oldest;
    end = oldest->size;
  }
  page.lines.assign(std::make_move_iterator(newest_first.rbegin()), std::make_move_iterator(newest_first.rend()));
  return page;
}

std::optional<std::string> LogFiles::last_run_line(const std::string& service_id) {
  if (!dir_ || !usable_id(service_id)) return std::nullopt;
  flush();
  std::optional<std::string> found;
  uint64_t budget = kRunLineSearch;
  for (const char* name : {".log", ".1.log"}) {
    auto file = open_for_reading(*dir_ / (service_id + name));
    if (!file) continue;
    // The budget is shared by both files: if the current one takes 1 MiB of the 4, at most the
    // last 3 MiB of the rotated one are searched.
    const uint64_t floor = file->size > budget ? file->size - budget : 0;
    (void)lines_backwards(file->fd.get(), file->size, floor, [&](std::string_view line, uint64_t) {
      LogPayload parsed = parse_log_file_line(service_id, line);
      if (parsed.stream == "run") found = std::move(parsed.line);
      return !found;
    });
    if (found) break;
    budget -= file->size - floor;
    if (budget == 0) break;
  }
  return found;
}

void LogFiles::remove(const std::string& service_id) {
  if (!dir_ || !usable_id(service_id)) return;
  // Queued lines must be written first; coming after the deletion, they would create the file
  // again.
  flush();
  const auto file = file_of(service_id);
  std::lock_guard guard(file->mutex);
  file->fd.reset();
  file->size = 0;
  file->failed = false;
  std::error_code ec;
  fs::remove(*dir_ / (service_id + ".log"), ec);
  fs::remove(*dir_ / (service_id + ".1.log"), ec);
}

void LogFiles::remove_all_but(const std::unordered_set<std::string>& kept) {
  if (!dir_) return;
  std::error_code ec;
  std::vector<std::string> gone;
  for (fs::directory_iterator it(*dir_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.ends_with(".log")) continue;
    // "web.log" and "web.1.log" both come down to "web", so an id can be listed twice; removing it
    // again does no harm.
    name.resize(name.size() - 4);
    if (name.ends_with(".1")) name.resize(name.size() - 2);
    if (usable_id(name) && !kept.contains(name)) gone.push_back(std::move(name));
  }
  // Done before mutex_ is taken, because remove takes it itself through file_of and a std::mutex
  // cannot be locked twice by one thread.
  for (const auto& id : gone) remove(id);
  std::lock_guard guard(mutex_);
  // An entry still held elsewhere stays, or a later file_of would make a second File with its own
  // mutex for the same path.
  std::erase_if(files_, [&](const auto& entry) { return !kept.contains(entry.first) && entry.second.use_count() == 1; });
}

Expected<fs::path> log_files_dir(const std::optional<std::string>& xdg_state_home, const std::optional<fs::path>& home) {
  if (xdg_state_home && xdg_state_home->starts_with('/')) return fs::path(*xdg_state_home) / kFolderName / "logs";
  if (home) return *home / ".local/state" / kFolderName / "logs";
  return fail("could not resolve user state dir");
}

}  // namespace corvel
