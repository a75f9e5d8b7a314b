#pragma once
#include <array>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "host/gtk/host_requests.hpp"
#include "support/json.hpp"
#include "support/expected.hpp"

namespace corvel::desktop {

/// What end-to-end tests use to answer the window's native dialogs without clicking pixels.
/// Only a window started with `--automation` (under WebKitWebDriver) offers it:
///   automation_answer_confirms {answers: [bool…]}   the next confirmations' answers, in order
///   automation_answer_folders  {answers: [path|null…]}  the next folder pickers' answers
///   automation_answer_saves    {answers: [path|null…]}  the next save dialogs' answers
///   automation_confirms {}  every confirmation asked so far, as {title, message, okLabel, cancelLabel}
class AutomationSeam {
 public:
  /// The names of its calls.
  static constexpr std::array<std::string_view, 4> kCalls = {"automation_answer_confirms", "automation_answer_folders",
                                                             "automation_answer_saves", "automation_confirms"};

  /// The reply (JSON text) to an automation call, or the error the page receives.
  Expected<std::string> serve(const std::string& name, const Json& args);

  /// Notes a confirmation and takes the answer queued for it, if any.
  std::optional<bool> confirm_asked(const Confirm& confirm);
  /// The queued answer for the next folder picker: a path, null for a cancel, nothing if none.
  std::optional<std::optional<std::string>> folder_asked();
  /// The queued answer for the next save dialog: a path, null for a cancel, nothing if none.
  std::optional<std::optional<std::string>> save_asked();

 private:
  std::deque<bool> confirm_answers_;
  std::deque<std::optional<std::string>> folder_answers_;
  std::deque<std::optional<std::string>> save_answers_;
  OrderedJson confirms_ = OrderedJson::array();
};

}  // namespace corvel::desktop
