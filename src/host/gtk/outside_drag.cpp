#include "host/gtk/outside_drag.hpp"

#include <utility>

#include "support/json.hpp"

namespace corvel::desktop {

void OutsideDrag::forget_drag() {
  inside_ = have_paths_ = drop_pending_ = false;
  paths_.clear();
}

std::string OutsideDrag::paths_payload() const {
  std::string out = "{\"paths\":[";
  for (size_t i = 0; i < paths_.size(); ++i) {
    if (i > 0) out += ',';
    append_json_text(out, paths_[i]);
  }
  return out + "]}";
}

void OutsideDrag::keep(Step& step) {
  if (settle_pending_) {
    settle_pending_ = false;
    step.cancel_settle = true;
  }
}

OutsideDrag::Step OutsideDrag::motion() {
  Step step;
  keep(step);
  if (!inside_) {
    forget_drag();
    inside_ = true;
    // The paths arrive later, and then report the enter.
    step.ask_paths = true;
  } else if (have_paths_) {
    step.event = Event{"host-drag-over", "{}"};
  }
  return step;
}

OutsideDrag::Step OutsideDrag::paths(std::vector<std::string> paths) {
  Step step;
  // The answer for a drag that has left since it was asked for: nothing to enter any more.
  if (!inside_) return step;
  paths_ = std::move(paths);
  if (drop_pending_) {
    step.event = Event{"host-drop", paths_payload()};
    step.finish = true;
    forget_drag();
    return step;
  }
  if (!have_paths_) {
    have_paths_ = true;
    step.event = Event{"host-drag-enter", paths_payload()};
  }
  return step;
}

OutsideDrag::Step OutsideDrag::drop() {
  Step step;
  keep(step);
  if (have_paths_) {
    step.event = Event{"host-drop", paths_payload()};
    step.finish = true;
    forget_drag();
    return step;
  }
  // The paths never came during the motion: ask once more and report the drop on arrival.
  drop_pending_ = true;
  inside_ = true;
  step.ask_paths = true;
  return step;
}

OutsideDrag::Step OutsideDrag::leave() {
  Step step;
  if (!settle_pending_) {
    settle_pending_ = true;
    step.settle_later = true;
  }
  return step;
}

OutsideDrag::Step OutsideDrag::settle() {
  Step step;
  settle_pending_ = false;
  if (inside_ && !drop_pending_) {
    forget_drag();
    step.event = Event{"host-drag-leave", "{}"};
  }
  return step;
}

}  // namespace corvel::desktop
