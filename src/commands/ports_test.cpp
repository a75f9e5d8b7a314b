/*
 * Tests the port listing and the kill command at three levels: the lsof parser on fixed text, both
 * commands against a real forked listener, and both against shell scripts that stand in for lsof
 * and kill. The scripts work because the core finds its programs through the PATH it is given,
 * which `searching` points at a temporary folder. The real-listener tests need lsof and kill on
 * the machine, and rely on Listener to reap its child.
 */
#include "commands/ports.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/utf8.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace corvel {
namespace {

using testing::CoreFixture;
using testing::CoreSetup;
using testing::TempDir;

/// A core that looks for the programs it runs in the folder only.
CoreSetup searching(const TempDir& bin) {
  CoreSetup setup;
  setup.env["PATH"] = bin.path().string();
  // Only in the environment the core starts with, never in this test process's own.
  setup.env["CORVEL_START_MARK"] = "from the start";
  return setup;
}

const std::string kHeader = "COMMAND     PID USER   FD   TYPE DEVICE SIZE/OFF NODE NAME\n";

// One socket line as lsof prints it with -P -n; the name is field 9, the state field 10.
std::string socket_line(const std::string& command, const std::string& pid, const std::string& name,
                        const std::string& end = "\n") {
  // The command must hold no white space, or the later fields would shift and the name would no
  // longer be the ninth.
  return command + "  " + pid + " dev   23u  IPv4 123456      0t0  TCP " + name + " (LISTEN)" + end;
}

// `expected` is compared as a whole list, so the order of the records is tested along with their
// contents.
struct ParseCase {
  const char* name;
  std::string output;
  std::vector<PortInfo> expected;
};

TEST(PortListing, ParsesLsofTable) {
  const std::vector<ParseCase> cases = {
      {"empty output", "", {}},
      {"header only", kHeader, {}},
      {"first line dropped even when it is data",
       socket_line("nginx", "10", "*:80") + socket_line("node", "11", "*:3000"),
       {{3000, 11, "node", "*"}}},
      {"same pid and port over IPv4 and IPv6 is listed once, first address kept",
       kHeader + socket_line("postgres", "500", "127.0.0.1:5432") + socket_line("postgres", "500", "[::1]:5432"),
       {{5432, 500, "postgres", "127.0.0.1"}}},
      {"two processes on one port both listed in lsof's order",
       kHeader + socket_line("node", "20", "*:3000") + socket_line("node", "10", "*:3000"),
       {{3000, 20, "node", "*"}, {3000, 10, "node", "*"}}},
      {"numeric port order",
       kHeader + socket_line("a", "1", "*:443") + socket_line("b", "2", "*:80") + socket_line("c", "3", "*:3000") +
           socket_line("d", "4", "*:8080"),
       {{80, 2, "b", "*"}, {443, 1, "a", "*"}, {3000, 3, "c", "*"}, {8080, 4, "d", "*"}}},
      {"duplicate dropped before sorting keeps the first printed",
       kHeader + socket_line("x", "1", "10.0.0.1:8080") + socket_line("y", "2", "*:80") +
           socket_line("x", "1", "*:8080"),
       {{80, 2, "y", "*"}, {8080, 1, "x", "10.0.0.1"}}},
      {"bracketed IPv6 keeps its brackets", kHeader + socket_line("vite", "77", "[::1]:5173"),
       {{5173, 77, "vite", "[::1]"}}},
      {"address split at the last colon", kHeader + socket_line("srv", "5", "[fe80::1%eth0]:22"),
       {{22, 5, "srv", "[fe80::1%eth0]"}}},
      {"bad pids skipped, plus sign accepted",
       kHeader + socket_line("a", "12a", "*:1") + socket_line("b", "-5", "*:2") + socket_line("c", "+7", "*:3") +
           socket_line("d", "4294967296", "*:4") + socket_line("e", "+", "*:5") + socket_line("f", "4294967295", "*:6"),
       {{3, 7, "c", "*"}, {6, 4294967295u, "f", "*"}}},
      {"name without colon skipped", kHeader + socket_line("a", "1", "localhost") + socket_line("b", "2", "*:9"),
       {{9, 2, "b", "*"}}},
      {"ports outside u16 or empty skipped",
       kHeader + socket_line("a", "1", "*:65536") + socket_line("b", "2", "*:") + socket_line("c", "3", "*:-1") +
           socket_line("d", "4", "*:65535") + socket_line("e", "5", "*:0"),
       {{0, 5, "e", "*"}, {65535, 4, "d", "*"}}},
      {"CR LF line ends",
       "COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\r\n" + socket_line("a", "1", "*:81", "\r\n") +
           "b 2 dev 3u IPv4 1 0t0 TCP 127.0.0.1:82\r\n",
       {{81, 1, "a", "*"}, {82, 2, "b", "127.0.0.1"}}},
      {"fewer than nine fields skipped, extra fields ignored",
       kHeader + "a 1 dev 3u IPv4 1 0t0 *:80\n" + "b 2 dev 3u IPv4 1 0t0 TCP *:81 (LISTEN) extra\n",
       {{81, 2, "b", "*"}}},
      {"runs of mixed white space, last line without LF",
       kHeader + "  a\t\t 1   dev 3u IPv4 1 0t0 TCP  *:90   \n" + "b 2 dev 3u IPv4 1 0t0 TCP *:91",
       {{90, 1, "a", "*"}, {91, 2, "b", "*"}}},
      {"invalid UTF-8 replaced", kHeader + socket_line("n\xff" "de", "3", "*:99"), {{99, 3, "n\xEF\xBF\xBD" "de", "*"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_lsof_listing(c.output), c.expected);
  }
}

// A child process that holds a loopback TCP listener and waits for a signal. Forked, not
// threaded, so that killing it leaves the test process alone; reaped (killed first if needed)
// when dropped.
class Listener {
 public:
  // The socket is bound and listening before the fork, so the parent knows the port and a listing
  // made right after construction already finds it, with no need to wait for the child.
  Listener() {
    // Close-on-exec keeps programs started by other threads from inheriting the listener and
    // showing up as owners of the port.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    // Zeroed, so sin_port is 0 and the kernel picks a free port; getsockname then reads back which
    // one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("listen failed");
    port_ = ntohs(addr.sin_port);
    pid_ = ::fork();
    if (pid_ == 0) {
      // The test process has threads: only async-signal-safe calls from here on.
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::dup2(fd, 3);
      // Drop copies of the test's other descriptors (pipes of programs run meanwhile).
      ::syscall(SYS_close_range, 4u, ~0u, 0u);
      // An ignored SIGTERM would be inherited through fork. The default action makes the signal
      // end the child, which the kill test reads from the wait status.
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(SIGTERM, &dfl, nullptr);
      // The signal mask is inherited too; were SIGTERM blocked, the child would never end and
      // wait() would hang.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      // pause returns after a handled signal, so the loop keeps the child from running on into the
      // test's code.
      for (;;) ::pause();
    }
    ::close(fd);
    // The parent's copy is closed by now, so the child alone holds the port. Throwing from the
    // constructor also means the destructor does not run, so kill never gets pid -1, which stands
    // for every process it may signal.
    if (pid_ < 0) throw std::runtime_error("fork failed");
  }
  ~Listener() {
    // Once reaped, the pid may belong to another process, so it must not be signalled again.
    if (reaped_) return;
    ::kill(pid_, SIGKILL);
    wait();
  }
  pid_t pid() const { return pid_; }
  uint16_t port() const { return port_; }
  /// Reaps the child, waiting for it to end; answers its wait status.
  int wait() {
    int status = 0;
    // A signal caught by the test process can interrupt waitpid before the child has ended; only
    // that error is tried again.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  bool reaped_ = false;
};

// Writes both keys each time, since the command refuses arguments without `force`.
std::string kill_args(uint32_t pid, bool force) {
  return "{\"pid\":" + std::to_string(pid) + ",\"force\":" + (force ? "true" : "false") + "}";
}

// Gives an empty string when the process is gone. The listener is forked without an exec, so its
// name is the one it inherited from the test process.
std::string process_name(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

TEST(PortCommands, ListsARealListenerWithLsof) {
  CoreFixture core;
  Listener listener;
  const auto reply = core.call("list_listening_ports");
  // Searched for in the raw text, because key order and the pid's form as a plain number are no
  // longer visible once the reply is parsed.
  ASSERT_TRUE(reply.ok) << reply.text;
  // The page reads the pid as a JSON number, keys in record order.
  const std::string record = "{\"port\":" + std::to_string(listener.port()) + ",\"pid\":" +
                             std::to_string(listener.pid()) + ",\"command\":\"";
  EXPECT_NE(reply.text.find(record), std::string::npos) << reply.text;

  const Json ports = Json::parse(reply.text);
  ASSERT_TRUE(ports.is_array());
  int found = 0;
  for (size_t i = 0; i < ports.size(); ++i) {
    const Json& p = ports[i];
    // Equal neighbours are allowed, as several processes or addresses can share one port.
    if (i > 0) {
      EXPECT_LE(ports[i - 1]["port"].get<int>(), p["port"].get<int>());
    }
    // Other listeners of the machine are in the reply too, so only the record with this child's
    // pid and port is checked further.
    if (p["pid"] != listener.pid() || p["port"] != listener.port()) continue;
    ++found;
    EXPECT_EQ(p["address"], "127.0.0.1");
    // lsof may shorten the process name.
    const std::string command = p["command"].get<std::string>();
    EXPECT_FALSE(command.empty());
    EXPECT_TRUE(process_name(listener.pid()).starts_with(command)) << command;
  }
  EXPECT_EQ(found, 1) << reply.text;
}

TEST(PortCommands, KillsARealListenerWithTheChosenSignal) {
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "force" : "graceful");
    CoreFixture core;
    Listener listener;
    // A null value means that kill exited with 0, not that the process has ended; the wait below
    // establishes that.
    EXPECT_EQ(core.value("kill_port_process", kill_args(listener.pid(), force)), Json(nullptr));
    // Reaping matters for the second half as well: a process that has ended but is not yet reaped
    // still accepts signals, so the next kill would succeed instead of complaining.
    const int status = listener.wait();
    // Must stop the test here, because WTERMSIG means something only for a child ended by a
    // signal.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), force ? SIGKILL : SIGTERM);

    // Reaped, so the pid is gone: kill's own complaint comes back, trimmed.
    const std::string error = core.error("kill_port_process", kill_args(listener.pid(), force));
    EXPECT_NE(error.find(std::to_string(listener.pid())), std::string::npos) << error;
    EXPECT_NE(error.find("No such process"), std::string::npos) << error;
    EXPECT_FALSE(error.starts_with("kill exited")) << error;
    EXPECT_EQ(error, std::string(trim_unicode_space(error)));
  }
}

TEST(PortCommands, RefusesPidsThatAreNotOneProcess) {
  // A kill that would answer if it ran: the refusal must come first.
  TempDir bin;
  // The owner's execute bit is needed for the script to be started as a program.
  fs::permissions(bin.write("kill", "#!/bin/sh\nexit 0\n"), fs::perms::owner_all);
  CoreFixture core{searching(bin)};
  // As a signed 32-bit number 2147483648 wraps to -2147483648 and 4294967295 to -1, while 0 names
  // the caller's own process group.
  for (const uint32_t pid : {0u, 2147483648u, 4294967295u}) {
    for (const bool force : {false, true}) {
      EXPECT_EQ(core.error("kill_port_process", kill_args(pid, force)), "invalid pid " + std::to_string(pid));
    }
  }
  // INT32_MAX is the largest pid let through. Its success comes from the script, which shows that
  // the script does get run and that the refusals above were made before it.
  EXPECT_EQ(core.value("kill_port_process", kill_args(2147483647u, false)), Json(nullptr));
  EXPECT_EQ(core.error("kill_port_process", R"({"pid":5})"),
            "invalid args `force` for command `kill_port_process`: command kill_port_process missing required key force");
}

TEST(PortCommands, MissingProgramsReportTheOsError) {
  // An empty folder as the whole search path makes the start itself fail, so the error carries the
  // command's own prefix and not a message from the program.
  TempDir empty;
  CoreFixture core{searching(empty)};
  EXPECT_EQ(core.error("list_listening_ports"), "lsof failed: No such file or directory (os error 2)");
  EXPECT_EQ(core.error("kill_port_process", kill_args(4321, true)), "kill failed: No such file or directory (os error 2)");
}

// `script` is the body only; the test puts the #!/bin/sh line before it.
struct FakeKillCase {
  const char* name;
  const char* script;
  bool force;
  std::optional<std::string> error;  // nullopt: succeeds with null
};

TEST(PortCommands, KillOutcomesFromTheProgram) {
  // Scripts that echo to standard error and exit 1 use the error reply to show what they received:
  // "$#:$*" gives the argument count and the arguments, hence "2:-15 4321". The exit code appears
  // only when the trimmed error output is empty. `kill -KILL $$` reaches the shell's built-in
  // kill, not the script of that name in PATH, and leaves a wait status without an exit code,
  // hence None.
  const std::vector<FakeKillCase> cases = {
      {"graceful arguments", "echo \"$#:$*\" >&2; exit 1", false, "2:-15 4321"},
      {"forced arguments", "echo \"$#:$*\" >&2; exit 1", true, "2:-9 4321"},
      {"success ignores standard output", "echo killed; exit 0", false, std::nullopt},
      {"error output trimmed", "printf '\\n  kill: went wrong \\t\\n' >&2; echo out; exit 2", false, "kill: went wrong"},
      {"silent failure shows the exit code", "exit 1", false, "kill exited with status Some(1)"},
      {"white space only counts as silent", "printf ' \\n' >&2; exit 3", false, "kill exited with status Some(3)"},
      {"ended by a signal", "kill -KILL $$", false, "kill exited with status None"},
      // The environment the program started with, not whatever the process holds by now.
      {"the environment fixed at start", "echo \"mark=$CORVEL_START_MARK\" >&2; exit 1", false, "mark=from the start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the core so that it is destroyed after it, and the script stays in place as
    // long as the core may run it.
    TempDir bin;
    fs::permissions(bin.write("kill", std::string("#!/bin/sh\n") + c.script + "\n"), fs::perms::owner_all);
    CoreFixture core{searching(bin)};
    const auto reply = core.call("kill_port_process", kill_args(4321, c.force));
    if (c.error) {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.text, *c.error);
    } else {
      EXPECT_TRUE(reply.ok) << reply.text;
      // The raw text is compared, so a success must reply with the JSON null and nothing the
      // script printed.
      EXPECT_EQ(reply.text, "null");
    }
  }
}

TEST(PortCommands, LsofStatusAndErrorOutputAreIgnored) {
  // Both scripts exit 1 and write to standard error. The first prints no table and must give an
  // empty list, not an error; the second prints one row, which must still be read in full.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"echo 'lsof: WARNING: cannot stat' >&2; exit 1", Json::array()},
      {"printf 'COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\\nnode 42 u 3u IPv6 1 0t0 TCP [::1]:5173 "
       "(LISTEN)\\n'; echo noise >&2; exit 1",
       Json::parse(R"([{"port":5173,"pid":42,"command":"node","address":"[::1]"}])")},
  };
  for (const auto& [script, expected] : cases) {
    SCOPED_TRACE(script);
    TempDir bin;
    fs::permissions(bin.write("lsof", "#!/bin/sh\n" + script + "\n"), fs::perms::owner_all);
    CoreFixture core{searching(bin)};
    // `value` is used rather than `error`, so the call has to succeed despite the exit status.
    EXPECT_EQ(core.value("list_listening_ports"), expected);
  }
}

}  // namespace
}  // namespace corvel
