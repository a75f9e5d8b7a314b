/*
 * Answers the requests that the page makes of the host itself. add_services() registers the
 * handlers, which DesktopHost::run() needs done before build() loads the page; granted names lead
 * to serve_host_request(), which decodes the request and picks a branch by its type. A branch
 * either answers at once or moves the reply into the operation that will answer later.
 * core_reply() serves the calls that go to the core instead, and brings their answers to the main
 * thread.
 */
#include "host/gtk/desktop_host_impl.hpp"

#include <cstdio>

namespace corvel::desktop {

void DesktopHost::Impl::add_services() {
  for (const std::string_view name : granted_host_services()) {
    // The handler keeps its own string of the name, since a string_view would depend on storage
    // elsewhere. The raw this relies on services being a member of the same object.
    services.emplace(name, [this, name = std::string(name)](Json args, PageReply reply) {
      serve_host_request(name, args, std::move(reply));
    });
  }
  // Without --automation the seam's calls are not registered at all.
  if (!options.automation) return;
  for (const std::string_view name : AutomationSeam::kCalls) {
    services.emplace(name, [this, name = std::string(name)](Json args, PageReply reply) {
      auto answer = host::caught([&] { return automation.serve(name, args); });
      reply.send(answer.ok(), answer ? *answer : answer.error());
    });
  }
}

ReplyFn DesktopHost::Impl::core_reply(PageReply reply, bool mark) {
  // A reply function must be copyable; the reply itself is sent (and so emptied) on the main
  // thread, wherever the last copy goes.
  return [owed = std::make_shared<PageReply>(std::move(reply)), mark, weak = weak_from_this()](CommandReply answer) {
    on_main(
        [owed, mark, weak, answer = std::move(answer)] {
          // Sent before the host is looked up: the answer goes out even if the host has gone, and
          // only the timing mark needs it.
          owed->send(answer.ok, answer.text);
          auto self = weak.lock();
          // std::exchange returns the old flag, so the first marked answer finds false and writes
          // the mark, and later ones find true. The tests before it keep unmarked answers from
          // setting the flag.
          if (mark && self && !std::exchange(self->startup_marked, true)) startup_mark("list-projects-answered");
        },
        MainWork::Reply);
  };
}
// The reply is moved in at most one place, because std::visit runs a single branch. A request that
// cannot be decoded is answered with its error and reaches no branch.
void DesktopHost::Impl::serve_host_request(const std::string& name, const Json& args, PageReply reply) {
  auto request = host::caught([&] { return decode_host_request(name, args); });
  if (!request) {
    reply.error(request.error());
    return;
  }
  std::visit(Overloaded{
                 [&](const OpenUrl& open) { open_url(open.url, std::move(reply)); },
                 [&](const PickFolder&) {
                   if (options.automation) {
                     // Two levels of optional: an empty outer one means no queued answer, so the
                     // real dialog opens; a set outer one with an empty inner one replies "null";
                     // a folder inside is sent as JSON text.
                     if (auto answer = automation.folder_asked()) {
                       reply.ok(*answer ? json_text(**answer) : "null");
                       return;
                     }
                   }
                   pick_folder(GTK_WINDOW(window), std::move(reply));
                 },
                 [&](const Confirm& confirmation) {
                   // A test's queued answer presses the real dialog's button once it is on screen.
                   confirm(GTK_WINDOW(window), confirmation, std::move(reply), [&]() -> std::optional<bool> {
                     // The lambda borrows this frame's variables, so it can be called only while
                     // confirm() is running.
                     return options.automation ? automation.confirm_asked(confirmation) : std::nullopt;
                   });
                 },
                 [&](const WriteClipboard& write) {
                   // The length is passed explicitly, so the text is not measured by looking for a
                   // terminator.
                   gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), write.text.data(),
                                          static_cast<gint>(write.text.size()));
                   reply.ok("null");
                 },
                 [&](const SaveFile& save) {
                   if (options.automation) {
                     // As with folders, but a queued path also gets the text written to it here,
                     // so a test sees a real file, or the write's error, without a dialog.
                     if (auto answer = automation.save_asked()) {
                       if (!*answer) {
                         reply.ok("null");
                       } else if (auto written = write_text_file(**answer, save.text); !written) {
                         reply.error(written.error());
                       } else {
                         reply.ok(json_text(**answer));
                       }
                       return;
                     }
                   }
                   save_file(GTK_WINDOW(window), save, std::move(reply));
                 },
                 [&](const SetCloseGuard& guard) {
                   // veto_close() reads this flag, and adopt_page() clears it when a new document
                   // takes over.
                   close_guard = guard.enabled;
                   reply.ok("null");
                 },
                 [&](const CloseWindow&) {
                   reply.ok("null");
                   // After the reply has left, not inside the message's own handler.
                   on_main([weak = weak_from_this()] {
                     if (auto self = weak.lock()) self->end_window();
                   });
                 },
                 [&](const Notify& request) { notify(request, std::move(reply)); },
                 [&](const StartDrag&) {
                   // The window manager takes over a drag from a real press, so its button, root
                   // position and time are needed.
                   if (!last_press || window == nullptr) {
                     reply.error("there is no button press to drag the window from");
                     return;
                   }
                   // The casts drop the fraction of the root position: 812.7 becomes 812.
                   gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<gint>(last_press->button),
                                              static_cast<gint>(last_press->x_root),
                                              static_cast<gint>(last_press->y_root), last_press->time);
                   reply.ok("null");
                 },
             },
             *request);
}

// Replies "false" when the window is active and nothing is shown, "true" once the notification
// service has accepted it, and an error otherwise.
void DesktopHost::Impl::notify(const Notify& request, PageReply reply) {
  // Whoever looks at the window sees the crash there already.
  if (window != nullptr && gtk_window_is_active(GTK_WINDOW(window))) {
    reply.ok("false");
    return;
  }
  if (!notifications) {
    // One notifier is kept for later notifications, because it holds the ids that clicks are
    // matched against. Its callback has only a weak pointer to the host: the host owns the
    // notifier, and a strong one would close a cycle.
    notifications = DesktopNotifications::create([weak = weak_from_this()](const std::string& service_id) {
      auto self = weak.lock();
      if (!self || self->window == nullptr) return;
      gtk_window_present(GTK_WINDOW(self->window));
      self->events->emit("host-notification-activated", "{\"serviceId\":" + json_text(service_id) + "}");
    });
  }
  // The callback is a std::function, which must be copyable, so the move-only reply is held
  // through a shared pointer.
  auto owed = std::make_shared<PageReply>(std::move(reply));
  notifications->show(request.title, request.body, request.service_id, [owed](std::optional<std::string> error) {
    if (error)
      owed->error(*error);
    else
      owed->ok("true");
  });
}

void DesktopHost::Impl::open_url(const std::string& url, PageReply reply) {
  // Carries the reply through the C callback's single data pointer, with the URL for the error
  // text.
  struct Launch {
    PageReply reply;
    std::string url;
  };
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        auto launch = take<Launch>(data);
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          launch->reply.ok("null");
          return;
        }
        launch->reply.error("cannot open " + launch->url + ": " + error->message);
        g_error_free(error);
      },
      give(std::make_unique<Launch>(Launch{std::move(reply), url})));
}

}  // namespace corvel::desktop
