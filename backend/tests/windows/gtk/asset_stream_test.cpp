// The asset protocol's stream: the range it gives, a file cut short under it,
// and the file released once the engine lets the stream go.

#include "windows/gtk/asset_stream.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <fcntl.h>

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::windows::gtk {
namespace {

namespace fs = std::filesystem;
using vellaris::testing::TempDir;
using vellaris::testing::wait_until;

constexpr auto DEADLINE = std::chrono::seconds(60);

std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>((i * 7) % 251);
    }
    return text;
}

/// What reading a stream to its end (or its error) gave.
struct Drained {
    std::string bytes;
    std::optional<std::string> error;
};

/// Reads `stream` the way the web engine does, 8 KiB at a time, asynchronously
/// on this thread's main context; `after_first` runs once the first read is in.
Drained drain(GInputStream* stream, const std::function<void()>& after_first = {}) {
    struct Reader {
        GInputStream* stream;
        std::function<void()> after_first;
        Drained result;
        std::array<char, 8192> buffer{};
        bool done = false;

        void next() {
            g_input_stream_read_async(
                stream,
                buffer.data(),
                buffer.size(),
                G_PRIORITY_DEFAULT,
                nullptr,
                [](GObject* source, GAsyncResult* answer, gpointer data) {
                    auto& self = *static_cast<Reader*>(data);
                    GError* error = nullptr;
                    const gssize count =
                        g_input_stream_read_finish(G_INPUT_STREAM(source), answer, &error);
                    if (count < 0) {
                        self.result.error = error->message;
                        g_error_free(error);
                        self.done = true;
                        return;
                    }
                    if (count == 0) {
                        self.done = true;
                        return;
                    }
                    const bool first = self.result.bytes.empty();
                    self.result.bytes.append(self.buffer.data(), static_cast<std::size_t>(count));
                    if (first && self.after_first) {
                        self.after_first();
                    }
                    self.next();
                },
                this);
        }
    };
    Reader reader{stream, after_first, {}};
    reader.next();
    const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
    while (!reader.done && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
    }
    EXPECT_TRUE(reader.done) << "the stream never ended";
    return std::move(reader.result);
}

int open_file(const fs::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

std::size_t open_descriptors() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(AssetStream, GivesExactlyTheRangeAcrossManyBlocks) {
    TempDir dir;
    const std::string content = pattern((6 << 20) + 123);
    const fs::path file = dir.write("big.bin", content);
    Runtime runtime(1, 2);
    const std::size_t first = 1000;
    const std::size_t length = content.size() - first - 5;  // stops short of the end
    GInputStream* stream = asset_stream_new(runtime, open_file(file), first, length, nullptr);

    // One blocking read first (the engine never makes one, GIO may), then the engine's way.
    std::string head(100, '\0');
    gsize count = 0;
    ASSERT_TRUE(
        g_input_stream_read_all(stream, head.data(), head.size(), &count, nullptr, nullptr));
    ASSERT_EQ(count, head.size());
    const Drained rest = drain(stream);
    EXPECT_FALSE(rest.error) << *rest.error;
    EXPECT_TRUE(head + rest.bytes == content.substr(first, length))
        << "got " << head.size() + rest.bytes.size() << " bytes of " << length;
    g_object_unref(stream);
}

TEST(AssetStream, AFileCutShortEndsTheStreamWithAnErrorAfterWhatWasRead) {
    TempDir dir;
    const std::string content = pattern(12 << 20);
    const fs::path file = dir.write("cut.bin", content);
    Runtime runtime(1, 2);
    GInputStream* stream = asset_stream_new(runtime, open_file(file), 0, content.size(), nullptr);

    // Read-ahead holds a few megabytes at most, so most of the file is read after the cut.
    const Drained drained = drain(stream, [&] { fs::resize_file(file, 2 << 20); });
    ASSERT_TRUE(drained.error) << "a file cut short read as complete";
    EXPECT_EQ(*drained.error, "the file became shorter while it was read");
    EXPECT_LT(drained.bytes.size(), content.size());
    EXPECT_TRUE(drained.bytes == content.substr(0, drained.bytes.size()));
    g_object_unref(stream);
}

TEST(AssetStream, LettingGoMidwayReleasesTheFile) {
    TempDir dir;
    const fs::path file = dir.write("left.bin", pattern(8 << 20));
    Runtime runtime(1, 2);
    const std::size_t before = open_descriptors();
    GInputStream* stream =
        asset_stream_new(runtime, open_file(file), 0, fs::file_size(file), nullptr);
    std::array<char, 8192> buffer{};
    ASSERT_GT(g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, nullptr), 0);
    g_object_unref(stream);  // with the read-ahead still running
    EXPECT_TRUE(wait_until([&] { return open_descriptors() == before; },
                           std::chrono::duration_cast<std::chrono::milliseconds>(DEADLINE)))
        << "the file stayed open";
}

}  // namespace
}  // namespace vellaris::windows::gtk
