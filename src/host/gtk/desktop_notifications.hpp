#pragma once
// Desktop notifications through the desktop's notification service (org.freedesktop.Notifications
// on the session bus), and their activation. Main thread only.
#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/gtk/gobject_ref.hpp"

namespace corvel::desktop {

class DesktopNotifications : public std::enable_shared_from_this<DesktopNotifications> {
 public:
  using Activated = std::function<void(const std::string& service_id)>;
  using Done = std::function<void(std::optional<std::string> error)>;

  static std::shared_ptr<DesktopNotifications> create(Activated on_activated);
  ~DesktopNotifications();

  /// Shows one, naming the service it is about; `done` hears the service's refusal, if any.
  void show(const std::string& title, const std::string& body, const std::string& service_id, Done done);

 private:
  explicit DesktopNotifications(Activated on_activated) : on_activated_(std::move(on_activated)) {}
  /// The session bus, once; none where the environment names no session bus (no autolaunch).
  GDBusConnection* bus();
  void activated(guint32 id, const std::string& action);

  Activated on_activated_;
  Ref<GDBusConnection> bus_;
  bool bus_tried_ = false;
  guint subscriptions_[2] = {0, 0};
  std::map<guint32, std::string> service_of_;  // shown notification → its service
};

}  // namespace corvel::desktop
