/*
 * Keeps a list in memory of calls with their arguments, outcome and duration. A call enters
 * through `begin`, whose returned number the caller hands to `finish` once the outcome is known;
 * `note` does both in one step. Numbers are given out and entries appended under the same lock, so
 * the list stays sorted by `seq`, and the search in `finish` depends on that. `begin` passes its
 * arguments through `recordable_args` before storing them.
 */
#include "call_log.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

namespace vellaris::test_host {
namespace {

constexpr std::string_view REDACTED = "<redacted>";
constexpr std::size_t LONGEST_RECORDED_ARRAY = 1000;

// Brings the spellings of a name to one form, so "api_key", "apiKey" and "API-KEY" all become
// "apikey".
std::string folded(std::string_view name) {
    std::string out;
    for (const char c : name) {
        if (c != '_' && c != '-') {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

// "apiKey", "api_key", "accessToken", "password", "clientSecret", and the
// credential headers; not "maxTokens" or "tokenCount".
bool secret_name(std::string_view name) {
    const std::string key = folded(name);
    // The end of the name is compared: "accesstoken" matches, while "maxtokens" ends in "s" and
    // "tokencount" in "count".
    for (const std::string_view ending : {"apikey", "token", "password", "secret"}) {
        if (key.ends_with(ending)) {
            return true;
        }
    }
    return key == "authorization" || key == "proxyauthorization" || key == "cookie" ||
           key == "setcookie";
}

ordered_json recordable(const json& value) {
    if (value.is_object()) {
        ordered_json out = ordered_json::object();
        for (const auto& [key, member] : value.items()) {
            // A secret key hides its whole member, even an object or array, without descending
            // into it.
            out[key] = secret_name(key) ? ordered_json(REDACTED) : recordable(member);
        }
        return out;
    }
    if (value.is_array()) {
        // Exactly 1000 items are still recorded one by one; 1001 become "<array of 1001 items>".
        if (value.size() > LONGEST_RECORDED_ARRAY) {
            return fmt::format("<array of {} items>", value.size());
        }
        // A [name, value] header pair keeps its name and hides a credential.
        if (value.size() == 2 && value[0].is_string() && value[1].is_string() &&
            secret_name(value[0].get_ref<const std::string&>())) {
            return ordered_json::array({value[0].get<std::string>(), REDACTED});
        }
        ordered_json out = ordered_json::array();
        for (const auto& item : value) {
            out.push_back(recordable(item));
        }
        return out;
    }
    return to_ordered(value);
}

}  // namespace

ordered_json recordable_args(const json& args) {
    return args.is_null() ? ordered_json::object() : recordable(args);
}

std::uint64_t CallLog::begin(const std::string& window, const std::string& call, const json& args) {
    ordered_json record = ordered_json::object();
    record["window"] = window;
    record["call"] = call;
    record["args"] = recordable_args(args);
    // The record is built before locking, so copying large arguments does not hold up other
    // threads.
    std::lock_guard lock(m_mutex);
    const std::uint64_t seq = m_next_seq++;
    record["seq"] = seq;
    record["ok"] = nullptr;
    record["ms"] = nullptr;
    m_entries.push_back({seq, std::move(record), std::chrono::steady_clock::now()});
    return seq;
}

void CallLog::finish(std::uint64_t seq, const Result<ordered_json>& outcome) {
    std::lock_guard lock(m_mutex);
    // Entries are in seq order: the one sought is found by bisection.
    const auto found = std::lower_bound(
        m_entries.begin(), m_entries.end(), seq, [](const Entry& entry, std::uint64_t wanted) {
            return entry.seq < wanted;
        });
    // A number that was never given out is ignored.
    if (found == m_entries.end() || found->seq != seq) {
        return;
    }
    found->record["ok"] = outcome ? ordered_json(true) : ordered_json(outcome.error().message);
    found->record["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - found->started)
                              .count();
}

void CallLog::note(const std::string& window,
                   const std::string& call,
                   const ordered_json& args,
                   const Result<void>& outcome) {
    ordered_json record = ordered_json::object();
    record["window"] = window;
    record["call"] = call;
    record["args"] = args;
    std::lock_guard lock(m_mutex);
    const std::uint64_t seq = m_next_seq++;
    record["seq"] = seq;
    record["ok"] = outcome ? ordered_json(true) : ordered_json(outcome.error().message);
    record["ms"] = 0;
    m_entries.push_back({seq, std::move(record), std::chrono::steady_clock::now()});
}

ordered_json CallLog::entries_after(std::uint64_t since) {
    std::lock_guard lock(m_mutex);
    ordered_json out = ordered_json::array();
    // Numbers start at 1, so `since` 0 returns everything. An entry at or below `since` is not
    // returned again, even if its outcome has arrived meanwhile.
    for (const Entry& entry : m_entries) {
        if (entry.seq > since) {
            out.push_back(entry.record);
        }
    }
    return out;
}

}  // namespace vellaris::test_host
