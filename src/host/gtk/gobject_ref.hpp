#pragma once
#include <glib-object.h>

#include <memory>
#include <utility>

namespace corvel::desktop {

template <auto Unref>
struct Unreffer {
  template <class T>
  void operator()(T* object) const {
    Unref(object);
  }
};

/// One owned reference to a GObject, given up when the owner goes. Other reference-counted
/// GLib and WebKit types name their own unref: `Ref<GBytes, g_bytes_unref>`. The pointer it is
/// made from must be a reference the caller owns (what a *_new returns, or a g_object_ref).
template <class T, auto Unref = &g_object_unref>
using Ref = std::unique_ptr<T, Unreffer<Unref>>;

/// A main-loop source (an id from g_idle_add, g_timeout_add, g_unix_signal_add…), removed
/// when its owner goes. A callback that ends its own source (G_SOURCE_REMOVE) calls
/// forget() first, since the id is then no longer valid.
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  ~SourceId() { reset(); }
  SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  SourceId& operator=(SourceId&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SourceId(const SourceId&) = delete;
  SourceId& operator=(const SourceId&) = delete;

  bool active() const { return id_ != 0; }
  void forget() { id_ = 0; }
  void reset() {
    if (id_ != 0) g_source_remove(std::exchange(id_, 0));
  }

 private:
  guint id_ = 0;
};

/// Hands an owned object to a C callback's user data, and takes it back there.
template <class T>
gpointer give(std::unique_ptr<T> owned) {
  return owned.release();
}
template <class T>
std::unique_ptr<T> take(gpointer data) {
  return std::unique_ptr<T>(static_cast<T*>(data));
}
/// A GDestroyNotify for user data given with give<T>().
template <class T>
void destroy_given(gpointer data) {
  take<T>(data);
}

}  // namespace corvel::desktop
