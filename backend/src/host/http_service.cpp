/*
 * Runs HTTP requests for pages on the runtime's blocking pool and hands back the head first, then
 * the body in pieces. fetch checks the URL and registers a Transfer under an id, send starts it,
 * read_body drains its queue, and cancel or a drained body forgets the id. The transfer thread and
 * the readers meet in Transfer, under its mutex and one condition variable. Shared holds the
 * cookie jar, the scope check and the id map, and is owned jointly by the client and its
 * transfers, so a running job can outlast the client.
 */
#include "host/http_service.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <optional>

#include <curl/curl.h>
#include <fmt/format.h>
#include <strings.h>

#include "host/base64.hpp"

namespace vellaris::host {
namespace {

// At most this many chunks wait for the page: the transfer pauses, not the memory grows.
constexpr std::size_t QUEUE_LIMIT = 32;
// Bytes after which read_body stops adding chunks (1 MiB). The size is tested before a chunk is
// added, so an answer can pass it by part of one chunk.
constexpr std::size_t READ_LIMIT = 1 << 20;
// Redirects followed, not requests made: run counts hops from 0 to 20, so up to 21 requests go out
// before it gives up.
constexpr int MAX_REDIRECTS = 20;

// Both fetch and the redirect check in run pass this name to check_url, which keeps first URLs and
// redirect targets under one rule.
const PluginName FETCH_SCOPE{"http", "fetch"};

}  // namespace

// Has to run before any other libcurl call, which is why the HttpClient constructor calls it
// first. The language guards the initialization of a function's static, so threads that arrive
// together wait until the set-up is done.
void ensure_curl_global() {
    // libcurl's (and through it OpenSSL's) process-wide set-up, once, and
    // released at exit so the leak checker finds nothing left over. Every
    // transfer has ended by then: they run on the runtime's pools, which the
    // hosts stop before static objects go.
    static const struct CurlGlobal {
        CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
        ~CurlGlobal() { curl_global_cleanup(); }
        CurlGlobal(const CurlGlobal&) = delete;
        CurlGlobal& operator=(const CurlGlobal&) = delete;
    } global;
}

/// The jar and the scope shared by all transfers; outlives the client while a transfer runs.
struct HttpClient::Shared {
    // A copy, not a reference: a cancelled transfer may still check a redirect
    // after the router that owns the original is gone.
    const CapabilityCheck check;
    CURLSH* share = nullptr;
    // One mutex serves whatever kind of data libcurl asks to lock through the two callbacks below.
    std::mutex cookie_mutex;
    // The open requests by id; here, not in the client, so a transfer that
    // fails after the client is gone can still forget itself.
    std::mutex transfers_mutex;
    // Guarded by transfers_mutex; ids start at 1 and are not reused.
    std::uint64_t next_rid = 1;
    std::map<std::uint64_t, std::shared_ptr<Transfer>> transfers;

    // Finds and removes in one locked step, so of several threads ending the same request just one
    // gets the pointer and the others get null. The transfer itself lives on while its job or a
    // reader holds it.
    std::shared_ptr<Transfer> take(std::uint64_t rid) {
        std::lock_guard lock(transfers_mutex);
        const auto it = transfers.find(rid);
        if (it == transfers.end()) {
            return nullptr;
        }
        auto transfer = std::move(it->second);
        transfers.erase(it);
        return transfer;
    }

    explicit Shared(const CapabilityCheck& scope) : check(scope) {
        share = curl_share_init();
        // Cookies are the one thing shared here; DNS answers and connections stay with each easy
        // handle.
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        // libcurl keeps this raw pointer for the callbacks, so a Shared must stay at one address
        // for its whole life; make_shared sees to that.
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    }
    // libcurl refuses to free a share that an easy handle still uses. Each transfer owns a
    // reference to Shared and cleans up its handle inside run, so none is attached by now. The
    // mutex, being a member, still exists while this body runs.
    ~Shared() { curl_share_cleanup(share); }

    // The access kind is ignored: readers of the jar take the mutex exclusively too.
    static void lock(CURL*, curl_lock_data, curl_lock_access, void* self) {
        static_cast<Shared*>(self)->cookie_mutex.lock();
    }
    static void unlock(CURL*, curl_lock_data, void* self) {
        static_cast<Shared*>(self)->cookie_mutex.unlock();
    }
};

// One request from registration to its last byte. The map holds it and it holds Shared, a cycle
// that is broken when the id is taken out of the map.
struct HttpClient::Transfer {
    HttpRequest request;
    std::shared_ptr<Shared> shared;

    // Guards the fields from here through on_head. It is released before on_head is called.
    std::mutex mutex;
    // Signals both ways: readers wait on it for data or the end, the transfer thread for room in
    // the queue. Hence notify_all at each change.
    std::condition_variable changed;
    bool started = false;
    bool cancelled = false;
    // Decides where a failure goes: before the head it answers on_head, afterwards it is left in
    // error for read_body.
    bool head_ready = false;
    bool finished = false;
    std::optional<std::string> error;
    ordered_json head;
    std::deque<std::string> chunks;
    /// Answers fetch_send once: with the head, or with the failure that came first.
    std::function<void(Result<ordered_json>)> on_head;
    // Written by send before the job is spawned, so the transfer thread can read it without the
    // lock.
    std::uint64_t rid = 0;

    // Per hop, touched only by the transfer thread.
    long hop_status = 0;
    std::vector<std::pair<std::string, std::string>> hop_headers;
    std::string hop_status_text;
    bool hop_is_redirect = false;
    std::string current_url;
    // Set just while a hop runs; on_header needs it to ask for the status code.
    CURL* easy = nullptr;

    void publish_head() {
        // A list of pairs rather than an object, so repeated names such as Set-Cookie all survive,
        // in order.
        ordered_json headers = ordered_json::array();
        for (const auto& [name, value] : hop_headers) {
            headers.push_back({name, value});
        }
        std::function<void(Result<ordered_json>)> reply;
        ordered_json answer;
        {
            std::lock_guard lock(mutex);
            head = ordered_json::object();
            head["status"] = hop_status;
            head["statusText"] = hop_status_text;
            head["url"] = current_url;
            head["headers"] = std::move(headers);
            head_ready = true;
            changed.notify_all();
            // Emptying on_head under the lock means a later finish finds nothing to call, so the
            // caller is answered once.
            reply = std::exchange(on_head, nullptr);
            answer = head;
        }
        // Called without the lock, because the receiver may go straight on to read_body or cancel,
        // which take the same mutex.
        if (reply) {
            answer["rid"] = rid;
            reply(std::move(answer));
        }
    }

    // libcurl calls this once per header line, without a terminating zero. Returning anything but
    // the full size would abort the transfer.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        std::string_view line(data, size * count);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        // A status line starts a new response, so headers of an earlier one, such as a 1xx answer,
        // are dropped. "HTTP/1.1 404 Not Found" has its spaces at 8 and 12, which leaves "Not
        // Found"; without a second space the text is empty.
        if (line.substr(0, 5) == "HTTP/") {
            self->hop_headers.clear();
            const auto first = line.find(' ');
            const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
            self->hop_status_text = second == std::string_view::npos
                                        ? std::string()
                                        : std::string(line.substr(second + 1));
        } else if (line.empty()) {
            // The blank line closes the head, so the code and the headers are complete here and
            // the body has not begun.
            curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &self->hop_status);
            bool has_location = false;
            for (const auto& [name, value] : self->hop_headers) {
                has_location = has_location || strcasecmp(name.c_str(), "location") == 0;
            }
            // 1xx answers are followed by the real one.
            if (self->hop_status >= 200) {
                // A 3xx without Location, such as 304, has nowhere to go and is published as the
                // final answer.
                self->hop_is_redirect =
                    self->hop_status >= 300 && self->hop_status < 400 && has_location;
                if (!self->hop_is_redirect) {
                    self->publish_head();
                }
            }
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            // Splits at the first colon, so "Location: /a:b" gives the value "/a:b". The name
            // keeps the server's case.
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') {
                value.remove_prefix(1);
            }
            self->hop_headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        return size * count;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        // The body of a redirect is read and dropped; the page sees just the final one.
        if (self->hop_is_redirect) {
            return size * count;
        }
        std::unique_lock lock(self->mutex);
        // Blocks the transfer thread while the queue is full, which stops libcurl from reading the
        // socket. on_progress cannot run meanwhile, so the wait has to watch cancelled itself.
        self->changed.wait(lock,
                           [&] { return self->cancelled || self->chunks.size() < QUEUE_LIMIT; });
        if (self->cancelled) {
            return 0;  // aborts the transfer
        }
        // Copied, since libcurl's buffer is valid only during the callback.
        self->chunks.emplace_back(data, size * count);
        self->changed.notify_all();
        return size * count;
    }

    // A nonzero answer aborts the transfer. libcurl calls this regularly even when no data moves,
    // so a cancel also ends a stalled connection.
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<Transfer*>(user);
        std::lock_guard lock(self->mutex);
        return self->cancelled ? 1 : 0;
    }

    // Ends the transfer, with a failure or with nullopt for success, and wakes readers. If no head
    // was published, it also gives on_head its answer.
    void finish(std::optional<std::string> failure) {
        std::function<void(Result<ordered_json>)> reply;
        std::string text;
        {
            std::lock_guard lock(mutex);
            finished = true;
            // After a cancel, libcurl's text would just describe the abort this code caused, so it
            // is not stored and the caller gets "request cancelled".
            if (failure && !cancelled) {
                error = std::move(failure);
            }
            changed.notify_all();
            if (!head_ready) {
                reply = std::exchange(on_head, nullptr);
                text = error.value_or("request cancelled");
            }
        }
        // The failure path of on_head locks transfers_mutex through take; calling it here, after
        // the block, keeps the two mutexes from nesting.
        if (reply) {
            reply(fail(text));
        }
    }

    // The job's body: one easy handle per hop, with cookies carried between hops by the share.
    // Each way out passes through finish, so readers are not left waiting.
    void run() {
        current_url = request.url;
        std::string method = request.method;
        std::string body = request.body;
        for (int hop = 0; hop <= MAX_REDIRECTS; ++hop) {
            easy = curl_easy_init();
            curl_slist* header_list = nullptr;
            for (const auto& [name, value] : request.headers) {
                // curl_slist_append copies the text, so the temporary may go; the list itself must
                // last until the perform is over.
                header_list =
                    curl_slist_append(header_list, fmt::format("{}: {}", name, value).c_str());
            }
            curl_easy_setopt(easy, CURLOPT_URL, current_url.c_str());
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
            // libcurl must not follow redirects itself, or the next URL would be requested before
            // check_url saw it.
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
            curl_easy_setopt(easy, CURLOPT_SHARE, shared->share);
            curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
            // Keeps libcurl from using signals for timeouts, which would not suit a process with
            // many threads.
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
            // Limits connecting to 30 seconds. There is no limit on the whole transfer, as a slow
            // reader may hold it back for long.
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);
            curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
            curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
            curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
            curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
            // Sets the verb itself; POSTFIELDS below would otherwise turn a PUT or PATCH into a
            // POST.
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
            if (method == "HEAD") {
                curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
            } else if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
                // libcurl keeps the pointer and does not copy, so body must stay unchanged until
                // the perform returns. An empty POST, PUT or PATCH comes here too and sends a body
                // of length 0.
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
                curl_easy_setopt(
                    easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            }
            // Left true by the previous hop, it would make a hop that brought no head look like
            // another redirect.
            hop_is_redirect = false;
            const CURLcode code = curl_easy_perform(easy);
            char* location_text = nullptr;
            // libcurl answers with an absolute URL, a relative Location already resolved against
            // the current one. The text belongs to the handle, so it is copied before the cleanup.
            curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location_text);
            const std::string location = location_text != nullptr ? location_text : "";
            curl_easy_cleanup(easy);
            curl_slist_free_all(header_list);
            easy = nullptr;
            if (code != CURLE_OK) {
                finish(fmt::format("error sending request for url ({}): {}",
                                   current_url,
                                   curl_easy_strerror(code)));
                return;
            }
            if (!hop_is_redirect) {
                // Covers a transfer that succeeded without on_header publishing a head. No lock is
                // needed to read the flag, since this thread alone writes it.
                if (!head_ready) {
                    publish_head();
                }
                finish(std::nullopt);
                return;
            }
            // Every hop stays inside the scope the first URL was checked against.
            if (auto allowed = shared->check.check_url(FETCH_SCOPE, location); !allowed) {
                finish(fmt::format("Redirect refused: {}", allowed.error().message));
                return;
            }
            // A POST answered with 302 goes on as a GET without a body, while a PUT answered with
            // 302, or a POST with 307, repeats its method and body.
            if (hop_status == 303 ||
                ((hop_status == 301 || hop_status == 302) && method == "POST")) {
                method = "GET";
                body.clear();
            }
            current_url = location;
        }
        finish(
            fmt::format("error following redirects for url ({}): too many redirects", request.url));
    }
};

// The comma runs the global set-up before Shared's constructor makes its first libcurl call. The
// runtime is kept by reference and must outlive the client.
HttpClient::HttpClient(const CapabilityCheck& check, Runtime& runtime)
    : m_shared((ensure_curl_global(), std::make_shared<Shared>(check))), m_runtime(runtime) {}

HttpClient::~HttpClient() {
    cancel_all();
}

// Empties the map in one step, then flags each transfer without holding the map's lock. Running
// jobs keep their own reference and stop when they see the flag; their ids are unknown from here
// on.
void HttpClient::cancel_all() {
    std::map<std::uint64_t, std::shared_ptr<Transfer>> transfers;
    {
        std::lock_guard lock(m_shared->transfers_mutex);
        transfers.swap(m_shared->transfers);
    }
    for (auto& [rid, transfer] : transfers) {
        std::lock_guard transfer_lock(transfer->mutex);
        transfer->cancelled = true;
        transfer->changed.notify_all();
    }
}

// Registers the request without any network traffic; that starts with send. A refused URL gets no
// id.
Result<std::uint64_t> HttpClient::fetch(HttpRequest request) {
    if (auto allowed = m_shared->check.check_url(FETCH_SCOPE, request.url); !allowed) {
        return tl::make_unexpected(allowed.error());
    }
    auto transfer = std::make_shared<Transfer>();
    transfer->request = std::move(request);
    transfer->shared = m_shared;
    std::lock_guard lock(m_shared->transfers_mutex);
    const std::uint64_t rid = m_shared->next_rid++;
    m_shared->transfers.emplace(rid, std::move(transfer));
    return rid;
}

// Returns an owning copy, so the transfer stays alive for the caller even if another thread
// removes the id.
std::shared_ptr<HttpClient::Transfer> HttpClient::find(std::uint64_t rid) {
    std::lock_guard lock(m_shared->transfers_mutex);
    const auto it = m_shared->transfers.find(rid);
    return it == m_shared->transfers.end() ? nullptr : it->second;
}

void HttpClient::send(std::uint64_t rid, std::function<void(Result<ordered_json>)> reply) {
    auto transfer = find(rid);
    if (!transfer) {
        reply(fail(fmt::format("Unknown request id {}", rid)));
        return;
    }
    {
        // Testing and setting started under one lock lets just one of two concurrent sends go
        // ahead.
        std::lock_guard lock(transfer->mutex);
        if (transfer->started) {
            reply(fail(fmt::format("Request {} was already sent", rid)));
            return;
        }
        transfer->started = true;
        transfer->rid = rid;
        // A failure before the head also forgets the request.
        transfer->on_head =
            [shared = m_shared.get(), rid, reply = std::move(reply)](Result<ordered_json> head) {
                // The raw Shared pointer is valid here because the transfer that calls this holds
                // a reference to it.
                if (!head) {
                    shared->take(rid);
                }
                reply(std::move(head));
            };
    }
    // A transfer the runtime drops unrun (the exit) still answers its caller.
    struct Run {
        std::shared_ptr<Transfer> transfer;
        bool ran = false;
        explicit Run(std::shared_ptr<Transfer> owned) : transfer(std::move(owned)) {}
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;
        ~Run() {
            if (!ran) {
                transfer->finish("request cancelled");
            }
        }
    };
    // Copies of the job share this one Run, so its destructor fires once, after the last copy is
    // gone.
    auto run = std::make_shared<Run>(std::move(transfer));
    m_runtime.spawn_blocking([run] {
        // Set before the work begins, so the destructor does not finish the transfer a second
        // time.
        run->ran = true;
        run->transfer->run();
    });
}

Result<ordered_json> HttpClient::send(std::uint64_t rid) {
    // Held by shared_ptr because std::function needs a copyable callable and a promise can only be
    // moved.
    auto answer = std::make_shared<std::promise<Result<ordered_json>>>();
    auto head = answer->get_future();
    send(rid, [answer](Result<ordered_json> result) { answer->set_value(std::move(result)); });
    return head.get();
}

// Blocks until there is a chunk or the transfer has ended, then joins what is queued into one
// answer.
Result<ordered_json> HttpClient::read_body(std::uint64_t rid) {
    auto transfer = find(rid);
    if (!transfer) {
        return fail(fmt::format("Unknown request id {}", rid));
    }
    std::unique_lock lock(transfer->mutex);
    transfer->changed.wait(lock, [&] { return !transfer->chunks.empty() || transfer->finished; });
    std::string data;
    while (!transfer->chunks.empty() && data.size() < READ_LIMIT) {
        data += transfer->chunks.front();
        transfer->chunks.pop_front();
    }
    // The queue has room again, so an on_body waiting on a full one can go on.
    transfer->changed.notify_all();
    const bool done = transfer->chunks.empty() && transfer->finished;
    if (done && transfer->error && data.empty()) {
        const std::string error = *transfer->error;
        // cancel locks this same mutex, which is not recursive, so it must be released first.
        lock.unlock();
        cancel(rid);
        return fail(error);
    }
    lock.unlock();
    if (done) {
        cancel(rid);
    }
    ordered_json answer = ordered_json::object();
    // Base64, because a JSON string cannot carry arbitrary bytes. The encoding runs after the lock
    // is released and does not hold up the transfer.
    answer["data"] = base64_encode(data);
    answer["done"] = done;
    return answer;
}

// Forgets the id, then raises the flag that on_body and on_progress watch. An unknown or already
// removed id is ignored, so cancelling twice does no harm.
void HttpClient::cancel(std::uint64_t rid) {
    std::shared_ptr<Transfer> transfer = m_shared->take(rid);
    if (!transfer) {
        return;
    }
    std::lock_guard lock(transfer->mutex);
    transfer->cancelled = true;
    transfer->changed.notify_all();
}

}  // namespace vellaris::host
