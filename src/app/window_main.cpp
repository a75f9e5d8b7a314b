// The window's program: `corvel` with GTK and WebKitGTK. `corvel` hands a window start to it, so
// that the command line and `--serve` never load these libraries.
#include <memory>
#include <string>

#include "app/run.hpp"
#include "host/gtk/desktop_host.hpp"
#include "host/gtk/display_failure.hpp"
#include "host/gtk/window_uniqueness.hpp"

namespace corvel {
namespace {

class DesktopWindowSide final : public WindowSide {
 public:
  bool raise_other(const std::string& store_key) override {
    uniqueness_ = desktop::WindowUniqueness::claim(desktop::window_application_id(store_key));
    return uniqueness_->result() == desktop::WindowUniqueness::Claim::RaisedOther;
  }

  Expected<std::unique_ptr<host::Host>> open(const WindowRequest& request) override {
    desktop::DesktopOptions window;
    window.automation = request.automation;
    window.startup_mark = request.startup_mark;
    auto host = desktop::DesktopHost::open(window);
    if (!host) return fail(desktop::display_failure(request.display, request.wayland_display));
    if (uniqueness_) uniqueness_->on_raise([window_host = host.value().get()] { window_host->present(); });
    return std::unique_ptr<host::Host>(std::move(host).value());
  }

 private:
  std::unique_ptr<desktop::WindowUniqueness> uniqueness_;
};

}  // namespace
}  // namespace corvel

int main(int argc, char** argv) {
  corvel::DesktopWindowSide window;
  return corvel::run(argc, argv, &window);
}
