#!/usr/bin/python3
"""Writes six stand-in Transkun model files, each exactly the size the model cache expects.

The networks are small hand-built graphs with the real tensor names and shapes: every output
symbol (a piano pitch, or one of the two pedals) is active while the mel band that a sine of
its pitch excites most is the loudest band of the frame, and the interval scores sum that
activity, so a steady tone decodes to one note. The heads give velocity 100, no boundary
shifts and no onset or offset flags. Usage: make_model.py OUT_DIR (Debian python3-numpy, python3-onnx).
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SIZES = {
    "transkun.onnx": 53391226,
    "transkun-heads.onnx": 3422740,
    "freq2mels.f32": 1876884,
    "windows.f32": 98304,
    "symbols.i32": 360,
    "params.json": 237,
}
FS, WIN, N_MELS, N_WINDOWS, BINS = 44100, 4096, 229, 6, 2049
SYMBOLS = list(range(21, 109)) + [-64, -67]
LEVEL, MARGIN, INTERVAL_COST = 0.5, 0.02, 0.5


def mel(f):
    return 2595.0 * np.log10(1.0 + f / 700.0)


def mel_filters():
    freqs = np.arange(BINS) * FS / WIN
    edges = 700.0 * (10 ** (np.linspace(mel(30.0), mel(8000.0), N_MELS + 2) / 2595.0) - 1.0)
    f2m = np.zeros((BINS, N_MELS), np.float32)
    for m in range(N_MELS):
        lo, mid, hi = edges[m], edges[m + 1], edges[m + 2]
        up = (freqs - lo) / (mid - lo)
        down = (hi - freqs) / (hi - mid)
        f2m[:, m] = np.maximum(0, np.minimum(up, down))
    return f2m


def loudest_band(f2m, window, freq):
    t = np.arange(WIN) / FS
    power = np.abs(np.fft.rfft(np.sin(2 * np.pi * freq * t) * window)) ** 2
    return int(np.argmax(power @ f2m))


def symbol_bands(f2m, window):
    bands = [loudest_band(f2m, window, 440.0 * 2 ** ((p - 69) / 12)) for p in range(21, 109)]
    sel = np.zeros((N_MELS, len(SYMBOLS)), np.float32)
    for k, b in enumerate(bands):
        if bands.count(b) == 1:  # pitches sharing a band stay silent
            sel[b, k] = 1
    sel[bands[69 - 21], SYMBOLS.index(-64)] = 1  # the sustain pedal follows A4
    return sel


def const(name, value):
    return numpy_helper.from_array(np.asarray(value), name)


def main_graph(sel):
    n = helper.make_node
    nodes = [
        n("ReduceMean", ["featuresBatch"], ["x3"], axes=[3], keepdims=0),
        n("Squeeze", ["x3", "axis0"], ["x"]),
        n("MatMul", ["x", "sel"], ["band"]),
        n("ReduceMax", ["x"], ["fmax"], axes=[1], keepdims=1),
        n("Sub", ["band", "fmax"], ["rel"]),
        n("Add", ["rel", "margin"], ["a1"]),
        n("Sub", ["fmax", "level"], ["a2"]),
        n("Min", ["a1", "a2"], ["act"]),
        n("CumSum", ["act", "zero_i"], ["c"]),
        n("Sub", ["c", "act"], ["cex"]),
        n("Unsqueeze", ["cex", "axis1"], ["ci"]),
        n("Unsqueeze", ["cex", "axis0"], ["cj"]),
        n("Sub", ["ci", "cj"], ["diff"]),
        n("Sub", ["diff", "cost"], ["interval"]),
        n("Shape", ["x"], ["shape"]),
        n("Gather", ["shape", "zero_i"], ["t_i"]),
        n("Cast", ["t_i"], ["t_f"], to=TensorProto.FLOAT),
        n("Range", ["zero_f", "t_f", "one_f"], ["r"]),
        n("Unsqueeze", ["r", "axis1"], ["ri"]),
        n("Unsqueeze", ["r", "axis0"], ["rj"]),
        n("Greater", ["ri", "rj"], ["gt_b"]),
        n("Equal", ["ri", "rj"], ["eq_b"]),
        n("Cast", ["gt_b"], ["gt2"], to=TensorProto.FLOAT),
        n("Cast", ["eq_b"], ["eq2"], to=TensorProto.FLOAT),
        n("Unsqueeze", ["gt2", "axis2"], ["gt"]),
        n("Unsqueeze", ["eq2", "axis2"], ["eq"]),
        n("Mul", ["interval", "gt"], ["masked"]),
        n("Sub", ["masked", "eq"], ["S"]),
        n("Transpose", ["act"], ["act_t"], perm=[1, 0]),
        n("Unsqueeze", ["act_t", "axis2"], ["act3"]),
        n("Mul", ["act3", "ones_ctx"], ["ctx"]),
    ]
    inits = [
        const("sel", sel),
        const("margin", np.float32(MARGIN)),
        const("level", np.float32(LEVEL)),
        const("cost", np.float32(INTERVAL_COST)),
        const("zero_i", np.int64(0)),
        const("zero_f", np.float32(0)),
        const("one_f", np.float32(1)),
        const("axis0", np.array([0], np.int64)),
        const("axis1", np.array([1], np.int64)),
        const("axis2", np.array([2], np.int64)),
        const("ones_ctx", np.ones((1, 1, 256), np.float32)),
    ]
    graph = helper.make_graph(
        nodes,
        "transkun",
        [helper.make_tensor_value_info("featuresBatch", TensorProto.FLOAT, [1, "nFrame", N_MELS, N_WINDOWS])],
        [
            helper.make_tensor_value_info("S", TensorProto.FLOAT, ["T", "T", len(SYMBOLS)]),
            helper.make_tensor_value_info("ctx", TensorProto.FLOAT, [len(SYMBOLS), "T", 256]),
        ],
        inits,
    )
    return graph


def heads_graph():
    n = helper.make_node
    vel_bias = np.zeros(128, np.float32)
    vel_bias[100] = 1
    graph = helper.make_graph(
        [
            n("MatMul", ["attr", "wv"], ["v0"]),
            n("Add", ["v0", "bv"], ["velLogits"]),
            n("MatMul", ["attr", "wo"], ["o0"]),
            n("Add", ["o0", "bo"], ["ofRaw"]),
        ],
        "transkun-heads",
        [helper.make_tensor_value_info("attr", TensorProto.FLOAT, ["n", 768])],
        [
            helper.make_tensor_value_info("velLogits", TensorProto.FLOAT, ["n", 128]),
            helper.make_tensor_value_info("ofRaw", TensorProto.FLOAT, ["n", 4]),
        ],
        [
            const("wv", np.zeros((768, 128), np.float32)),
            const("bv", vel_bias),
            const("wo", np.zeros((768, 4), np.float32)),
            const("bo", np.array([0, 0, -1, -1], np.float32)),
        ],
    )
    return graph


def varint_len(v):
    size = 1
    while v >= 0x80:
        v >>= 7
        size += 1
    return size


def padded_model(graph, size):
    """Serialises the model with a doc string long enough to make the file exactly `size` bytes."""
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], ir_version=7)
    onnx.checker.check_model(model)
    base = len(model.SerializeToString())
    for lv in range(1, 6):
        pad = size - base - 1 - lv
        if pad >= 0 and varint_len(pad) == lv:
            model.doc_string = "-" * pad
            data = model.SerializeToString()
            assert len(data) == size, (len(data), size)
            return data
    raise SystemExit(f"cannot pad a {base}-byte model to {size} bytes")


def main(out):
    os.makedirs(out, exist_ok=True)
    f2m = mel_filters()
    windows = np.stack([np.hanning(WIN)] * N_WINDOWS).astype(np.float32)
    sel = symbol_bands(f2m, windows[0])
    params = json.dumps({"fs": FS, "windowSize": WIN, "hopSize": 1024, "nMels": N_MELS, "nWindows": N_WINDOWS,
                         "rfftBins": BINS, "nSymbols": len(SYMBOLS)})
    files = {
        "transkun.onnx": padded_model(main_graph(sel), SIZES["transkun.onnx"]),
        "transkun-heads.onnx": padded_model(heads_graph(), SIZES["transkun-heads.onnx"]),
        "freq2mels.f32": f2m.astype("<f4").tobytes(),
        "windows.f32": windows.astype("<f4").tobytes(),
        "symbols.i32": np.array(SYMBOLS, "<i4").tobytes(),
        "params.json": params.ljust(SIZES["params.json"]).encode(),
    }
    for name, data in files.items():
        assert len(data) == SIZES[name], (name, len(data))
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
