#pragma once

#include <cstdint>
#include <memory>

#include <gio/gio.h>

#include "lib/runtime.hpp"

namespace vellaris::windows::gtk {

/// A web view held weakly; made and read on the main thread, dropped anywhere.
class WeakView {
public:
    explicit WeakView(gpointer view) { g_weak_ref_init(&m_ref, view); }
    WeakView(const WeakView&) = delete;
    WeakView& operator=(const WeakView&) = delete;
    ~WeakView() { g_weak_ref_clear(&m_ref); }

    /// The view with a new reference, or null once it is gone.
    GObject* lock() const { return static_cast<GObject*>(g_weak_ref_get(&m_ref)); }

private:
    mutable GWeakRef m_ref{};
};

/// A stream over `length` bytes of the regular file `fd` from `offset`. The
/// file is read ahead in large blocks on the blocking pool, a few of them at
/// most, so the web engine's many small reads only copy from memory on the
/// main thread; they are paced by how quickly `view`'s page answers. The
/// stream owns `fd`; `runtime` must outlive it.
GInputStream* asset_stream_new(Runtime& runtime,
                               int fd,
                               std::uint64_t offset,
                               std::uint64_t length,
                               std::shared_ptr<const WeakView> view);

}  // namespace vellaris::windows::gtk
