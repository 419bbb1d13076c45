#!/usr/bin/python3
"""Writes a stand-in with the small embedding model's architecture (BERT: 6
layers, hidden 384, 12 heads, feed-forward 1536, vocabulary 30522) and random
weights into the folder argv[1], with a tokenizer of the same size and
texts.json: 256 texts of about 320 tokens. For the engine benchmark only;
never committed (about 90 MB)."""
import json
import os
import random as pyrandom
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

LAYERS, HIDDEN, HEADS, FEED, VOCAB, POSITIONS = 6, 384, 12, 1536, 30522, 512
HEAD = HIDDEN // HEADS
folder = sys.argv[1]
random = np.random.default_rng(11)
initializers = []
nodes = []


def weight(name, *shape, scale=0.05):
    initializers.append(numpy_helper.from_array(
        (random.standard_normal(shape) * scale).astype(np.float32), name))
    return name


def const(name, value, dtype=np.int64):
    initializers.append(numpy_helper.from_array(np.array(value, dtype=dtype), name))
    return name


def node(op, inputs, output, **attributes):
    nodes.append(helper.make_node(op, inputs, [output], **attributes))
    return output


def layer_norm(x, name):
    gamma = const(name + ".g", np.ones(HIDDEN), np.float32)
    beta = const(name + ".b", np.zeros(HIDDEN), np.float32)
    return node("LayerNormalization", [x, gamma, beta], name + ".out", axis=-1, epsilon=1e-12)


def dense(x, name, rows, cols):
    product = node("MatMul", [x, weight(name + ".w", rows, cols)], name + ".mm")
    return node("Add", [product, weight(name + ".bias", cols)], name + ".out")


heads_shape = const("heads_shape", [0, 0, HEADS, HEAD])
hidden_shape = const("hidden_shape", [0, 0, HIDDEN])
sequence = node("Gather", [node("Shape", ["input_ids"], "ids_shape"), const("axis1", 1)], "seq_len")
position_ids = node("Range", [const("start", 0), sequence, const("step", 1)], "position_ids")
embedded = node("Add", [node("Gather", [weight("word", VOCAB, HIDDEN), "input_ids"], "words"),
                        node("Gather", [weight("position", POSITIONS, HIDDEN), position_ids],
                             "positions")], "sum1")
embedded = node("Add", [embedded, node("Gather", [weight("type", 2, HIDDEN), "token_type_ids"],
                                       "types")], "sum2")
x = layer_norm(embedded, "embed_ln")
mask = node("Cast", ["attention_mask"], "mask_f", to=TensorProto.FLOAT)
mask = node("Unsqueeze", [mask, const("mask_axes", [1, 2])], "mask4")
bias = node("Mul", [node("Sub", [const("one_f", 1.0, np.float32), mask], "inverse"),
                    const("minus", -10000.0, np.float32)], "mask_bias")
scale = const("scale", 1.0 / np.sqrt(HEAD), np.float32)
for layer in range(LAYERS):
    n = f"l{layer}"

    def split(part):
        projected = dense(x, f"{n}.{part}", HIDDEN, HIDDEN)
        shaped = node("Reshape", [projected, heads_shape], f"{n}.{part}.heads")
        return node("Transpose", [shaped], f"{n}.{part}.t", perm=[0, 2, 1, 3])

    q, k, v = split("q"), split("k"), split("v")
    k_t = node("Transpose", [k], f"{n}.kt", perm=[0, 1, 3, 2])
    scores = node("Mul", [node("MatMul", [q, k_t], f"{n}.qk"), scale], f"{n}.scaled")
    weights = node("Softmax", [node("Add", [scores, bias], f"{n}.masked")], f"{n}.attn", axis=-1)
    context = node("Transpose", [node("MatMul", [weights, v], f"{n}.ctx")], f"{n}.ctx.t",
                   perm=[0, 2, 1, 3])
    context = node("Reshape", [context, hidden_shape], f"{n}.ctx.flat")
    x = layer_norm(node("Add", [x, dense(context, f"{n}.o", HIDDEN, HIDDEN)], f"{n}.res1"),
                   f"{n}.ln1")
    up = dense(x, f"{n}.up", HIDDEN, FEED)
    gelu = node("Mul", [node("Mul", [up, const(f"{n}.half", 0.5, np.float32)], f"{n}.h"),
                        node("Add", [const(f"{n}.one", 1.0, np.float32),
                                     node("Erf", [node("Div", [up, const(f"{n}.sqrt2", np.sqrt(2.0),
                                                                          np.float32)],
                                                       f"{n}.div")], f"{n}.erf")], f"{n}.erf1")],
                 f"{n}.gelu")
    x = layer_norm(node("Add", [x, dense(gelu, f"{n}.down", FEED, HIDDEN)], f"{n}.res2"),
                   f"{n}.ln2")
nodes.append(helper.make_node("Identity", [x], ["last_hidden_state"]))
dims = ["batch", "sequence"]
graph = helper.make_graph(
    nodes, "bert_stand_in",
    [helper.make_tensor_value_info(name, TensorProto.INT64, dims)
     for name in ("input_ids", "attention_mask", "token_type_ids")],
    [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, dims + [HIDDEN])],
    initializers)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
model.ir_version = 8
os.makedirs(folder, exist_ok=True)
onnx.save(model, os.path.join(folder, "model.onnx"))

# A vocabulary of the real size: the specials, letters with their "##" forms,
# then made-up words and pieces.
letters = "abcdefghijklmnopqrstuvwxyz"
words_random = pyrandom.Random(11)
vocab = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"] + list(".,;:!?") + list(letters)
vocab += ["##" + c for c in letters]
seen = set(vocab)
while len(vocab) < VOCAB:
    word = "".join(words_random.choices(letters, k=words_random.randint(2, 7)))
    if words_random.random() < 0.3:
        word = "##" + word[:4]
    if word not in seen:
        seen.add(word)
        vocab.append(word)
whole_words = [w for w in vocab[5:] if not w.startswith("##") and len(w) > 1]
texts = []
for _ in range(256):
    words = []
    for _ in range(260):
        word = words_random.choice(whole_words)
        if words_random.random() < 0.15:
            word += "".join(words_random.choices(letters, k=2))
        words.append(word.capitalize() if words_random.random() < 0.1 else word)
        if words_random.random() < 0.08:
            words[-1] += words_random.choice(".,;!?")
    texts.append(" ".join(words))
tokenizer = {
    "version": "1.0", "truncation": None, "padding": None,
    "added_tokens": [{"id": i, "content": t, "single_word": False, "lstrip": False,
                      "rstrip": False, "normalized": False, "special": True}
                     for i, t in enumerate(vocab[:5])],
    "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                   "strip_accents": None, "lowercase": True},
    "pre_tokenizer": {"type": "BertPreTokenizer"},
    "post_processor": {"type": "BertProcessing", "sep": ["[SEP]", 3], "cls": ["[CLS]", 2]},
    "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
              "max_input_chars_per_word": 100, "vocab": {t: i for i, t in enumerate(vocab)}},
}
for name, value in (("tokenizer.json", tokenizer),
                    ("tokenizer_config.json", {"model_max_length": 512, "pad_token": "[PAD]"}),
                    ("config.json", {"pad_token_id": 0}),
                    ("special_tokens_map.json", {"pad_token": "[PAD]", "unk_token": "[UNK]"}),
                    ("texts.json", texts)):
    with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
        json.dump(value, out)
