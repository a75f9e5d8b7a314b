/*
 * Sends notifications over the session bus and leads a click on one back to the service it is
 * about. show() gets its connection from bus(), sends Notify without waiting, and the answer's id
 * is stored in service_of_ with the service's name. The ActionInvoked handler looks that id up and
 * passes the name to on_activated_; NotificationClosed drops the entry.
 */
#include "host/gtk/desktop_notifications.hpp"

#include <cstdlib>

namespace corvel::desktop {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

/// What a call in flight needs when its answer comes: the notifier, if it is still there.
struct Call {
  std::weak_ptr<DesktopNotifications> notifier;
  std::string service_id;
  DesktopNotifications::Done done;
};

}  // namespace

// The constructor is private, so std::make_shared cannot reach it. The object has to be owned by a
// shared_ptr, because show() calls weak_from_this().
std::shared_ptr<DesktopNotifications> DesktopNotifications::create(Activated on_activated) {
  return std::shared_ptr<DesktopNotifications>(new DesktopNotifications(std::move(on_activated)));
}

DesktopNotifications::~DesktopNotifications() {
  // The signal handlers hold a raw pointer to this object, so they must be gone before it is. An
  // id of 0 means that the subscription was not made.
  for (const guint id : subscriptions_)
    if (id != 0 && bus_) g_dbus_connection_signal_unsubscribe(bus_.get(), id);
}

GDBusConnection* DesktopNotifications::bus() {
  if (bus_tried_) return bus_.get();
  // Set before the attempt, so a failure is remembered too: later calls return null at once
  // instead of connecting again.
  bus_tried_ = true;
  // Without a named bus GIO would try to launch one for the display: not ours to start.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return nullptr;
  GError* error = nullptr;
  bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus_) {
    g_clear_error(&error);
    return nullptr;
  }
  // Activations and closes come from the service that owns the name, and from nobody else.
  subscriptions_[0] = g_dbus_connection_signal_subscribe(
      bus_.get(), kName, kName, "ActionInvoked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer self) {
        guint32 id = 0;
        const gchar* action = nullptr;
        // "&s" borrows the string from the parameters; activated() receives its own copy.
        g_variant_get(parameters, "(u&s)", &id, &action);
        static_cast<DesktopNotifications*>(self)->activated(id, action);
      },
      this, nullptr);
  subscriptions_[1] = g_dbus_connection_signal_subscribe(
      bus_.get(), kName, kName, "NotificationClosed", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer self) {
        guint32 id = 0, reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        static_cast<DesktopNotifications*>(self)->service_of_.erase(id);
      },
      this, nullptr);
  return bus_.get();
}

void DesktopNotifications::activated(guint32 id, const std::string& action) {
  const auto it = service_of_.find(id);
  // An id that show() did not record, or one already closed, is ignored, and so is any other
  // action key.
  if (it == service_of_.end() || (action != "default" && action != "open-log")) return;
  const std::string service_id = it->second;
  on_activated_(service_id);
}

void DesktopNotifications::show(const std::string& title, const std::string& body, const std::string& service_id,
                                Done done) {
  GDBusConnection* connection = bus();
  if (connection == nullptr) {
    // Here done runs before show() returns; in the other cases it runs later, from the main loop.
    done("no desktop session bus to show notifications on");
    return;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // "default" is what a click on the notification itself does; the button says the same.
  for (const char* text : {"default", "Open log", "open-log", "Open log"}) g_variant_builder_add(&actions, "s", text);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("dev.corvel.corvel"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  // A service that does not answer within 5000 ms ends in the error branch below, as a refusal
  // does.
  g_dbus_connection_call(
      connection, kName, kPath, kName, "Notify",
      g_variant_new("(susssasa{sv}i)", "Corvel", 0u, "dev.corvel.corvel", title.c_str(), body.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes the Call back from the C callback, so it is freed on both the error and the
        // success path.
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (answer == nullptr) {
          call->done(std::string("the desktop did not show the notification: ") + error->message);
          g_error_free(error);
          return;
        }
        guint32 id = 0;
        g_variant_get(answer, "(u)", &id);
        g_variant_unref(answer);
        // The notifier may have gone while the call was in flight: then the id is not stored, but
        // done is still told of the success.
        if (auto self = call->notifier.lock()) self->service_of_[id] = call->service_id;
        call->done(std::nullopt);
      },
      new Call{weak_from_this(), service_id, std::move(done)});
}

}  // namespace corvel::desktop
