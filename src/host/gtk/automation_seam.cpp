/*
 * Keeps queues of prepared dialog answers and a log of the confirmations asked. `serve` fills the
 * queues from page calls and returns the log; the `*_asked` methods take one answer from the front
 * each time a dialog is due. An empty queue gives nullopt, which tells the caller that no answer
 * was prepared.
 */
#include "host/gtk/automation_seam.hpp"

#include "host/common/host_services.hpp"

namespace corvel::desktop {
namespace {

// The pointer leads into `args`, so it is valid only as long as the caller's `args` lives and is
// unchanged.
Expected<const Json*> answers_of(const std::string& name, const Json& args) {
  const auto found = args.find("answers");
  if (found == args.end() || !found->is_array())
    return fail("invalid args `answers` for command `" + name + "`: expected an array");
  return &*found;
}

}  // namespace

Expected<std::string> AutomationSeam::serve(const std::string& name, const Json& args) {
  // Reading the log does not clear it: a later call returns the earlier records again.
  if (name == "automation_confirms") return confirms_.dump();
  if (name == "automation_answer_confirms") {
    auto answers = answers_of(name, args);
    if (!answers) return fail(answers.error());
    // All answers are checked before the first is queued, so a refused call leaves the queue as it
    // was.
    for (const Json& answer : **answers) {
      if (!answer.is_boolean()) return fail("invalid args `answers` for command `" + name + "`: expected booleans");
    }
    for (const Json& answer : **answers) confirm_answers_.push_back(answer.get<bool>());
    return std::string("null");
  }
  if (name == "automation_answer_folders" || name == "automation_answer_saves") {
    auto answers = answers_of(name, args);
    if (!answers) return fail(answers.error());
    for (const Json& answer : **answers) {
      if (!answer.is_string() && !answer.is_null())
        return fail("invalid args `answers` for command `" + name + "`: expected paths or null");
    }
    auto& queue = name == "automation_answer_folders" ? folder_answers_ : save_answers_;
    for (const Json& answer : **answers) {
      // A null is queued as an empty optional, so a cancel takes its turn like a path.
      queue.push_back(answer.is_null() ? std::nullopt : std::optional(answer.get<std::string>()));
    }
    return std::string("null");
  }
  return fail(host::host_service_refusal(name));
}

std::optional<bool> AutomationSeam::confirm_asked(const Confirm& confirm) {
  OrderedJson record = OrderedJson::object();
  record["title"] = confirm.title;
  record["message"] = confirm.message;
  record["okLabel"] = confirm.ok_label;
  record["cancelLabel"] = confirm.cancel_label;
  // The record is made before the queue is looked at, so questions without a prepared answer are
  // logged too.
  confirms_.push_back(std::move(record));
  if (confirm_answers_.empty()) return std::nullopt;
  const bool answer = confirm_answers_.front();
  confirm_answers_.pop_front();
  return answer;
}

namespace {

// The outer optional says whether an answer was queued, the inner one whether it is a path. A
// queued cancel therefore returns an outer optional that holds an empty one.
std::optional<std::optional<std::string>> take_front(std::deque<std::optional<std::string>>& queue) {
  if (queue.empty()) return std::nullopt;
  auto answer = std::move(queue.front());
  queue.pop_front();
  return answer;
}

}  // namespace

std::optional<std::optional<std::string>> AutomationSeam::folder_asked() { return take_front(folder_answers_); }

std::optional<std::optional<std::string>> AutomationSeam::save_asked() { return take_front(save_answers_); }

}  // namespace corvel::desktop
