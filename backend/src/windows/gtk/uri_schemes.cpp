/*
 * Answers WebKit's requests for two custom URI schemes, one for embedded pages and one for local
 * files. A page is looked up, decompressed and answered within the handler call on the main
 * thread. A local file is checked against the scope there, opened and read by a blocking-pool job
 * that fills a shared AssetAnswer, and then sent from the main thread again. Both routes end in
 * finish_with_stream, which builds the WebKit response. The handlers keep a plain pointer to the
 * SchemeSettings, so these must outlive their use by the context.
 */
#include "windows/gtk/uri_schemes.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "windows/gtk/asset_server.hpp"
#include "windows/gtk/asset_stream.hpp"
#include "windows/gtk/main_thread.hpp"

namespace vellaris::windows::gtk {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Upper limit on what is read from the start of a file to guess its type; a smaller file is
// sniffed whole.
constexpr std::size_t SNIFF_BYTES = 4096;

/// Finishes `request` with `stream` (`length` bytes, -1 when unknown).
void finish_with_stream(WebKitURISchemeRequest* request,
                        int status,
                        GInputStream* stream,
                        gint64 length,
                        const std::string& content_type,
                        const Headers& headers) {
    // The response takes its own reference to the stream, so the caller still has to release the
    // one it holds. The header list created below is handed over to the response and is not freed
    // here.
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // The header list replaces the response's own, so it names the type as well.
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(soup_headers, "Content-Type", content_type.c_str());
    for (const auto& [name, value] : headers) {
        soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, soup_headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// Sends a body held in memory without copying its bytes. The string moves to the heap, the GBytes
// points into it and deletes it when the last reader is done, which may be after this function has
// returned. The length is taken before the move, which leaves `body` unspecified.
void finish_with(WebKitURISchemeRequest* request,
                 int status,
                 std::string body,
                 const std::string& content_type,
                 const Headers& headers) {
    const auto length = static_cast<gint64>(body.size());
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(),
        owned->size(),
        [](gpointer data) { delete static_cast<std::string*>(data); },
        owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    finish_with_stream(request, status, stream, length, content_type, headers);
    g_object_unref(stream);
}

// ---------------------------------------------------------------- pages

void serve_app_page(WebKitURISchemeRequest* request, gpointer data) {
    const auto* settings = static_cast<const SchemeSettings*>(data);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    const std::string path = app_asset_path(raw_path == nullptr ? "/" : raw_path);
    // Built before the lookup so that the 404 and 500 answers carry the same policy as a page.
    const Headers headers = {
        {"Content-Security-Policy", settings->policy},
        {"X-Content-Type-Options", "nosniff"},
    };
    const EmbeddedAsset* asset = settings->assets->find(path);
    if (asset == nullptr) {
        finish_with(request, 404, "Not found", "text/plain", headers);
        return;
    }
    // Decompressed anew for each request and not cached, so the result can be moved into the
    // reply.
    auto bytes = decompress_asset(*asset);
    if (!bytes) {
        std::fprintf(stderr, "[vellaris] %s\n", bytes.error().message.c_str());
        finish_with(request, 500, bytes.error().message, "text/plain", headers);
        return;
    }
    finish_with(request, 200, std::move(*bytes), std::string(mime_type_for(path)), headers);
}

// ---------------------------------------------------------------- assets

std::string guess_content_type(const std::string& path, std::string_view head) {
    // GIO guesses from the file name and the first bytes together, and its best guess is used even
    // when it is uncertain. Its content type is then turned into a MIME type. Both strings are
    // allocated by GLib, so the text is copied before they are freed.
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(
        path.c_str(), reinterpret_cast<const guchar*>(head.data()), head.size(), &uncertain);
    gchar* mime = g_content_type_get_mime_type(type);
    std::string text = mime == nullptr ? "" : mime;
    g_free(mime);
    g_free(type);
    return text.empty() ? "application/octet-stream" : text;
}

/// A prepared answer, built on a blocking-pool thread and sent from the main thread.
struct AssetAnswer {
    int status = 200;
    std::string content_type = "text/plain";
    Headers headers;
    std::string body;                // when there is no stream
    GInputStream* stream = nullptr;  // owned
    gint64 length = 0;

    AssetAnswer() = default;
    // A copy would hold the same stream pointer without a reference of its own, and the two
    // destructors would release it twice.
    AssetAnswer(const AssetAnswer&) = delete;
    AssetAnswer& operator=(const AssetAnswer&) = delete;
    ~AssetAnswer() {
        // Covers both a sent answer, where WebKit's response has its own reference, and one that
        // is dropped without being sent.
        if (stream != nullptr) {
            g_object_unref(stream);
        }
    }
};

// Leaves `headers` untouched, so a 416 answer keeps the Content-Range that prepare_asset added
// before calling this.
void plain(AssetAnswer& answer, int status, std::string text) {
    answer.status = status;
    answer.content_type = "text/plain";
    answer.body = std::move(text);
}

/// Opens the file and plans the reply; never on the main thread.
void prepare_asset(Runtime& runtime,
                   const std::shared_ptr<const WeakView>& view,
                   const std::string& path,
                   const std::optional<std::string>& range,
                   AssetAnswer& answer) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a pipe, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. The type is checked on the open
    // descriptor, so it applies to the very file that is read afterwards.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // Folders, devices and pipes are never served: reading one could block or never end.
        if (fd >= 0) {
            ::close(fd);
        }
        plain(answer, 404, "Not found");
        return;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const AssetReply reply =
        plan_asset_reply(range ? std::optional<std::string_view>(*range) : std::nullopt, size);
    if (!reply.content_range.empty()) {
        answer.headers.emplace_back("Content-Range", reply.content_range);
    }
    if (reply.status == 416) {
        ::close(fd);
        plain(answer, 416, "");
        return;
    }
    // A failed read leaves the head empty, and the type is then guessed from the name alone. pread
    // does not move the descriptor's offset.
    std::string head(std::min<std::uint64_t>(SNIFF_BYTES, size), '\0');
    const ssize_t sniffed = ::pread(fd, head.data(), head.size(), 0);
    head.resize(sniffed > 0 ? static_cast<std::size_t>(sniffed) : 0);
    answer.status = reply.status;
    answer.content_type = guess_content_type(path, head);
    // On this path the descriptor goes to the stream and must not be closed here; every other path
    // closes it in this function.
    if (reply.to_end) {
        // The web engine pulls the rest through the stream, in its own time.
        answer.stream = asset_stream_new(runtime, fd, reply.first, reply.length, view);
        answer.length = static_cast<gint64>(reply.length);
        return;
    }
    // Reads a range that ends early into memory. pread may return less than asked: for 500 bytes
    // from offset 1000, a first read of 200 makes the next one ask for 300 at offset 1200.
    std::string body(reply.length, '\0');
    std::size_t done = 0;
    while (done < body.size()) {
        const ssize_t count = ::pread(
            fd, body.data() + done, body.size() - done, static_cast<off_t>(reply.first + done));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the file has become shorter since fstat, and a negative count is a real
        // error. Either way the body stays short and the check below answers 500 instead of
        // sending fewer bytes than planned.
        if (count <= 0) {
            break;
        }
        done += static_cast<std::size_t>(count);
    }
    ::close(fd);
    if (done != body.size()) {
        plain(answer, 500, "could not read the file");
        return;
    }
    answer.body = std::move(body);
}

// Sends an answer once only, because the body is moved out of it. Refusals call it straight from
// the handler, prepared files through post_to_main.
void send_asset(WebKitURISchemeRequest* request, AssetAnswer& answer) {
    Headers headers = {
        {"Access-Control-Allow-Origin", std::string(APP_ORIGIN)},
        {"Accept-Ranges", "bytes"},
    };
    headers.insert(headers.end(), answer.headers.begin(), answer.headers.end());
    if (answer.stream != nullptr) {
        finish_with_stream(
            request, answer.status, answer.stream, answer.length, answer.content_type, headers);
        return;
    }
    finish_with(request, answer.status, std::move(answer.body), answer.content_type, headers);
}

void serve_local_file(WebKitURISchemeRequest* request, gpointer data) {
    auto* settings = static_cast<SchemeSettings*>(data);
    auto path = asset_url_path(webkit_uri_scheme_request_get_uri(request));
    auto answer = std::make_shared<AssetAnswer>();
    if (!path) {
        plain(*answer, 400, path.error().message);
        send_asset(request, *answer);
        return;
    }
    // Decided before the file is touched, so a refused path gives 403 whether or not it exists.
    // The first test also keeps an unset scope from being dereferenced.
    if (!settings->asset_scope || !asset_path_allowed(*settings->asset_scope, *path)) {
        plain(*answer, 403, fmt::format("path is outside the asset scope: {}", *path));
        send_asset(request, *answer);
        return;
    }
    // Copied into a string of its own, since the job reads it on another thread after this handler
    // has returned.
    std::optional<std::string> range;
    SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
    if (const char* value = request_headers == nullptr
                                ? nullptr
                                : soup_message_headers_get_one(request_headers, "Range")) {
        range = value;
    }
    // Held until the answer is sent; released with the task if the exit drops it.
    auto held = std::shared_ptr<WebKitURISchemeRequest>(
        WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
        [](WebKitURISchemeRequest* owned) { g_object_unref(owned); });
    // The job captures the runtime by reference, so it must outlive the jobs it runs. The weak
    // view is made here, while still on the main thread.
    Runtime& runtime = *settings->runtime;
    auto view = std::make_shared<const WeakView>(webkit_uri_scheme_request_get_web_view(request));
    runtime.spawn_blocking(
        [&runtime, view, held, answer, path = std::move(*path), range = std::move(range)] {
            prepare_asset(runtime, view, path, range, *answer);
            post_to_main([held, answer] { send_asset(held.get(), *answer); });
        });
}

}  // namespace

void register_uri_schemes(WebKitWebContext* context, SchemeSettings& settings) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const auto scheme : {APP_SCHEME, ASSET_SCHEME}) {
        const std::string name(scheme);
        // Marked secure, so that WebKit does not treat content from these schemes as insecure
        // content in a secure page.
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
    webkit_web_context_register_uri_scheme(
        context, std::string(APP_SCHEME).c_str(), serve_app_page, &settings, nullptr);
    webkit_web_context_register_uri_scheme(
        context, std::string(ASSET_SCHEME).c_str(), serve_local_file, &settings, nullptr);
}

}  // namespace vellaris::windows::gtk
