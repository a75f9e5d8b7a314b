#pragma once
// One window per store on a desktop session: the first window owns an application name on the
// session bus (derived from its store); a second start finds it there, asks it to come to the
// front, and ends.
#include <functional>
#include <memory>
#include <string>

namespace corvel::desktop {

class WindowUniqueness {
 public:
  enum class Claim {
    Ours,          // this program's window is the store's window
    RaisedOther,   // another program's window has the store; it was asked to come forward
    NoSessionBus,  // nobody to ask: the caller keeps others off another way
  };

  /// Claims `app_id` (a valid application id) on the session bus.
  static std::unique_ptr<WindowUniqueness> claim(const std::string& app_id);
  ~WindowUniqueness();
  WindowUniqueness(const WindowUniqueness&) = delete;
  WindowUniqueness& operator=(const WindowUniqueness&) = delete;

  Claim result() const { return result_; }
  /// What to do when a later start asks this window to come forward (main thread).
  void on_raise(std::function<void()> raise) { raise_ = std::move(raise); }

 private:
  WindowUniqueness() = default;
  struct Application;
  std::unique_ptr<Application> app_;
  Claim result_ = Claim::NoSessionBus;
  std::function<void()> raise_;
};

/// The application id of the window of the store with this key ("dev.corvel.corvel.s{key}").
std::string window_application_id(const std::string& store_key);

}  // namespace corvel::desktop
