// Test helper: a desktop notification service of the test's own on the session bus. It owns
// org.freedesktop.Notifications, answers Notify with a new id, prints each notification as one
// JSON line on standard output, and on a line "activate {id}" read from standard input says
// that the user clicked it (ActionInvoked with the "default" action). Prints "ready" once the
// name is owned.
//
//   DBUS_SESSION_BUS_ADDRESS=… corvel_notification_server
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// GDBus checks incoming calls against these signatures, so call() sees only the four methods
// listed, with arguments of the declared types.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

GDBusConnection* bus = nullptr;
// Starts at 1 because 0 is not a valid notification id.
guint32 next_id = 1;

std::string json_string(const char* text) {
  std::string out = "\"";
  // Read as unsigned, since with a signed char the bytes from 80 up would be negative and be taken
  // for control characters.
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
    if (*c == '"' || *c == '\\') {
      out += '\\';
      out += static_cast<char>(*c);
    } else if (*c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", *c);
      out += escaped;
    } else {
      out += static_cast<char>(*c);
    }
  }
  return out + "\"";
}

// Runs from the main loop for each method call. Every branch must answer exactly once, because
// returning a value gives up the invocation; without an answer the caller would wait until its
// timeout.
void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
          GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (name == "Notify") {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    // The "&s" strings point into `parameters` and must not be freed. The iterator for "as" and
    // the reference for "@a{sv}" belong to this function and are released below.
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    std::string listed;
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) listed += (listed.empty() ? "" : ",") + json_string(action);
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    const guint32 id = next_id++;
    std::printf("{\"id\":%u,\"app\":%s,\"summary\":%s,\"body\":%s,\"actions\":[%s]}\n", id, json_string(app).c_str(),
                json_string(summary).c_str(), json_string(body).c_str(), listed.c_str());
    // Output to a pipe is buffered in blocks, so without the flush a test waiting for this line
    // might not see it.
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (name == "GetCapabilities") {
    const gchar* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "corvel", "1", "1.2"));
  } else {
    // Only CloseNotification gets here. It is acknowledged with an empty reply, and no
    // NotificationClosed signal follows.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// Called when standard input has data or is closed. It reads the descriptor directly, so nothing
// is held back in the channel's own buffer.
gboolean read_command(GIOChannel*, GIOCondition, gpointer) {
  char line[128];
  // One byte is kept free for the terminator that sscanf needs.
  const ssize_t n = ::read(0, line, sizeof line - 1);
  // At the end of input or on an error only this watch is removed; the main loop goes on answering
  // calls.
  if (n <= 0) return G_SOURCE_REMOVE;
  line[n] = '\0';
  unsigned id = 0;
  // The id isn't compared with those handed out, and other input is ignored.
  if (std::sscanf(line, "activate %u", &id) == 1) {
    // With no destination named, the signal is broadcast to whoever listens for it.
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // Only the method handler is set, as the interface declares no properties to get or set.
  static const GDBusInterfaceVTable vtable = {call, nullptr, nullptr, {}};
  // Registered before the name is requested, so that a client finding the name also finds the
  // object behind it.
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (owned == nullptr) {
    std::fprintf(stderr, "cannot own the name: %s\n", error->message);
    return 1;
  }
  g_variant_unref(owned);
  // G_IO_HUP wakes read_command when standard input is closed, and its read then returns 0 and
  // ends the watch.
  g_io_add_watch(g_io_channel_unix_new(0), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), read_command, nullptr);
  std::printf("ready\n");
  std::fflush(stdout);
  // Nothing here quits the loop, so the helper runs until it is ended from outside.
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}
