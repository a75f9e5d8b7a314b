// The service log files on their own: the line form, rotation, and reading them back a page at
// a time, also across a rotation that happens between two pages.
#include "state/log_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "test_support.hpp"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::file_text;

// Keeps only the text of each payload, so a test can compare a page with a plain list of strings
// while stream and timestamp stay out of it.
std::vector<std::string> texts(const std::vector<LogPayload>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.line);
  return out;
}

std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back("line " + std::to_string(i));
  return out;
}

TEST(LogFileLines, ReadBackAsTheyWereWritten) {
  const struct {
    std::string stream, text;
  } cases[] = {
      {"stdout", "plain"},
      {"stderr", "\x1b[31mred\x1b[0m kept as printed"},
      {"run", "run ended: exited with code 1"},
      {"stdout", ""},
      {"stdout", "  spaces  around  "},
  };
  for (const auto& c : cases) {
    const std::string written = log_file_line("2026-12-18T08:00:00.123+00:00", c.stream, c.text);
    ASSERT_TRUE(written.ends_with('\n'));
    // The newline ends the line in the file and is no part of what the parser takes, so it is cut
    // off before reading back.
    const std::string line = written.substr(0, written.size() - 1);
    // The payload's fields are given in the order service, text, stream, timestamp. The text must
    // come back exactly, with its escape codes, its outer spaces, or empty.
    EXPECT_EQ(parse_log_file_line("s", line), (LogPayload{"s", c.text, c.stream, "2026-12-18T08:00:00.123+00:00"}))
        << line;
  }
  // The file holds a short form of the stream name, "out" for "stdout" and "err" for "stderr",
  // which reading turns back into the long one.
  EXPECT_EQ(log_file_line("T", "stdout", "x"), "T out x\n");
  EXPECT_EQ(log_file_line("T", "stderr", "x"), "T err x\n");
  // A line not in the form (cut short by a crash, written by hand) is still output.
  EXPECT_EQ(parse_log_file_line("s", "no form here"), (LogPayload{"s", "no form here", "stdout", ""}));
  // The second word is none of the known stream names, so the whole line, "T" included, becomes
  // the text and the timestamp stays empty.
  EXPECT_EQ(parse_log_file_line("s", "T what x"), (LogPayload{"s", "T what x", "stdout", ""}));
}

// Goes both ways between a state and its text. The status itself is not in the text and has to
// follow from the ending: code 1 or a signal gives Crashed, code 0 or a plain "stopped" gives
// Stopped.
TEST(LogFileLines, RunEndsTellTheFinalStateTheyWereWrittenFrom) {
  ServiceState crashed{.service_id = "s", .status = ServiceStatus::Crashed};
  crashed.exit_code = 1;
  ServiceState signalled{.service_id = "s", .status = ServiceStatus::Crashed};
  signalled.signal = "SIGSEGV";
  ServiceState finished{.service_id = "s", .status = ServiceStatus::Stopped};
  finished.exit_code = 0;
  const ServiceState stopped{.service_id = "s", .status = ServiceStatus::Stopped};
  const struct {
    ServiceState state;
    std::string text;
  } cases[] = {
      {crashed, "exited with code 1"},
      {signalled, "ended by SIGSEGV"},
      {finished, "exited with code 0"},
      {stopped, "stopped"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_end_text(c.state), c.text);
    EXPECT_EQ(state_of_run_line("s", "run ended: " + c.text), c.state) << c.text;
  }
  // Lines that tell of no end, and ends that break off or do not parse: no ending at all, a code
  // that is not a number, and "SIG" with no signal name after it.
  for (const char* tells_nothing : {"run started: npm run dev", "run not started: port 3000 is taken", "run ended: ",
                                    "run ended: exited with code x", "run ended: ended by SIG"})
    EXPECT_EQ(state_of_run_line("s", tells_nothing), std::nullopt) << tells_nothing;
}

class LogFilesAt : public ::testing::Test {
 protected:
  TempDir home;
  // Must stay below `home`, since members are initialized in the order they are declared and this
  // one reads home.path(). The folder is not created here, so the tests also rely on LogFiles to
  // make it.
  fs::path dir = home.path() / "logs";
};

TEST_F(LogFilesAt, ARunIsWrittenInOrderAndRotatedPastTheCap) {
  LogFiles files(dir, 200);
  files.append_run("svc", "T", "run started: echo");
  files.append("svc", "stdout", "T", numbered(1, 2));
  files.append("svc", "stderr", "U", std::vector<std::string>{"oops"});
  files.flush();
  // These four lines take 24 + 13 + 13 + 11 = 61 bytes. Each round of ten lines below takes 131,
  // so the first still fits (192 of 200) and the second and third each rotate, the last one
  // replacing an existing svc.1.log.
  EXPECT_EQ(file_text(dir / "svc.log"), "T run run started: echo\nT out line 1\nT out line 2\nU err oops\n");
  // Past the cap the whole file moves aside, replacing the one moved aside before.
  for (int round = 0; round < 3; ++round) files.append("svc", "stdout", "T", numbered(1, 10));
  files.flush();
  const auto current = fs::file_size(dir / "svc.log");
  const auto older = fs::file_size(dir / "svc.1.log");
  EXPECT_LE(current, 200u);
  EXPECT_LE(older, 200u);
  EXPECT_TRUE(file_text(dir / "svc.log").ends_with("T out line 10\n"));
  EXPECT_FALSE(fs::exists(dir / "svc.2.log"));
}

TEST_F(LogFilesAt, PagesGoBackThroughTheRotatedFileAndEndWithNoCursor) {
  LogFiles files(dir, 300);
  std::vector<std::string> all;
  for (int i = 1; i <= 60; ++i) {
    all.push_back("line " + std::to_string(i));
    files.append("svc", "stdout", "T", std::vector<std::string>{all.back()});
  }
  files.flush();
  ASSERT_TRUE(fs::exists(dir / "svc.1.log"));
  std::vector<std::string> read;
  std::optional<std::string> before;
  int pages = 0;
  do {
    const auto page = files.history("svc", before, 7);
    ASSERT_FALSE(page.lines.empty());
    ASSERT_LE(page.lines.size(), 7u);
    auto got = texts(page.lines);
    // Pages run from the newest back, but each is oldest first within itself, so a whole page goes
    // in front of what was read before.
    read.insert(read.begin(), got.begin(), got.end());
    // The bound on the loop turns a cursor that never runs out into a failed comparison instead of
    // a test that hangs.
    before = page.before;
  } while (before && ++pages < 100);
  // What the two files still hold: the newest lines, gapless, oldest first.
  ASSERT_FALSE(read.empty());
  const std::vector<std::string> kept(all.end() - static_cast<long>(read.size()), all.end());
  EXPECT_EQ(read, kept);
  EXPECT_GT(read.size(), 20u) << "the rotated file was not read";
}

TEST_F(LogFilesAt, ACursorStaysGoodAcrossARotationAndIsEmptyOnceItsFileIsGone) {
  LogFiles files(dir, 150);
  // Each file begins at a moment of its own.
  int moment = 0;
  // Counting from 10 keeps the seconds at two digits, so every timestamp has the same length and
  // later ones also sort later.
  const auto at = [&] { return "2026-12-18T08:00:" + std::to_string(10 + moment++) + "+00:00"; };
  // At 37 bytes a line these eight come to 296, already past the cap of 150. One append is not
  // split over two files, so each append after this one causes a rotation.
  files.append("svc", "stdout", at(), numbered(1, 8));
  const auto first = files.history("svc", std::nullopt, 3);
  EXPECT_EQ(texts(first.lines), numbered(6, 8));
  ASSERT_TRUE(first.before);
  // The file the cursor points into is moved aside by new lines: the next page still follows.
  files.append("svc", "stdout", at(), numbered(9, 20));
  // Needed because the next check looks at the disk directly; history() waits for the writer by
  // itself.
  files.flush();
  ASSERT_TRUE(fs::exists(dir / "svc.1.log"));
  const auto second = files.history("svc", first.before, 3);
  EXPECT_EQ(texts(second.lines), numbered(3, 5));
  // Moved aside twice: the lines it pointed at are gone, and so is the page.
  for (int i = 0; i < 4; ++i) files.append("svc", "stdout", at(), numbered(21, 30));
  const auto gone = files.history("svc", second.before, 3);
  EXPECT_TRUE(gone.lines.empty());
  EXPECT_EQ(gone.before, std::nullopt);
  // Malformed cursors, with parts missing, a negative number or letters in place of digits, must
  // give an empty page rather than throw or fall back to the newest lines.
  for (const char* nonsense : {"", "x", "1:", ":1", "1:2", "-1:4:T", "1:x:T"}) {
    const auto page = files.history("svc", std::string(nonsense), 3);
    EXPECT_TRUE(page.lines.empty()) << nonsense;
  }
}

TEST_F(LogFilesAt, UnknownServicesAndIdsThatWouldLeaveTheFolderHaveNoFiles) {
  LogFiles files(dir);
  EXPECT_TRUE(files.history("nobody", std::nullopt, 10).lines.empty());
  for (const char* id : {"../escape", "a/b", "", ".."}) {
    files.append(id, "stdout", "T", std::vector<std::string>{"x"});
    EXPECT_TRUE(files.history(id, std::nullopt, 10).lines.empty());
  }
  // Where "../escape" and "a/b" would have landed if the id were simply joined to the folder.
  EXPECT_FALSE(fs::exists(home.path() / "escape.log"));
  EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST_F(LogFilesAt, TheLastRunLineIsFoundBehindTheOutputAndInTheRotatedFile) {
  LogFiles files(dir, 400);
  EXPECT_EQ(files.last_run_line("svc"), std::nullopt);
  files.append_run("svc", "T", "run started: x");
  files.append_run("svc", "T", "run ended: exited with code 3");
  EXPECT_EQ(files.last_run_line("svc"), "run ended: exited with code 3");
  files.append_run("svc", "T", "run started: y");
  // The 78 bytes of run lines and these 551 together pass 400, so the run lines move to svc.1.log
  // and the current file holds output alone.
  files.append("svc", "stdout", "T", numbered(1, 40));
  files.flush();
  ASSERT_TRUE(fs::exists(dir / "svc.1.log"));
  EXPECT_EQ(files.last_run_line("svc"), "run started: y");
}

TEST_F(LogFilesAt, AFailedWriteIsSaidOnceAndTriedAgainAtTheNextRun) {
  fs::create_directories(dir);
  // A full disk, as the device that is always full.
  fs::create_symlink("/dev/full", dir / "svc.log");
  LogFiles files(dir);
  std::vector<std::string> said;
  std::mutex said_lock;
  files.on_failure([&](const std::string& id, const std::string& text) {
    std::lock_guard guard(said_lock);
    said.push_back(id + ": " + text);
  });
  // Flushes first, because the handler runs on the writing thread and may not have been called
  // yet. The lock is taken only afterwards: held during the flush, it would block the handler, and
  // the flush would wait for ever.
  const auto told = [&] {
    files.flush();
    std::lock_guard guard(said_lock);
    return said;
  };
  files.append("svc", "stdout", "T", std::vector<std::string>{"a"});
  files.append("svc", "stdout", "T", std::vector<std::string>{"b"});
  EXPECT_EQ(told(), std::vector<std::string>{"svc: No space left on device (os error 28)"}) << "said once for the run";
  // With the full device gone a write would now succeed, so the missing file after "c" shows that
  // the line was skipped, not that it failed again.
  fs::remove(dir / "svc.log");
  files.append("svc", "stdout", "T", std::vector<std::string>{"c"});
  files.flush();
  EXPECT_FALSE(fs::exists(dir / "svc.log")) << "tried again before the next run";
  files.begin_run("svc");
  files.append("svc", "stdout", "T", std::vector<std::string>{"d"});
  files.flush();
  EXPECT_EQ(file_text(dir / "svc.log"), "T out d\n");
  // Neither skipping "c" nor writing "d" called the handler again.
  EXPECT_EQ(told().size(), 1u);
  // A file where the folder should be.
  std::ofstream(home.path() / "taken") << "x";
  LogFiles blocked(home.path() / "taken");
  blocked.on_failure([&](const std::string& id, const std::string& text) {
    std::lock_guard guard(said_lock);
    said.push_back(id + ": " + text);
  });
  blocked.append_run("other", "T", "run started: x");
  // told() flushes `files` only, so this second instance needs its own flush before its failure
  // can be read.
  blocked.flush();
  EXPECT_EQ(told().back(), "other: Not a directory (os error 20)");
}

TEST_F(LogFilesAt, OutputTheDiskCannotTakeIsLeftOutAndCountedButRunLinesNeverAre) {
  // No room at all for output waiting to be written.
  LogFiles files(dir, kLogFileRotateAt, 0);
  // Three lines of stdout and two of stderr go into one count for the service, which is written as
  // a line just ahead of the next run line: 3 + 2 = 5.
  files.append("svc", "stdout", "T", numbered(1, 3));
  files.append("svc", "stderr", "T", numbered(4, 5));
  files.append_run("svc", "U", "run ended: exited with code 1");
  files.append("svc", "stdout", "T", numbered(6, 6));
  files.append_run("svc", "V", "run started: again");
  files.flush();
  const auto page = files.history("svc", std::nullopt, 10);
  ASSERT_EQ(page.lines.size(), 4u);
  EXPECT_EQ(page.lines[0].line, "5 lines not written to this file: the disk fell behind");
  EXPECT_EQ(page.lines[0].stream, "run");
  EXPECT_EQ(page.lines[1].line, "run ended: exited with code 1");
  EXPECT_EQ(page.lines[2].line, "1 line not written to this file: the disk fell behind");
  EXPECT_EQ(page.lines[3].line, "run started: again");
}

TEST_F(LogFilesAt, RemovingDeletesBothFilesAndOnlyTheFilesOfServicesNotKept) {
  // Twelve lines take 159 bytes, more than the cap of 100, so the second round rotates and each
  // service has both files.
  LogFiles files(dir, 100);
  for (const char* id : {"a", "b", "c"})
    for (int round = 0; round < 2; ++round) files.append(id, "stdout", "T", numbered(1, 12));
  files.flush();
  ASSERT_TRUE(fs::exists(dir / "a.1.log"));
  std::ofstream(dir / "notes.txt") << "not ours";
  files.remove("a");
  // Checked with no flush in between: the files have to be gone by the time remove() returns.
  EXPECT_FALSE(fs::exists(dir / "a.log"));
  EXPECT_FALSE(fs::exists(dir / "a.1.log"));
  files.flush();
  files.remove_all_but({"b"});
  EXPECT_TRUE(fs::exists(dir / "b.log"));
  EXPECT_FALSE(fs::exists(dir / "c.log"));
  EXPECT_FALSE(fs::exists(dir / "c.1.log"));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  // A removed service's next line begins a new file.
  files.append("a", "stdout", "T", std::vector<std::string>{"again"});
  files.flush();
  EXPECT_EQ(file_text(dir / "a.log"), "T out again\n");
}

// A relative state folder is ignored as if it were unset, and with no home folder either the
// result is an error rather than a path.
TEST(LogFilesDir, StateHomeWhenAbsoluteElseTheHomeFolder) {
  EXPECT_EQ(log_files_dir(std::string("/state"), fs::path("/home/u")).value(), fs::path("/state/Corvel/logs"));
  EXPECT_EQ(log_files_dir(std::string("relative"), fs::path("/home/u")).value(),
            fs::path("/home/u/.local/state/Corvel/logs"));
  EXPECT_EQ(log_files_dir(std::nullopt, fs::path("/home/u")).value(), fs::path("/home/u/.local/state/Corvel/logs"));
  EXPECT_FALSE(log_files_dir(std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace corvel
