/*
 * Builds the shell's AppConfig by copying the compiled-in configuration into owned strings and
 * attaching the caller's asset table. spawn_context_thread runs that build on its own thread and
 * blocks until it ends; a job on the caller's stack carries the table in and the result, or the
 * exception text, out. The policy header and the URL scheme are computed separately, from values
 * passed in.
 */
#include "lib/shell/app_config.hpp"

#include <cstring>
#include <exception>
#include <optional>

#include <fmt/format.h>
#include <pthread.h>

#include "lib/app_config.hpp"
#include "lib/os_error.hpp"

namespace vellaris::shell {
namespace {

constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

// An empty `answer` after the join means the build threw, and `panic` then holds the text.
struct ContextJob {
    const EmbeddedAssets* assets;
    std::optional<Result<AppConfig>> answer;
    std::string panic;
};

void* run_context_job(void* raw) {
    auto* job = static_cast<ContextJob*>(raw);
    // An exception leaving a pthread start routine would end the program, so both handlers turn it
    // into text.
    try {
        job->answer = generated_context(*job->assets);
    } catch (const std::exception& error) {
        job->panic = error.what();
    } catch (...) {
        job->panic = "unknown failure";
    }
    return nullptr;
}

}  // namespace

Result<AppConfig> generated_context(const EmbeddedAssets& assets) {
    if (assets.find("/index.html") == nullptr) {
        return fail("the embedded interface has no /index.html");
    }
    // Everything but the asset table comes from the one compiled-in configuration.
    const vellaris::AppConfig& fixed = app_config();
    AppConfig config;
    config.product_name = std::string(fixed.product_name);
    config.version = std::string(fixed.version);
    config.identifier = std::string(fixed.identifier);
    for (const auto& window : fixed.windows) {
        WindowConfig out;
        out.label = std::string(window.label);
        out.page = std::string(window.url);
        out.title = std::string(window.title);
        out.width = window.width;
        out.height = window.height;
        out.min_width = window.min_width;
        out.min_height = window.min_height;
        out.visible = window.visible;
        out.decorations = window.decorations;
        out.resizable = window.resizable;
        out.focus = window.focus;
        out.host_file_drop = window.drag_drop_handler;
        config.windows.push_back(std::move(out));
    }
    for (const auto& directive : fixed.content_security_policy) {
        config.security_policy.emplace_back(std::string(directive.name),
                                            std::string(directive.sources));
    }
    config.asset_scope = std::string(fixed.asset_scope);
    for (const auto scheme : fixed.deep_link_schemes) {
        config.deep_link_schemes.emplace_back(scheme);
    }
    // Only the pointer is kept, so the asset table must outlive the returned configuration and its
    // copies.
    config.assets = &assets;
    return config;
}

tl::expected<AppConfig, ContextThreadError> spawn_context_thread(const EmbeddedAssets& assets) {
    ContextJob job{&assets, std::nullopt, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // pthread calls return the error number directly, so one status serves both steps, and a
    // refused stack size skips the creation.
    int status = pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK);
    pthread_t thread{};
    if (status == 0) {
        status = pthread_create(&thread, &attributes, run_context_job, &job);
    }
    pthread_attr_destroy(&attributes);
    if (status != 0) {
        return tl::make_unexpected(ContextThreadError{
            ContextFailure::ThreadNotCreated,
            fmt::format("unable to create thread with 8MiB stack: {}", os_error_text(status))});
    }
    // Linux shows at most 15 bytes of a thread's name.
    pthread_setname_np(thread, "generated-ctx");
    // Must come before `job` is read or goes out of scope, because the thread writes to it through
    // a raw pointer.
    pthread_join(thread, nullptr);
    if (!job.answer) {
        return tl::make_unexpected(ContextThreadError{ContextFailure::BuilderFailed, job.panic});
    }
    // The build ran but answered a failure, such as a missing /index.html; its message is passed
    // on.
    if (!*job.answer) {
        return tl::make_unexpected(
            ContextThreadError{ContextFailure::BuilderFailed, job.answer->error().message});
    }
    return std::move(**job.answer);
}

// With sources `a` for default-src, `b` for connect-src and origin `o`, the result is "default-src
// a; connect-src b o asset:". A directive that the configuration lacks is not added.
std::string content_security_policy(const AppConfig& config, std::string_view page_origin) {
    std::string policy;
    for (const auto& [directive, sources] : config.security_policy) {
        if (!policy.empty()) {
            policy += "; ";
        }
        policy += directive + " " + sources;
        if (directive == "connect-src") {
            policy += fmt::format(" {} asset:", page_origin);
        } else if (directive == "media-src") {
            policy += fmt::format(" {}", page_origin);
        }
    }
    return policy;
}

std::string_view url_scheme_for(std::string_view identifier) {
    return identifier == "app.vellaris.staging" ? "vellaris-staging" : "vellaris";
}

}  // namespace vellaris::shell
