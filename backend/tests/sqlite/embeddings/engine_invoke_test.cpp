/*
 * Drives the embedding commands through a live session and compares each answer, first for loading
 * models and generating vectors, then for creating, checking and deleting model folders. Calls
 * return a JSON object holding either "ok" or "err", which two small helpers reduce to a plain
 * value that can be compared. Within a test all calls share one session and one data folder, so
 * each expectation depends on the calls before it and the order of steps matters.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include "sqlite/raw_database.hpp"
#include "support/stdio_session.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::testing {
namespace {

namespace fs = std::filesystem;
using ordered = nlohmann::ordered_json;

const fs::path FIXTURES(VELLARIS_EMBEDDING_FIXTURES);

// An answer without "ok" becomes a string starting with "error: ", so a failed call shows its
// whole answer in the mismatch. The check comes first because operator[] on a const JSON object
// requires the key to exist.
ordered ok(const ordered& answer) {
    return answer.contains("ok") ? answer["ok"] : ordered("error: " + answer.dump());
}
// An unexpected success becomes "answered " plus the JSON, which matches none of the expected
// messages.
std::string err(const ordered& answer) {
    return answer.contains("err") ? answer["err"].get<std::string>() : "answered " + answer.dump();
}

TEST(EmbeddingEngineInvoke, LoadsGeneratesAndFailsThroughOneSession) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    const fs::path diagnostics = dir.path() / "diagnostics.txt";
    const fs::path small = data / "models/Qdrant/all-MiniLM-L6-v2";
    const fs::path no_pad = data / "models/Qdrant/no-pad";
    // Only the parent is made here: the recursive copy creates the last folder level itself, but
    // not missing levels above it.
    fs::create_directories(small.parent_path());
    fs::copy(FIXTURES / "Qdrant/all-MiniLM-L6-v2", small, fs::copy_options::recursive);
    fs::copy(small, no_pad, fs::copy_options::recursive);
    // Replaces the copied config with one that lacks pad_token, so this folder differs from the
    // good one in just the file that the later load error names.
    dir.write("data/models/Qdrant/no-pad/tokenizer_config.json", R"({"model_max_length":512})");
    StdioSession session({"--data-dir", data.string(), "--diagnostics-out", diagnostics.string()});
    const auto load = [&](const fs::path& folder, const std::string& name) {
        return session.call("load_embedding_model",
                            {{"modelPath", folder.string()}, {"modelName", name}});
    };
    // A braced list of strings turns into a JSON array, so generate({"hello"}) sends one text.
    const auto generate = [&](const ordered& texts) {
        return session.call("generate_embedding_cmd", {{"texts", texts}, {"isQuery", false}});
    };

    EXPECT_EQ(err(generate({"hello"})), "Model not loaded or not available");

    EXPECT_EQ(ok(load(small, "all-MiniLM-L6-v2")), nullptr);
    const std::string received =
        "Received request to load embedding model 'all-MiniLM-L6-v2' from " + small.string() + "\n";
    const std::string first_load = received + "Loading embedding model 'all-MiniLM-L6-v2' from " +
                                   small.string() + "\nEmbedding model 'all-MiniLM-L6-v2' loaded " +
                                   "successfully from " + small.string() + "\n";
    // Compares the whole file, so an extra or repeated line fails too.
    EXPECT_EQ(read_bytes(diagnostics), first_load);
    // The same model from the same folder again: only the first line.
    EXPECT_EQ(ok(load(small, "all-MiniLM-L6-v2")), nullptr);
    EXPECT_EQ(read_bytes(diagnostics), first_load + received);

    // An unsupported name is refused without dropping the loaded model: the generate call that
    // follows still answers with vectors.
    EXPECT_EQ(err(load(small, "bge-small")),
              "Failed to load model 'bge-small' in the embedding back end: Unsupported model name: "
              "bge-small");
    auto vectors = ok(generate({"hello", "hello world"}));
    // A failed call arrives here as a string, so both assertions must stop the test before
    // vectors[0] is read.
    ASSERT_TRUE(vectors.is_array()) << vectors;
    ASSERT_EQ(vectors.size(), 2U);
    EXPECT_EQ(vectors[0]["embedding"].size(), 384U);
    EXPECT_EQ(ok(generate(ordered::array())), ordered::array());

    // The name equals that of the loaded model but the folder differs, so this is a real load and
    // not the short repeat seen above. Unlike the unsupported name, this failure leaves no model
    // loaded, as the next generate shows.
    EXPECT_EQ(err(load(no_pad, "all-MiniLM-L6-v2")),
              "Failed to load model 'all-MiniLM-L6-v2' in the embedding back end: Failed to load "
              "model 'all-MiniLM-L6-v2' from path " +
                  no_pad.string() + ": tokenizer_config.json has no pad_token");
    EXPECT_EQ(err(generate({"hello"})), "Model not loaded or not available");
    // Error output travels apart from the answers and may arrive later, hence a wait with a limit.
    EXPECT_TRUE(session.wait_for_error("Failed to load model 'all-MiniLM-L6-v2' from path",
                                       std::chrono::seconds(30)))
        << session.error_output();

    // Unloading succeeds even though the failed load left nothing to unload.
    EXPECT_EQ(ok(session.call("unload_embedding_model", ordered::object())), nullptr);
}

TEST(EmbeddingEngineInvoke, ModelFolderCommandsStayInsideTheModelsFolder) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    const fs::path models = data / "models";
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside / "keep");
    fs::create_directories(models / "Qdrant");
    // By its spelling this path lies within the models folder, but it resolves to a folder beside
    // the data folder.
    fs::create_symlink(outside, models / "Qdrant/link-out");
    StdioSession session({"--data-dir", data.string()});
    const auto folder_call = [&](const std::string& command, const fs::path& path) {
        return session.call(command, {{"modelPath", path.string()}});
    };

    const fs::path model = models / "nomic-ai/nomic-embed-text-v1.5-q";
    EXPECT_EQ(ok(folder_call("create_model_directory", model / "onnx")), nullptr);
    // Creating a folder that already exists succeeds as well.
    EXPECT_EQ(ok(folder_call("create_model_directory", model / "onnx")), nullptr);
    EXPECT_TRUE(fs::is_directory(model / "onnx"));
    std::ofstream(model / "tokenizer.json") << "{}";

    const auto check = [&](const ordered& files) {
        return ok(session.call("check_model_exists",
                               {{"modelPath", model.string()}, {"filesToCheck", files}}));
    };
    // With no files to check, the answer depends on the folder alone: true here, false for the
    // missing folder below.
    EXPECT_EQ(check(ordered::array()), true);
    EXPECT_EQ(check({"tokenizer.json"}), true);
    // "onnx" exists but is a folder, so it does not count as a file, and one failing entry makes
    // the whole answer false.
    EXPECT_EQ(check({"tokenizer.json", "onnx"}), false);
    EXPECT_EQ(check({"onnx/model_quantized.onnx"}), false);
    EXPECT_EQ(ok(session.call("check_model_exists",
                              {{"modelPath", (models / "missing").string()},
                               {"filesToCheck", ordered::array()}})),
              false);

    for (const auto& command : {"create_model_directory", "delete_model_directory"}) {
        const std::string refused =
            std::string(command) == "create_model_directory"
                ? "Failed to create model directory: path is outside the models folder"
                : "Failed to delete model directory: path is outside the models folder";
        // The first path climbs out by "..": models/Qdrant/../../outside comes to data/outside.
        // The models folder itself is refused too, as are a link leading out, a path beneath that
        // link and a relative path.
        for (const fs::path& path : {models / "Qdrant/../../outside",
                                     outside / "keep",
                                     models,
                                     models / "Qdrant/link-out",
                                     models / "Qdrant/link-out/keep",
                                     fs::path("models/Qdrant/relative")}) {
            EXPECT_EQ(err(folder_call(command, path)), refused) << command << " " << path;
        }
    }
    EXPECT_TRUE(fs::is_directory(outside / "keep"));
    EXPECT_TRUE(fs::is_directory(models));

    // The folder still holds onnx and tokenizer.json, so deletion has to be recursive. Repeating
    // it on the missing folder succeeds.
    EXPECT_EQ(ok(folder_call("delete_model_directory", model)), nullptr);
    EXPECT_FALSE(fs::exists(model));
    EXPECT_EQ(ok(folder_call("delete_model_directory", model)), nullptr);

    // A link that stays inside is removed itself; what it points to stays.
    fs::create_directories(models / "Qdrant/real");
    fs::create_symlink(models / "Qdrant/real", models / "Qdrant/alias");
    EXPECT_EQ(ok(folder_call("delete_model_directory", models / "Qdrant/alias")), nullptr);
    // symlink_status looks at the link itself, whereas a plain exists would follow it to its
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(models / "Qdrant/alias")));
    EXPECT_TRUE(fs::is_directory(models / "Qdrant/real"));

    // A file where a parent folder belongs: the system's text.
    std::ofstream(models / "Qdrant/file") << "x";
    // rfind with position 0 yields 0 only if the message starts with this text, so whatever
    // follows it is left open.
    EXPECT_EQ(err(folder_call("create_model_directory", models / "Qdrant/file/sub"))
                  .rfind("Failed to create model directory: Not a directory", 0),
              0U);
}

}  // namespace
}  // namespace vellaris::testing
