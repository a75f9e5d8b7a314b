/*
 * Checks the drag state machine by feeding it scripted signals and comparing what it asks for
 * after each one. A case lists its inputs beside the expected lines; run plays them on one
 * OutsideDrag, and describe turns each returned Step into text. A separate test looks at how the
 * paths are written as JSON.
 */
#include "host/gtk/outside_drag.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvel::desktop {
namespace {

// One toolkit signal of a script; paths counts only for the Paths kind and is empty in the others.
struct Input {
  enum Kind { Motion, Paths, Drop, Leave, Settle } kind;
  std::vector<std::string> paths;
};
const Input motion{Input::Motion, {}};
const Input drop{Input::Drop, {}};
const Input leave{Input::Leave, {}};
const Input settle{Input::Settle, {}};
Input paths(std::vector<std::string> list) { return Input{Input::Paths, std::move(list)}; }

/// One step as a line: what the page hears and what the window is asked to do, or "-".
std::string describe(const OutsideDrag::Step& step) {
  std::string out;
  // Joins the words with single spaces, in the fixed order of the lines below. A drop right after
  // a leave reads "cancel-settle host-drop {...} finish".
  auto add = [&out](const std::string& word) { out += (out.empty() ? "" : " ") + word; };
  if (step.cancel_settle) add("cancel-settle");
  if (step.event) add(step.event->name + " " + step.event->payload);
  if (step.ask_paths) add("ask-paths");
  if (step.finish) add("finish");
  if (step.settle_later) add("settle-later");
  return out.empty() ? "-" : out;
}

std::vector<std::string> run(const std::vector<Input>& inputs) {
  // A fresh drag for each script, so no state passes from one case to the next; within a script it
  // carries over from input to input.
  OutsideDrag drag;
  std::vector<std::string> lines;
  for (const Input& input : inputs) {
    switch (input.kind) {
      case Input::Motion: lines.push_back(describe(drag.motion())); break;
      case Input::Paths: lines.push_back(describe(drag.paths(input.paths))); break;
      case Input::Drop: lines.push_back(describe(drag.drop())); break;
      case Input::Leave: lines.push_back(describe(drag.leave())); break;
      case Input::Settle: lines.push_back(describe(drag.settle())); break;
    }
  }
  return lines;
}

struct Case {
  const char* name;
  std::vector<Input> inputs;
  std::vector<std::string> steps;  // one per input
};

TEST(OutsideDrag, TurnsToolkitSignalsIntoPageEvents) {
  const std::string ab = R"({"paths":["/a","/b"]})";
  // In the leave-before-drop case the leave only yields "settle-later". The drop then cancels that
  // settle and finishes the drag, so the settle fed in after it gives "-" and no host-drag-leave.
  // With a drop before the paths, leave and settle do not end the drag either, because the pending
  // drop keeps it inside until the list arrives.
  const Case cases[] = {
      {"enter once the paths are known, then over on each motion",
       {motion, motion, paths({"/a", "/b"}), motion, motion},
       {"ask-paths", "-", "host-drag-enter " + ab, "host-drag-over {}", "host-drag-over {}"}},
      {"paths asked again while inside replace the list without a second enter",
       {motion, paths({"/a"}), paths({"/a", "/b"}), drop},
       {"ask-paths", R"(host-drag-enter {"paths":["/a"]})", "-", "host-drop " + ab + " finish"}},
      {"the leave before a drop is no leave",
       {motion, paths({"/a", "/b"}), leave, drop, settle},
       {"ask-paths", "host-drag-enter " + ab, "settle-later", "cancel-settle host-drop " + ab + " finish", "-"}},
      {"a drop before the paths arrive asks again and reports the drop on arrival, without an enter",
       {motion, drop, leave, settle, paths({"/a", "/b"})},
       {"ask-paths", "ask-paths", "settle-later", "-", "host-drop " + ab + " finish"}},
      {"a drop straight away, without motion",
       {drop, paths({"/a", "/b"}), motion},
       {"ask-paths", "host-drop " + ab + " finish", "ask-paths"}},
      {"a leave that no drop follows, and the next drag starts afresh",
       {motion, paths({"/a"}), leave, settle, motion, paths({"/a", "/b"})},
       {"ask-paths", R"(host-drag-enter {"paths":["/a"]})", "settle-later", "host-drag-leave {}", "ask-paths",
        "host-drag-enter " + ab}},
      {"leaves in a row wait for one settle; a motion in between keeps the drag",
       {motion, paths({"/a"}), leave, leave, motion, leave, settle},
       {"ask-paths", R"(host-drag-enter {"paths":["/a"]})", "settle-later", "-", "cancel-settle host-drag-over {}",
        "settle-later", "host-drag-leave {}"}},
      {"paths that arrive after their drag has left enter nothing",
       {motion, leave, settle, paths({"/a"}), motion, paths({"/a"})},
       {"ask-paths", "settle-later", "host-drag-leave {}", "-", "ask-paths", R"(host-drag-enter {"paths":["/a"]})"}},
      {"a leave before the paths came is still a leave",
       {motion, leave, settle},
       {"ask-paths", "settle-later", "host-drag-leave {}"}},
      {"nothing to leave when no drag is inside",
       {leave, settle, motion, paths({"/a"}), drop, leave, settle},
       {"settle-later", "-", "ask-paths", R"(host-drag-enter {"paths":["/a"]})", R"(host-drop {"paths":["/a"]} finish)",
        "settle-later", "-"}},
      {"a drag without any file path",
       {motion, paths({}), drop},
       {"ask-paths", R"(host-drag-enter {"paths":[]})", R"(host-drop {"paths":[]} finish)"}},
  };
  // Comparing whole lists also fails a case whose inputs and expected lines differ in number; the
  // name tells which case it was.
  for (const Case& c : cases) EXPECT_EQ(run(c.inputs), c.steps) << c.name;
}

TEST(OutsideDrag, PathsAreJsonStringsEvenWhenNotUtf8) {
  OutsideDrag drag;
  // Without a motion first, paths() would take the list for a drag that has left and report
  // nothing.
  drag.motion();
  // Four kinds of text: quotes and a backslash to escape, a newline to escape, a lone byte e9 that
  // is not UTF-8 and turns into the replacement character ef bf bd, and valid UTF-8 that passes
  // unchanged.
  const auto step = drag.paths({"/tmp/say \"hi\"\\", "/tmp/two\nlines", "/tmp/caf\xe9", "/tmp/\xc3\xa9t\xc3\xa9"});
  ASSERT_TRUE(step.event.has_value());
  EXPECT_EQ(step.event->name, "host-drag-enter");
  EXPECT_EQ(step.event->payload,
            "{\"paths\":[\"/tmp/say \\\"hi\\\"\\\\\",\"/tmp/two\\nlines\",\"/tmp/caf\xef\xbf\xbd\",\"/tmp/\xc3\xa9t\xc3\xa9\"]}");
}

}  // namespace
}  // namespace corvel::desktop
