#include "host/gtk/window_uniqueness.hpp"

#include <gio/gio.h>

#include "host/gtk/gobject_ref.hpp"
#include "host/gtk/main_loop.hpp"
#include "host/gtk/window_chrome.hpp"

namespace corvel::desktop {

struct WindowUniqueness::Application {
  Ref<GApplication> app;
};

std::string window_application_id(const std::string& store_key) {
  // A bus name element must not start with a digit.
  std::string id(kApplicationId);
  id.append(".s").append(store_key);
  return id;
}

std::unique_ptr<WindowUniqueness> WindowUniqueness::claim(const std::string& app_id) {
  std::unique_ptr<WindowUniqueness> self(new WindowUniqueness());
  if (!g_application_id_is_valid(app_id.c_str())) return self;
  Ref<GApplication> app(g_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  GError* error = nullptr;
  if (!g_application_register(app.get(), nullptr, &error)) {
    g_error_free(error);
    return self;
  }
  if (g_application_get_is_remote(app.get())) {
    // Sends "activate" to the window that owns the name; returns once it is on its way.
    g_application_activate(app.get());
    if (GDBusConnection* bus = g_application_get_dbus_connection(app.get())) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    self->result_ = Claim::RaisedOther;
    return self;
  }
  // Without a session bus, registering succeeds with nobody to tell.
  if (g_application_get_dbus_connection(app.get()) == nullptr) return self;
  self->result_ = Claim::Ours;
  // The window owns the name, not a main loop of the application's: no hold, no run.
  g_signal_connect(app.get(), "activate", to_callback(+[](GApplication*, gpointer data) {
                     auto* owner = static_cast<WindowUniqueness*>(data);
                     if (owner->raise_) owner->raise_();
                   }),
                   self.get());
  self->app_ = std::make_unique<Application>(Application{std::move(app)});
  return self;
}

WindowUniqueness::~WindowUniqueness() {
  if (app_) g_signal_handlers_disconnect_by_data(app_->app.get(), this);
}

}  // namespace corvel::desktop
