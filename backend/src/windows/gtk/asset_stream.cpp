#include "windows/gtk/asset_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <unistd.h>
#include <webkit2/webkit2.h>

namespace vellaris::windows::gtk {
namespace {

constexpr std::size_t BLOCK_BYTES = std::size_t{1} << 20;
/// Reading pauses while this much waits unread, so a page that reads slowly
/// (or a paused video) holds a few megabytes, never the file.
constexpr std::size_t AHEAD_BYTES = 4 * BLOCK_BYTES;

constexpr double MIB = 1024.0 * 1024.0;
constexpr double START_RATE = 16 * MIB;
constexpr double MIN_RATE = 1 * MIB;
constexpr double MAX_RATE = 1024 * MIB;
/// The most that goes in one burst, and how often the page is asked.
constexpr double BURST_BYTES = 256 * 1024.0;
constexpr gint64 PROBE_EVERY_US = 50'000;
/// A page that takes longer than this to answer is behind: the rate halves.
constexpr gint64 BEHIND_US = 10'000;

/// What the pool's reader and the stream share; the file closes with the last of them.
struct Feed {
    Feed(Runtime& pool,
         int file,
         std::uint64_t offset,
         std::uint64_t length,
         std::shared_ptr<const WeakView> reader)
        : runtime(pool), fd(file), next_offset(offset), unread(length), view(std::move(reader)) {}
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;
    ~Feed() { ::close(fd); }

    Runtime& runtime;
    const int fd;
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t next_offset;  ///< of the next block to read from the file
    std::uint64_t unread;       ///< bytes of the range not yet read from the file
    std::deque<std::string> blocks;
    std::size_t front_taken = 0;
    std::size_t buffered = 0;
    bool reading = false;
    bool closed = false;
    std::string error;  ///< a failed read ends the stream once the buffer is drained
    /// The one asynchronous read waiting for data, and whether its answer is posted.
    GTask* pending = nullptr;
    void* pending_buffer = nullptr;
    std::size_t pending_count = 0;
    bool answer_posted = false;

    // Pacing, on the main thread: the web engine forwards every small read to
    // the page at once, with nothing to slow it, so a fast file would queue
    // seconds of data ahead of the page's other messages. The page's own
    // answer time says how far behind it is.
    std::shared_ptr<const WeakView> view;
    double rate = START_RATE;  ///< bytes a second
    double allowance = 0;      ///< bytes that may go now
    gint64 last_refill_us = 0;
    gint64 last_probe_us = 0;
    bool probing = false;
};

using SharedFeed = std::shared_ptr<Feed>;

/// Under the lock: copies buffered bytes into `buffer`. -1 once a failed read
/// has left nothing buffered, 0 at the end, nothing when the reader is behind.
std::optional<gssize> take(Feed& feed, void* buffer, std::size_t count) {
    if (feed.buffered == 0) {
        if (!feed.error.empty()) {
            return -1;
        }
        if (feed.unread == 0) {
            return 0;
        }
        return std::nullopt;
    }
    std::size_t copied = 0;
    auto* out = static_cast<std::byte*>(buffer);
    while (copied < count && !feed.blocks.empty()) {
        const std::string& front = feed.blocks.front();
        const std::size_t part = std::min(count - copied, front.size() - feed.front_taken);
        std::memcpy(out + copied, front.data() + feed.front_taken, part);
        copied += part;
        feed.front_taken += part;
        if (feed.front_taken == front.size()) {
            feed.blocks.pop_front();
            feed.front_taken = 0;
        }
    }
    feed.buffered -= copied;
    return static_cast<gssize>(copied);
}

/// Under the lock: whether a reader has to start; if so it counts as running.
bool claim_reader(Feed& feed) {
    if (feed.reading || feed.closed || !feed.error.empty() || feed.unread == 0 ||
        feed.buffered >= AHEAD_BYTES) {
        return false;
    }
    feed.reading = true;
    return true;
}

void read_ahead(const SharedFeed& feed);

void start_reader(const SharedFeed& feed) {
    feed->runtime.spawn_blocking([feed] { read_ahead(feed); });
}

void post_answer(const SharedFeed& feed, guint delay_ms = 0);

/// Main thread: asks the page for a trivial answer; the time it takes sets
/// the rate. Without a page (it closed) there is nothing to pace for.
void probe_page(const SharedFeed& feed, gint64 now_us) {
    if (feed->probing || feed->view == nullptr || now_us - feed->last_probe_us < PROBE_EVERY_US) {
        return;
    }
    GObject* view = feed->view->lock();
    if (view == nullptr) {
        return;
    }
    feed->probing = true;
    feed->last_probe_us = now_us;
    struct Probe {
        SharedFeed feed;
        gint64 sent_us;
    };
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(view),
        "0",
        -1,
        nullptr,
        nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(source), result, nullptr)) {
                g_object_unref(value);
            }
            Feed& paced = *probe->feed;
            std::lock_guard lock(paced.mutex);
            paced.probing = false;
            const gint64 took = g_get_monotonic_time() - probe->sent_us;
            paced.rate = took > BEHIND_US ? std::max(MIN_RATE, paced.rate / 2)
                                          : std::min(MAX_RATE, paced.rate * 1.1);
        },
        new Probe{feed, now_us});
    g_object_unref(view);
}

/// Under the lock, main thread: how long the next `bytes` have to wait.
guint pacing_delay_ms(const SharedFeed& shared, std::size_t bytes) {
    Feed& feed = *shared;
    const gint64 now = g_get_monotonic_time();
    probe_page(shared, now);
    if (feed.last_refill_us != 0) {
        feed.allowance = std::min(
            BURST_BYTES,
            feed.allowance + feed.rate * static_cast<double>(now - feed.last_refill_us) / 1e6);
    } else {
        feed.allowance = BURST_BYTES;
    }
    feed.last_refill_us = now;
    const auto wanted = static_cast<double>(bytes);
    if (feed.allowance >= wanted) {
        feed.allowance -= wanted;
        return 0;
    }
    return static_cast<guint>((wanted - feed.allowance) / feed.rate * 1000) + 1;
}

/// Main thread: completes the waiting read if there is something to give it.
void answer_pending(const SharedFeed& feed) {
    GTask* task = nullptr;
    gssize result = 0;
    std::string error;
    bool reader = false;
    {
        std::lock_guard lock(feed->mutex);
        feed->answer_posted = false;
        if (feed->pending == nullptr) {
            return;
        }
        if (feed->buffered > 0 && feed->view != nullptr) {
            if (const guint delay =
                    pacing_delay_ms(feed, std::min(feed->buffered, feed->pending_count));
                delay > 0) {
                post_answer(feed, delay);
                return;
            }
        }
        const auto taken = take(*feed, feed->pending_buffer, feed->pending_count);
        if (!taken) {
            return;  // the reader posts again with its next block
        }
        task = std::exchange(feed->pending, nullptr);
        result = *taken;
        error = feed->error;
        reader = claim_reader(*feed);
    }
    if (reader) {
        start_reader(feed);
    }
    if (result < 0) {
        g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", error.c_str());
    } else {
        g_task_return_int(task, result);
    }
    g_object_unref(task);
}

/// Under the lock: posts the waiting read's answer to its main context, at
/// the engine's own priority, once.
void post_answer(const SharedFeed& feed, guint delay_ms) {
    if (feed->pending == nullptr || feed->answer_posted) {
        return;
    }
    feed->answer_posted = true;
    GSource* source = delay_ms > 0 ? g_timeout_source_new(delay_ms) : g_idle_source_new();
    g_source_set_priority(source, g_task_get_priority(feed->pending));
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            answer_pending(*static_cast<SharedFeed*>(data));
            return G_SOURCE_REMOVE;
        },
        new SharedFeed(feed),
        [](gpointer data) { delete static_cast<SharedFeed*>(data); });
    g_source_attach(source, g_task_get_context(feed->pending));
    g_source_unref(source);
}

/// Blocking pool: reads blocks until enough waits unread, the range is read,
/// the stream is closed or a read fails.
void read_ahead(const SharedFeed& feed) {
    for (;;) {
        std::uint64_t offset = 0;
        std::size_t wanted = 0;
        {
            std::lock_guard lock(feed->mutex);
            if (feed->closed || feed->unread == 0 || feed->buffered >= AHEAD_BYTES) {
                feed->reading = false;
                return;
            }
            offset = feed->next_offset;
            wanted = static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK_BYTES, feed->unread));
        }
        std::string block(wanted, '\0');
        std::size_t done = 0;
        std::string failure;
        while (done < wanted) {
            const ssize_t count = ::pread(
                feed->fd, block.data() + done, wanted - done, static_cast<off_t>(offset + done));
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                failure = g_strerror(errno);
                break;
            }
            if (count == 0) {
                failure = "the file became shorter while it was read";
                break;
            }
            done += static_cast<std::size_t>(count);
        }
        std::lock_guard lock(feed->mutex);
        if (failure.empty()) {
            feed->blocks.push_back(std::move(block));
            feed->buffered += wanted;
            feed->next_offset += wanted;
            feed->unread -= wanted;
        } else {
            feed->error = std::move(failure);
            feed->reading = false;
        }
        feed->changed.notify_all();
        post_answer(feed);
        if (!feed->error.empty()) {
            return;
        }
    }
}

struct VellarisAssetStream {
    GInputStream parent;
    SharedFeed* feed;
};

struct VellarisAssetStreamClass {
    GInputStreamClass parent_class;
};

// NOLINTBEGIN(*-avoid-c-arrays,*-pro-type-*,*-reserved-identifier,*-identifier-naming)
G_DEFINE_TYPE(VellarisAssetStream, vellaris_asset_stream, G_TYPE_INPUT_STREAM)
// NOLINTEND(*-avoid-c-arrays,*-pro-type-*,*-reserved-identifier,*-identifier-naming)

Feed& feed_of(GInputStream* stream) {
    return **reinterpret_cast<VellarisAssetStream*>(stream)->feed;
}

SharedFeed shared_feed_of(GInputStream* stream) {
    return *reinterpret_cast<VellarisAssetStream*>(stream)->feed;
}

gssize read_now(
    GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
    const SharedFeed feed = shared_feed_of(stream);
    std::unique_lock lock(feed->mutex);
    for (;;) {
        if (g_cancellable_set_error_if_cancelled(cancellable, error)) {
            return -1;
        }
        if (const auto taken = take(*feed, buffer, count)) {
            if (*taken < 0) {
                g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", feed->error.c_str());
            }
            const bool reader = claim_reader(*feed);
            lock.unlock();
            if (reader) {
                start_reader(feed);
            }
            return *taken;
        }
        if (claim_reader(*feed)) {
            lock.unlock();
            start_reader(feed);
            lock.lock();
        }
        feed->changed.wait(lock);
    }
}

void read_later(GInputStream* stream,
                void* buffer,
                gsize count,
                int io_priority,
                GCancellable* cancellable,
                GAsyncReadyCallback callback,
                gpointer user_data) {
    GTask* task = g_task_new(stream, cancellable, callback, user_data);
    g_task_set_priority(task, io_priority);
    const SharedFeed feed = shared_feed_of(stream);
    std::unique_lock lock(feed->mutex);
    feed->pending = task;
    feed->pending_buffer = buffer;
    feed->pending_count = count;
    if (feed->buffered > 0 || !feed->error.empty() || feed->unread == 0) {
        // Answered from the main loop, never inside the caller's own call.
        post_answer(feed);
        return;
    }
    const bool reader = claim_reader(*feed);
    lock.unlock();
    if (reader) {
        start_reader(feed);
    }
}

gssize read_done(GInputStream* /*stream*/, GAsyncResult* result, GError** error) {
    return g_task_propagate_int(G_TASK(result), error);
}

gboolean close_now(GInputStream* stream, GCancellable* /*cancellable*/, GError** /*error*/) {
    Feed& feed = feed_of(stream);
    std::lock_guard lock(feed.mutex);
    feed.closed = true;
    return TRUE;
}

void vellaris_asset_stream_finalize(GObject* object) {
    auto* self = reinterpret_cast<VellarisAssetStream*>(object);
    {
        std::lock_guard lock((*self->feed)->mutex);
        (*self->feed)->closed = true;
    }
    delete self->feed;
    G_OBJECT_CLASS(vellaris_asset_stream_parent_class)->finalize(object);
}

void vellaris_asset_stream_class_init(VellarisAssetStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = vellaris_asset_stream_finalize;
    GInputStreamClass* stream = G_INPUT_STREAM_CLASS(klass);
    stream->read_fn = read_now;
    stream->read_async = read_later;
    stream->read_finish = read_done;
    stream->close_fn = close_now;
}

void vellaris_asset_stream_init(VellarisAssetStream* self) {
    self->feed = nullptr;
}

}  // namespace

GInputStream* asset_stream_new(Runtime& runtime,
                               int fd,
                               std::uint64_t offset,
                               std::uint64_t length,
                               std::shared_ptr<const WeakView> view) {
    auto* stream =
        static_cast<VellarisAssetStream*>(g_object_new(vellaris_asset_stream_get_type(), nullptr));
    stream->feed =
        new SharedFeed(std::make_shared<Feed>(runtime, fd, offset, length, std::move(view)));
    return G_INPUT_STREAM(stream);
}

}  // namespace vellaris::windows::gtk
