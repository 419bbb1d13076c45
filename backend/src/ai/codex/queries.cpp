/*
 * Asks a Codex app-server for its models, its rate limits and its account, starting a fresh server
 * for each question. The three query functions at the end go through codex_one_shot_request, pass
 * its error on as it is, and hand a good result to a parser that has no error path. In those
 * parsers a missing or wrongly typed member becomes an empty optional, false or a skipped element.
 * The to_json overloads then turn the parsed structs into camelCase objects for the caller's side.
 * No state is kept here between two queries.
 */
#include "ai/codex/queries.hpp"

#include "ai/cli_turn.hpp"
#include "ai/codex/app_server.hpp"

namespace vellaris::ai::codex {
namespace {

// A member of another type counts as absent: a number under `key` gives nothing, where
// get<std::string>() alone would throw.
std::optional<std::string> text_at(const json& value, const char* key) {
    const json* member = json_member(value, key);
    return member != nullptr && member->is_string() ? std::optional(member->get<std::string>())
                                                    : std::nullopt;
}

// Looks two levels down: with window "primary", {"primary": {"usedPercent": 42}} gives 42.0. Whole
// numbers and fractions both pass the type check.
std::optional<double> used_percent(const json& limits, const char* window) {
    const json* used = json_at(limits, {window, "usedPercent"});
    return used != nullptr && used->is_number() ? std::optional(used->get<double>()) : std::nullopt;
}

// An absent text becomes an explicit null, so the to_json overloads write the same keys whatever
// was parsed.
ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

ordered_json number_or_null(const std::optional<double>& number) {
    return number ? ordered_json(*number) : ordered_json(nullptr);
}

}  // namespace

ordered_json to_json(const CodexModelOption& option) {
    return {{"value", option.value},
            {"label", option.label},
            {"isDefault", option.is_default},
            {"supportedReasoningEfforts", option.supported_reasoning_efforts},
            {"defaultReasoningEffort", text_or_null(option.default_reasoning_effort)}};
}

ordered_json to_json(const CodexRateLimits& limits) {
    return {{"planType", text_or_null(limits.plan_type)},
            {"primaryUsedPercent", number_or_null(limits.primary_used_percent)},
            {"secondaryUsedPercent", number_or_null(limits.secondary_used_percent)},
            {"rateLimitReachedType", text_or_null(limits.rate_limit_reached_type)}};
}

ordered_json to_json(const CodexAccountStatus& status) {
    return {{"configured", status.configured},
            {"authMethod", text_or_null(status.auth_method)},
            {"email", text_or_null(status.email)},
            {"planType", text_or_null(status.plan_type)},
            {"requiresOpenaiAuth", status.requires_openai_auth}};
}

// Dropping the server on any way out kills its process group and reaps it:
// an app-server that failed its handshake is not left to end by itself.
Result<json>
codex_one_shot_request(AgentState& state, std::string_view method, const json& params) {
    auto server = start_codex_app_server(state);
    if (!server) {
        return tl::make_unexpected(server.error());
    }
    if (auto ready = initialize_codex_app_server(*server); !ready) {
        return tl::make_unexpected(ready.error());
    }
    // The id given here must be the one that read_codex_response waits for below, so change both
    // together.
    if (auto sent = send_codex_request(*server, 2, method, params); !sent) {
        return tl::make_unexpected(sent.error());
    }
    // The outcome is held, error or not, so that the server is stopped before either is returned.
    Result<json> outcome = read_codex_response(*server, 2);
    server->process.stop();
    return outcome;
}

// "id" is the fallback only when "model" is missing altogether. {"id": "x"} gives the value "x",
// but {"model": null, "id": "x"} is skipped, because the key is there and holds no text.
std::optional<CodexModelOption> codex_model_option_from(const json& element) {
    if (!element.is_object()) {
        return std::nullopt;
    }
    CodexModelOption option;
    if (element.contains("model")) {
        auto model = text_at(element, "model");
        if (!model) {
            return std::nullopt;
        }
        option.value = std::move(*model);
    } else {
        auto id = text_at(element, "id");
        if (!id) {
            return std::nullopt;
        }
        option.value = std::move(*id);
    }
    // Must come after the value is set, since an option without a display name is labelled with
    // its value.
    option.label = text_at(element, "displayName").value_or(option.value);
    const json* is_default = json_member(element, "isDefault");
    // The type is checked first because get<bool>() throws on anything else; the string "true"
    // therefore counts as false.
    option.is_default =
        is_default != nullptr && is_default->is_boolean() && is_default->get<bool>();
    if (const json* efforts = json_member(element, "supportedReasoningEfforts");
        efforts != nullptr && efforts->is_array()) {
        // The efforts arrive as objects, not as plain strings. [{"reasoningEffort": "low"},
        // {"reasoningEffort": 5}] gives just "low".
        for (const json& effort : *efforts) {
            if (auto text = text_at(effort, "reasoningEffort")) {
                option.supported_reasoning_efforts.push_back(std::move(*text));
            }
        }
    }
    option.default_reasoning_effort = text_at(element, "defaultReasoningEffort");
    return option;
}

// A result without a `data` array gives an empty list, the same as an empty array would; elements
// that cannot be read are left out without failing the rest.
std::vector<CodexModelOption> codex_model_options(const json& result) {
    std::vector<CodexModelOption> options;
    const json* data = json_member(result, "data");
    if (data == nullptr || !data->is_array()) {
        return options;
    }
    for (const json& element : *data) {
        if (auto option = codex_model_option_from(element)) {
            options.push_back(std::move(*option));
        }
    }
    return options;
}

// Without a `rateLimits` object all four fields stay empty. With one, each field is read by
// itself, so a missing window does not hide the other.
CodexRateLimits codex_rate_limits_from(const json& result) {
    CodexRateLimits limits;
    const json* found = json_member(result, "rateLimits");
    if (found == nullptr || !found->is_object()) {
        return limits;
    }
    limits.plan_type = text_at(*found, "planType");
    limits.primary_used_percent = used_percent(*found, "primary");
    limits.secondary_used_percent = used_percent(*found, "secondary");
    limits.rate_limit_reached_type = text_at(*found, "rateLimitReachedType");
    return limits;
}

CodexAccountStatus codex_account_status_from(const json& result) {
    CodexAccountStatus status;
    if (const json* account = json_member(result, "account");
        account != nullptr && account->is_object()) {
        status.auth_method = text_at(*account, "type");
        // An empty auth_method equals neither text, so it leaves this false. Another account type
        // is still reported in auth_method, but does not count as configured.
        status.configured =
            status.auth_method == "chatgpt" || status.auth_method == "chatgptAuthTokens";
        status.email = text_at(*account, "email");
        status.plan_type = text_at(*account, "planType");
    }
    // Read from the top level, beside `account`, so it is also filled in when there is no account
    // object.
    const json* requires_auth = json_member(result, "requiresOpenaiAuth");
    status.requires_openai_auth =
        requires_auth != nullptr && requires_auth->is_boolean() && requires_auth->get<bool>();
    return status;
}

Result<std::vector<CodexModelOption>> codex_model_list(AgentState& state) {
    // One page only: a continuation marker in the answer is not followed.
    auto result =
        codex_one_shot_request(state, "model/list", {{"includeHidden", false}, {"limit", 100}});
    if (!result) {
        return tl::make_unexpected(result.error());
    }
    return codex_model_options(*result);
}

Result<CodexRateLimits> codex_rate_limits(AgentState& state) {
    auto result = codex_one_shot_request(state, "account/rateLimits/read", nullptr);
    if (!result) {
        return tl::make_unexpected(result.error());
    }
    return codex_rate_limits_from(*result);
}

Result<CodexAccountStatus> codex_account_status(AgentState& state) {
    // json::object() sends an empty object as the parameters; a default-made json would be null.
    auto result = codex_one_shot_request(state, "account/read", json::object());
    if (!result) {
        return tl::make_unexpected(result.error());
    }
    return codex_account_status_from(*result);
}

}  // namespace vellaris::ai::codex
