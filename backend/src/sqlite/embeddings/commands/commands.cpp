// The embedding engine's commands. Each moves its work to the blocking pool;
// the engine lock is held for a whole load, unload or embedding call.

#include "sqlite/embeddings/commands/commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lib/diagnostics.hpp"
#include "sqlite/embeddings/commands/model_folders.hpp"
#include "sqlite/embeddings/engine/engine.hpp"

namespace vellaris::sqlite::embeddings {
namespace {

using EngineLock = Locked<EmbeddingEngineState>;

// FIELDS pairs each outside name with the member that holds its value, so a renamed member keeps
// its outside name.
struct LoadArgs {
    std::string model_path;
    std::string model_name;
    static constexpr auto FIELDS = std::make_tuple(field("modelPath", &LoadArgs::model_path),
                                                   field("modelName", &LoadArgs::model_name));
};

struct GenerateArgs {
    std::vector<std::string> texts;
    bool is_query = false;
    static constexpr auto FIELDS = std::make_tuple(field("texts", &GenerateArgs::texts),
                                                   field("isQuery", &GenerateArgs::is_query));
};

struct FolderArgs {
    std::string model_path;
    static constexpr auto FIELDS = std::make_tuple(field("modelPath", &FolderArgs::model_path));
};

struct CheckArgs {
    std::string model_path;
    std::vector<std::string> files_to_check;
    static constexpr auto FIELDS =
        std::make_tuple(field("modelPath", &CheckArgs::model_path),
                        field("filesToCheck", &CheckArgs::files_to_check));
};

// Used by load and unload; the embedding command passes the lock's own error on without this text.
constexpr const char* LOCK_FAILED_TEXT = "Failed to acquire lock on embedding engine state: {}";

// The load under the engine lock: an error answers the inner text.
Result<void> load_locked(EngineLock& engine, const LoadArgs& args) {
    // The guard lives until the function returns, which makes the comparison, the build and the
    // replacement one step. Of two simultaneous requests for the same model, the second finds it
    // loaded and builds nothing.
    auto state = engine.lock();
    if (!state) {
        return fail(fmt::format(LOCK_FAILED_TEXT, state.error().message));
    }
    // Name and path must both match. The same name from another folder is loaded again.
    if ((*state)->model && (*state)->model_name == args.model_name &&
        (*state)->model_path == args.model_path) {
        return {};
    }
    write_diagnostic(
        DiagnosticStream::Out,
        fmt::format("Loading embedding model '{}' from {}", args.model_name, args.model_path));
    // An unknown name returns before the state is touched, so a model loaded earlier stays usable.
    const auto model = supported_model(args.model_name);
    if (!model) {
        return fail(fmt::format("Unsupported model name: {}", args.model_name));
    }
    // The earlier pipeline stays in the state during the build, so both can be in memory until the
    // assignment below replaces it.
    auto pipeline = build_pipeline(*model, args.model_path);
    if (!pipeline) {
        auto inner = fmt::format("Failed to load model '{}' from path {}: {}",
                                 args.model_name,
                                 args.model_path,
                                 pipeline.error().message);
        // Unlike an unknown name, a failed build also drops the earlier model: the state returns
        // to its default, and no name or path is left that a later request could match.
        write_diagnostic(DiagnosticStream::Err, inner);
        **state = EmbeddingEngineState{};
        return fail(std::move(inner));
    }
    **state = EmbeddingEngineState{std::move(*pipeline), args.model_name, args.model_path};
    write_diagnostic(DiagnosticStream::Out,
                     fmt::format("Embedding model '{}' loaded successfully from {}",
                                 args.model_name,
                                 args.model_path));
    return {};
}

}  // namespace

void register_embedding_engine_commands(CommandTable& table,
                                        vellaris::embeddings::AppEmbeddingState& state) {
    // Each engine handler captures this shared pointer by value, so the engine lives as long as
    // any handler does, independent of the `state` reference.
    const std::shared_ptr<EngineLock> engine = state.engine;

    table.add_async<LoadArgs>(
        "load_embedding_model", [engine](CommandCall& call, const LoadArgs& args) -> Result<void> {
            write_diagnostic(DiagnosticStream::Out,
                             fmt::format("Received request to load embedding model '{}' from {}",
                                         args.model_name,
                                         args.model_path));
            // Two layers of Result: the outer one tells whether the task itself ran, the inner one
            // how the load went. The closure holds its own copies of the engine pointer and the
            // arguments.
            auto outcome = call.app.runtime.run_blocking(
                [engine, args]() -> Result<Result<void>> { return load_locked(*engine, args); });
            if (!outcome) {
                return fail(fmt::format("Model loading task failed: {}", outcome.error().message));
            }
            if (!*outcome) {
                // Wraps the inner text. For an unsupported name `x` the answer reads "Failed to
                // load model 'x' in the embedding back end: Unsupported model name: x". A failed
                // build has already been logged once inside load_locked; this adds the composed
                // line.
                auto composed =
                    fmt::format("Failed to load model '{}' in the embedding back end: {}",
                                args.model_name,
                                outcome->error().message);
                write_diagnostic(DiagnosticStream::Err, composed);
                return fail(std::move(composed));
            }
            return {};
        });

    table.add_async<NoArgs>(
        "unload_embedding_model", [engine](CommandCall& call, const NoArgs&) -> Result<void> {
            // Waits for the engine lock, so an embedding call in progress finishes before its
            // model is dropped. Unloading with no model loaded succeeds too.
            auto outcome = call.app.runtime.run_blocking([engine]() -> Result<Result<void>> {
                auto locked = engine->lock();
                if (!locked) {
                    // The explicit inner Result matters: a bare fail() would become the outer
                    // error and be reported as a failed task.
                    return Result<void>(
                        fail(fmt::format(LOCK_FAILED_TEXT, locked.error().message)));
                }
                **locked = EmbeddingEngineState{};
                return Result<void>();
            });
            if (!outcome) {
                return fail(fmt::format("Model unload task failed: {}", outcome.error().message));
            }
            return std::move(*outcome);
        });

    table.add_async<GenerateArgs>(
        "generate_embedding_cmd",
        [engine](CommandCall& call, const GenerateArgs& args) -> Result<ordered_json> {
            auto outcome = call.app.runtime.run_blocking(
                [engine, args]() -> Result<Result<std::vector<std::vector<float>>>> {
                    auto locked = engine->lock();
                    if (!locked) {
                        // Built in place as the inner error, so the lock's message reaches the
                        // caller without the "Embedding task failed" prefix.
                        return Result<std::vector<std::vector<float>>>(tl::unexpect,
                                                                       locked.error());
                    }
                    // The guard is still held here, so no load or unload can replace the state
                    // while the texts are being embedded.
                    return embed_texts(**locked, args.texts, args.is_query);
                });
            if (!outcome) {
                return fail(fmt::format("Embedding task failed: {}", outcome.error().message));
            }
            if (!*outcome) {
                return tl::make_unexpected(outcome->error());
            }
            // Starts as an explicit array so that no vectors give `[]` and not null. Two vectors
            // give two objects, each with its numbers under `embedding`, in the order embed_texts
            // returned them.
            ordered_json answer = ordered_json::array();
            for (const std::vector<float>& vector : **outcome) {
                answer.push_back(ordered_json{{"embedding", vector}});
            }
            return answer;
        });

    table.add_async<FolderArgs>(
        "create_model_directory",
        [](CommandCall& call, const FolderArgs& args) -> Result<void> {
            // The models root is worked out before the task starts and moves into the closure with
            // a copy of the path. The engine isn't captured, so this doesn't queue behind a
            // running load.
            auto outcome =
                call.app.runtime.run_blocking([root = call.app.data_dir / "models",
                                               path = args.model_path]() -> Result<Result<void>> {
                    return create_model_directory(root, path);
                });
            if (!outcome) {
                // The task's own error is left out of this text, while an error from
                // create_model_directory itself is passed on unchanged below.
                return fail("Failed to create model directory: background task failed");
            }
            return std::move(*outcome);
        },
        {.writes = true});

    table.add_async<FolderArgs>(
        "delete_model_directory",
        [](CommandCall& call, const FolderArgs& args) -> Result<void> {
            // Same course as creation: the root goes along with the requested path, and the two
            // layers of Result keep a failed task apart from a failed deletion.
            auto outcome =
                call.app.runtime.run_blocking([root = call.app.data_dir / "models",
                                               path = args.model_path]() -> Result<Result<void>> {
                    return delete_model_directory(root, path);
                });
            if (!outcome) {
                return fail("Failed to delete model directory: background task failed");
            }
            return std::move(*outcome);
        },
        {.writes = true});

    table.add_async<CheckArgs>(
        "check_model_exists", [](CommandCall& call, const CheckArgs& args) -> Result<bool> {
            // A single Result layer here, so any error that comes back gets the same prefix. The
            // path is handed over as given, without the models root that the two folder commands
            // add.
            auto outcome = call.app.runtime.run_blocking([args]() -> Result<bool> {
                return check_model_exists(args.model_path, args.files_to_check);
            });
            if (!outcome) {
                return fail(
                    fmt::format("Model existence check failed: {}", outcome.error().message));
            }
            return *outcome;
        });
}

}  // namespace vellaris::sqlite::embeddings
