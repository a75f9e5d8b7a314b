/*
 * Follows real GLib objects and main-loop sources through the owning wrappers, checking that each
 * reference or source is given up exactly when its owner ends. Objects are observed by reference
 * count and weak pointer, sources by looking up their id in the default main context, which no
 * test runs.
 */
#include "host/gtk/gobject_ref.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace corvel::desktop {
namespace {

/// A plain GObject whose end can be watched.
struct Watched {
  // The creation reference is not released here: a test must hand it to a Ref.
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  gpointer alive = object;  // nulled when the object is finalized
  // GLib keeps the address of alive, so it must be unregistered if the object outlives this
  // struct.
  Watched() { g_object_add_weak_pointer(object, &alive); }
  ~Watched() {
    if (alive != nullptr) g_object_remove_weak_pointer(object, &alive);
  }
  guint refs() const { return object->ref_count; }
};

TEST(GObjectRef, GivesUpItsOneReferenceWhereverItEnds) {
  Watched watched;
  {
    // Adopts the creation reference without adding one; the g_object_ref below makes the second.
    Ref<GObject> first(watched.object);
    Ref<GObject> extra(G_OBJECT(g_object_ref(watched.object)));
    EXPECT_EQ(watched.refs(), 2u);
    Ref<GObject> moved = std::move(extra);
    extra.reset();  // empty after the move: gives up nothing
    EXPECT_EQ(watched.refs(), 2u);
    moved.reset();
    EXPECT_EQ(watched.refs(), 1u);
    EXPECT_NE(watched.alive, nullptr);
  }
  EXPECT_EQ(watched.alive, nullptr);
}

TEST(GObjectRef, UsesTheUnrefOfOtherCountedTypes) {
  static int freed = 0;
  freed = 0;
  {
    Ref<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func("x", 1, [](gpointer) { ++freed; }, nullptr));
    Ref<GBytes, g_bytes_unref> more(g_bytes_ref(bytes.get()));
    more.reset();
    EXPECT_EQ(freed, 0);
  }
  EXPECT_EQ(freed, 1);
}

bool source_exists(guint id) { return g_main_context_find_source_by_id(nullptr, id) != nullptr; }
guint idle() {
  return g_idle_add([](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
}

TEST(SourceId, RemovesTheSourceWhenItsOwnerGoesUnlessForgotten) {
  const guint kept = idle();
  const guint replaced = idle();
  const guint moved = idle();
  const guint forgotten = idle();
  {
    SourceId a(kept);
    SourceId b(replaced);
    // The temporary is left with id 0, so its destructor does not remove the source just handed
    // over.
    b = SourceId(moved);  // the old source goes at once
    EXPECT_FALSE(source_exists(replaced));
    EXPECT_TRUE(source_exists(moved));
    SourceId c(std::move(b));
    EXPECT_FALSE(b.active());
    SourceId d(forgotten);
    d.forget();
    EXPECT_TRUE(source_exists(kept));
  }
  EXPECT_FALSE(source_exists(kept));
  EXPECT_FALSE(source_exists(moved));
  ASSERT_TRUE(source_exists(forgotten));
  // Nobody owns this id any more, so it is removed by hand.
  g_source_remove(forgotten);
}

TEST(GObjectRef, GivenDataIsDestroyedOnceByItsNotify) {
  Watched watched;
  gpointer data = give(std::make_unique<Ref<GObject>>(watched.object));
  EXPECT_NE(watched.alive, nullptr);
  destroy_given<Ref<GObject>>(data);
  EXPECT_EQ(watched.alive, nullptr);
}

}  // namespace
}  // namespace corvel::desktop
