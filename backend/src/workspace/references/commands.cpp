/*
 * Registers three reference commands, each with an argument struct whose FIELDS table ties the
 * caller's key names to members. The wiki-link rewrite works on text passed in and is added as a
 * synchronous command. Fetching references and converting a mention touch the disk, so they are
 * added as asynchronous commands and do that work in a job given to the runtime's run_blocking. A
 * failure to run the job is reported with a prefix of its own.
 */
#include "workspace/references/commands.hpp"

#include <fmt/format.h>

#include "markdown/references/link_scan.hpp"
#include "markdown/references/mention_convert.hpp"
#include "markdown/references/references.hpp"
#include "workspace/references/collect_references.hpp"
#include "workspace/references/mention_file.hpp"

namespace vellaris::workspace {

using markdown::ConvertMentionRequest;
using markdown::ConvertMentionResult;
using markdown::FetchReferencesOptions;
using markdown::ReferenceQuery;
using markdown::ReferencesResult;

namespace {

// The strings in FIELDS are the names the caller sends, so a member can be renamed freely while
// its key has to stay.
struct RewriteWikilinkReferencesArgs {
    std::string content;
    std::string old_link;
    std::string new_link;
    static constexpr auto FIELDS =
        std::make_tuple(field("content", &RewriteWikilinkReferencesArgs::content),
                        field("oldLink", &RewriteWikilinkReferencesArgs::old_link),
                        field("newLink", &RewriteWikilinkReferencesArgs::new_link));
};

struct FetchReferencesArgs {
    std::string target_id;
    std::string workspace_root;
    std::string title;
    // May be absent; resolve_reference_options receives it as it is and settles the options used.
    std::optional<FetchReferencesOptions> options;
    static constexpr auto FIELDS =
        std::make_tuple(field("targetId", &FetchReferencesArgs::target_id),
                        field("workspaceRoot", &FetchReferencesArgs::workspace_root),
                        field("title", &FetchReferencesArgs::title),
                        field("options", &FetchReferencesArgs::options));
};

struct ConvertMentionToLinkArgs {
    std::string source_id;
    std::string target_id;
    std::uint64_t line = 0;
    std::uint64_t col = 0;
    std::uint64_t length = 0;
    std::string expected_text;
    std::string workspace_root;
    static constexpr auto FIELDS =
        std::make_tuple(field("sourceId", &ConvertMentionToLinkArgs::source_id),
                        field("targetId", &ConvertMentionToLinkArgs::target_id),
                        field("line", &ConvertMentionToLinkArgs::line),
                        field("col", &ConvertMentionToLinkArgs::col),
                        field("length", &ConvertMentionToLinkArgs::length),
                        field("expectedText", &ConvertMentionToLinkArgs::expected_text),
                        field("workspaceRoot", &ConvertMentionToLinkArgs::workspace_root));
};

}  // namespace

void register_reference_commands(CommandTable& table) {
    table.add_sync<RewriteWikilinkReferencesArgs>(
        "rewrite_wikilink_references",
        [](CommandCall& /*call*/,
           const RewriteWikilinkReferencesArgs& args) -> Result<std::string> {
            return markdown::rewrite_wikilinks(args.content, args.old_link, args.new_link);
        });

    table.add_async<FetchReferencesArgs>(
        "fetch_references",
        [](CommandCall& call, const FetchReferencesArgs& args) -> Result<ReferencesResult> {
            // Built before the job starts and then moved into it. Together with the copied root,
            // the job owns its input and holds no reference to the arguments.
            ReferenceQuery query = markdown::make_reference_query(
                args.target_id, args.title, markdown::resolve_reference_options(args.options));
            // One blocking job walks and hands the files to its own bounded
            // workers; it never queues more jobs on the blocking pool.
            auto outcome = call.app.runtime.run_blocking(
                [root = args.workspace_root,
                 query = std::move(query)]() -> Result<ReferencesResult> {
                    // No thread count is passed, so the default of 0 sizes the scan by the number
                    // of cores.
                    return collect_references(root, query);
                });
            // collect_references has no error result, so an error here concerns the running of the
            // job and not the search; a missing root arrives as a normal, empty answer.
            if (!outcome) {
                return fail(
                    fmt::format("fetch_references task join error: {}", outcome.error().message));
            }
            return outcome;
        });

    // Marked as writing because the job replaces the source note on disk; the other two commands
    // are registered without that mark.
    table.add_async<ConvertMentionToLinkArgs>(
        "convert_mention_to_link",
        [](CommandCall& call,
           const ConvertMentionToLinkArgs& args) -> Result<ConvertMentionResult> {
            // Values are matched by position, and neighbours such as line, col and length share a
            // type, so a swapped pair would still compile. The order has to follow
            // ConvertMentionRequest.
            const ConvertMentionRequest request{args.source_id,
                                                args.target_id,
                                                args.line,
                                                args.col,
                                                args.length,
                                                args.expected_text,
                                                args.workspace_root};
            // An invalid range is answered before a job is started. convert_mention_in_file
            // repeats the check for itself, so it does not depend on this one.
            if (auto invalid = markdown::invalid_mention_range(request)) {
                return *invalid;
            }
            // Two results are nested: the outer one tells whether the job ran, the inner one is
            // the conversion's own outcome. The request is captured by copy, so the job has its
            // own.
            auto outcome =
                call.app.runtime.run_blocking([request]() -> Result<Result<ConvertMentionResult>> {
                    return convert_mention_in_file(request);
                });
            if (!outcome) {
                return fail(fmt::format("convert task join: {}", outcome.error().message));
            }
            // Unwraps one level only, so a conversion error such as "read failed: ..." reaches the
            // caller without the join prefix.
            return *outcome;
        },
        {.writes = true});
}

}  // namespace vellaris::workspace
