#include "lib/shell/app_config.hpp"

#include <cstring>
#include <exception>
#include <optional>

#include <fmt/format.h>
#include <pthread.h>

#include "lib/app_identity.hpp"
#include "lib/os_error.hpp"

namespace vellaris::shell {
namespace {

constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
constexpr std::string_view PRODUCT_SITE = "https://vellaris.app";

struct ContextJob {
    const EmbeddedAssets* assets;
    std::optional<Result<AppConfig>> answer;
    std::string panic;
};

void* run_context_job(void* raw) {
    auto* job = static_cast<ContextJob*>(raw);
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
    AppConfig config;
    config.product_name = std::string(PRODUCT_NAME);
    config.version = "0.53.1";
    config.identifier = std::string(APP_IDENTIFIER);
    WindowConfig main;
    main.label = "main";
    main.page = "index.html";
    main.title = std::string(PRODUCT_NAME);
    main.width = 1280;
    main.height = 768;
    main.min_width = 480;
    main.min_height = 640;
    main.visible = false;
    main.decorations = false;
    config.windows.push_back(std::move(main));
    config.security_policy = {
        {"connect-src",
         "ipc: http://ipc.localhost http: https: http://localhost: ws://localhost:*"},
        {"default-src", "'self'"},
        {"frame-src",
         fmt::format("'self' {} https://www.youtube.com https://www.youtube-nocookie.com",
                     PRODUCT_SITE)},
        {"img-src", "'self' asset: http://* https://* data: blob:"},
        {"media-src", "stream: http://* https://* asset: https://*"},
        {"script-src", "'self' 'wasm-unsafe-eval' https://www.youtube.com https://s.ytimg.com"},
        {"style-src", "'self' 'unsafe-inline'"},
    };
    config.asset_scope = "**";
    config.deep_link_schemes = {"vellaris"};
    config.assets = &assets;
    return config;
}

tl::expected<AppConfig, ContextThreadError> spawn_context_thread(const EmbeddedAssets& assets) {
    ContextJob job{&assets, std::nullopt, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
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
    pthread_join(thread, nullptr);
    if (!job.answer) {
        return tl::make_unexpected(ContextThreadError{ContextFailure::BuilderFailed, job.panic});
    }
    if (!*job.answer) {
        return tl::make_unexpected(
            ContextThreadError{ContextFailure::BuilderFailed, job.answer->error().message});
    }
    return std::move(**job.answer);
}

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
