#pragma once
#include <optional>
#include <string>
#include <vector>

namespace corvel::desktop {

/// A drag of files from another program over the window, as the page hears of it:
///   host-drag-enter {"paths":[…]}  once the dragged paths are known
///   host-drag-over {}              on every later motion
///   host-drop {"paths":[…]}        on the drop (also when the paths only arrive with it)
///   host-drag-leave {}             when it leaves without a drop
/// The toolkit's drag signals come in as calls; what the window has to do in return comes back
/// as a Step. The toolkit sends a leave right before every drop, so a leave only counts once
/// the main loop has finished the signals in flight: the window then calls settle().
class OutsideDrag {
 public:
  struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
  };

  struct Step {
    std::optional<Event> event;  // for the page
    bool ask_paths = false;      // request the drag's uri list; it comes back through paths()
    bool finish = false;         // the drop is taken: tell the source it succeeded
    bool settle_later = false;   // call settle() from the main loop when it is next idle
    bool cancel_settle = false;  // the settle asked for earlier is not wanted any more
  };

  Step motion();
  Step paths(std::vector<std::string> paths);
  Step drop();
  Step leave();
  Step settle();

 private:
  void forget_drag();
  std::string paths_payload() const;
  /// Cancels a settle on its way: the drag is still over the window.
  void keep(Step& step);

  bool inside_ = false;
  bool have_paths_ = false;
  bool drop_pending_ = false;
  bool settle_pending_ = false;
  std::vector<std::string> paths_;
};

}  // namespace corvel::desktop
