/*
 * Makes and keeps the session token and decides which requests may reach the bridge. A kept token
 * is reused only if it has the exact form that new_session_token produces; otherwise a new one
 * replaces it on disk. The request checks are plain comparisons of raw header and target text, and
 * bridge_request_allowed joins them: token, path, Host and Origin must all pass.
 */
#include "host/web/web_access.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/os_error.hpp"
#include "support/unique_fd.hpp"

namespace corvel::web {

std::string new_session_token() {
  unsigned char bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    // The call may be interrupted or return fewer bytes than asked for, so the loop goes on from
    // what is already filled.
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes for the session token: " + os_error_text(errno));
    }
    filled += static_cast<size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    // The high half goes first: 0x2f becomes "2f".
    token += hex[b >> 4];
    token += hex[b & 0x0F];
  }
  return token;
}

namespace {

bool is_token(std::string_view text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

// A file that is missing, unreadable, empty or malformed is no error here; each falls through to
// writing a new token. Only a failure to write is reported.
Expected<std::string> kept_session_token(const std::filesystem::path& path, bool fresh) {
  if (!fresh) {
    // Never through a link: the folder is private, but a link would still lead outside it.
    UniqueFd in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // Room for 32 digits and a line ending. Longer content is cut at 64 bytes and still fails the
    // length check in is_token.
    char text[64];
    const ssize_t n = in ? ::read(in.get(), text, sizeof text) : -1;
    if (n > 0) {
      std::string_view kept(text, static_cast<size_t>(n));
      while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r')) kept.remove_suffix(1);
      if (is_token(kept)) return std::string(kept);
    }
  }
  std::string token = new_session_token();
  const std::filesystem::path temporary = path.string() + ".new";
  ::unlink(temporary.c_str());
  // The token goes to a new file beside the target, which is then renamed over it, so a reader of
  // the target finds the old token or the whole new one. O_EXCL insists that this call creates the
  // file.
  UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return fail("cannot keep the page token in " + path.string() + ": " + os_error_text(errno));
  const std::string line = token + "\n";
  if (::write(out.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
      ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail("cannot keep the page token in " + path.string() + ": " + os_error_text(error));
  }
  return token;
}

bool same_token(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  // Gathers the differing bits of every position, so it ends as zero only if all bytes match.
  unsigned char differences = 0;
  for (size_t i = 0; i < expected.size(); ++i)
    differences |= static_cast<unsigned char>(given[i] ^ expected[i]);
  // Keep the compiler from turning the loop into an early exit.
  volatile unsigned char result = differences;
  return result == 0;
}

// The port is required and the match is exact: "localhost" without a port is refused.
bool host_allowed(std::string_view host, uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

// A missing header passes, but a present one must match in scheme, name and port; the text "null"
// is refused.
bool origin_allowed(std::optional<std::string_view> origin, uint16_t port) {
  if (!origin) return true;
  const std::string suffix = ":" + std::to_string(port);
  return *origin == "http://127.0.0.1" + suffix || *origin == "http://localhost" + suffix;
}

// For "/events?a=1&token=ab#x" the query is "a=1&token=ab" and "token" yields "ab". The first
// match wins, nothing is percent-decoded, and a name without "=" gives an empty value rather than
// none. The result points into the target, which must outlive it.
std::optional<std::string_view> query_parameter(std::string_view target, std::string_view name) {
  const size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  if (const size_t hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return std::nullopt;
}

// With neither mark present the search gives npos, and substr then returns the whole target.
std::string_view target_path(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

bool bridge_request_allowed(std::string_view path, std::string_view target, std::string_view host,
                            std::optional<std::string_view> origin, uint16_t port, std::string_view token) {
  const auto given = query_parameter(target, "token");
  // An absent token is refused without a comparison.
  const bool token_ok = given && same_token(*given, token);
  return token_ok && target_path(target) == path && host_allowed(host, port) && origin_allowed(origin, port);
}

bool bridge_upgrade_allowed(std::string_view target, std::string_view host,
                            std::optional<std::string_view> origin, uint16_t port, std::string_view token) {
  return bridge_request_allowed("/bridge", target, host, origin, port, token);
}

}  // namespace corvel::web
