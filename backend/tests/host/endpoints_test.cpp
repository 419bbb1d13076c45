#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/app_config.hpp"
#include "lib/json.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::host {
namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// CMake wraps its messages: compare with every run of blanks as one space.
std::string collapsed(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\n' || c == '\t';
        if (!blank) {
            out += c;
        } else if (!out.empty() && out.back() != ' ') {
            out += ' ';
        }
    }
    return out;
}

std::string_view directive(const AppConfig& config, std::string_view name) {
    for (const auto& entry : config.content_security_policy) {
        if (entry.name == name) {
            return entry.sources;
        }
    }
    return {};
}

TEST(Endpoints, TheConfigurationHoldsTheEndpointsFileAddresses) {
    auto file = parse_json(read_text(VELLARIS_ENDPOINTS_PATH));
    ASSERT_TRUE(file.has_value());
    const json& service = file->root.at("productService");
    std::vector<std::string> expected;
    for (const auto& host : service.at("releaseHosts")) {
        if (!host.get<std::string>().empty()) {
            expected.push_back(host.get<std::string>() +
                               "/api/releases/{{target}}/{{current_version}}");
        }
    }
    const AppConfig& config = app_config();
    EXPECT_EQ(
        std::vector<std::string>(config.updater.endpoints.begin(), config.updater.endpoints.end()),
        expected);
    const auto site = service.at("webSite").get<std::string>();
    EXPECT_EQ(directive(config, "frame-src"),
              "'self'" + (site.empty() ? "" : " " + site) +
                  " https://www.youtube.com https://www.youtube-nocookie.com");
}

TEST(Endpoints, ABadFileStopsTheBuildWithAClearMessage) {
    struct Case {
        const char* content;
        const char* message;  // nullptr: accepted
    };
    const Case cases[] = {
        {R"({"productService": {"releaseHosts": ["https://r.example.com", ""], "webSite": ""}})",
         nullptr},
        {R"({"productService": {"releaseHosts": [], "webSite": "http://127.0.0.1:8080"}})",
         nullptr},
        {R"({"productService": )", "does not parse"},
        {R"({"productService": {"releaseHosts": "x", "webSite": ""}})",
         "releaseHosts must be a list"},
        {R"({"productService": {"releaseHosts": ["http://releases.example.com"], "webSite": ""}})",
         "must be an origin with https, or plain http on localhost or 127.0.0.1"},
        {R"({"productService": {"releaseHosts": [], "webSite": "ftp://example.com"}})",
         "productService.webSite \"ftp://example.com\" must be an origin"},
        {R"({"productService": {"releaseHosts": [], "webSite": "https://example.com/path"}})",
         "must be an origin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const testing::TempDir dir;
        const auto file = dir.write("endpoints.json", c.content);
        const auto got = testing::run_process(
            {VELLARIS_CMAKE_PATH,
             "-DVELLARIS_ENDPOINTS_FILE=" + file.string(),
             "-DVELLARIS_ENDPOINTS_HEADER=" + (dir.path() / "endpoints.hpp").string(),
             "-P",
             VELLARIS_ENDPOINTS_SCRIPT});
        if (c.message == nullptr) {
            EXPECT_EQ(got.status, 0) << got.err;
        } else {
            const std::string err = collapsed(got.err);
            EXPECT_NE(got.status, 0);
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
            EXPECT_NE(err.find(file.string()), std::string::npos) << err;
        }
    }
}

}  // namespace
}  // namespace vellaris::host
