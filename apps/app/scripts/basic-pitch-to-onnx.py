#!/usr/bin/python3
"""Converts the Basic Pitch graph model (model.json + weight shard) to an ONNX file.

Usage: basic-pitch-to-onnx.py MODEL_DIR OUT.onnx

The graph model's input has a fixed window length, so every shape is static: the script walks the
graph once with numpy, folding everything that does not depend on the audio into constants and
keeping the static shape of everything that does. Each audio-dependent node becomes a few ONNX
nodes in the same NHWC layout (convolutions are wrapped in transposes). Names and shapes match
what the pages' ONNX engine asks for: input "serving_default_input_2:0" [1, 43844, 1]; outputs
"StatefulPartitionedCall:0" (contours), ":1" (frames), ":2" (onsets).
Needs Debian's python3-numpy and python3-onnx (run with /usr/bin/python3).
"""
import base64
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
INPUT_NAME = 'serving_default_input_2:0'
OUTPUTS = {'Identity': 'StatefulPartitionedCall:0', 'Identity_1': 'StatefulPartitionedCall:1',
           'Identity_2': 'StatefulPartitionedCall:2'}
DTYPES = {'float32': np.float32, 'int32': np.int32}


def attr_int(node, key, default=0):
    return int(node.get('attr', {}).get(key, {}).get('i', default))


def attr_ints(node, key):
    return [int(v) for v in node['attr'][key]['list'].get('i', [])]


def attr_text(node, key):
    return base64.b64decode(node['attr'][key]['s']).decode()


def load_weights(model_dir, manifest):
    weights = {}
    for group in manifest:
        blob = b''.join(open(os.path.join(model_dir, p), 'rb').read() for p in group['paths'])
        offset = 0
        for w in group['weights']:
            if 'quantization' in w:
                raise SystemExit(f'quantized weight {w["name"]} is not supported')
            dtype = DTYPES[w['dtype']]
            count = int(np.prod(w['shape'], dtype=np.int64))
            size = count * np.dtype(dtype).itemsize
            weights[w['name']] = np.frombuffer(blob, dtype, count, offset).reshape(w['shape']).copy()
            offset += size
    return weights


def strided_index(node, begin, end, strides):
    """The numpy index a StridedSlice node stands for."""
    masks = {k: attr_int(node, k) for k in
             ('begin_mask', 'end_mask', 'ellipsis_mask', 'new_axis_mask', 'shrink_axis_mask')}
    index = []
    for i in range(len(begin)):
        bit = 1 << i
        if masks['ellipsis_mask'] & bit:
            index.append(Ellipsis)
        elif masks['new_axis_mask'] & bit:
            index.append(np.newaxis)
        elif masks['shrink_axis_mask'] & bit:
            index.append(int(begin[i]))
        else:
            index.append(slice(None if masks['begin_mask'] & bit else int(begin[i]),
                               None if masks['end_mask'] & bit else int(end[i]), int(strides[i])))
    return tuple(index)


def conv_out_shape(in_shape, kernel_shape, strides, padding):
    n, h, w, _ = in_shape
    kh, kw, _, out_ch = kernel_shape
    if padding == 'SAME':
        return [n, -(-h // strides[0]), -(-w // strides[1]), out_ch]
    return [n, (h - kh) // strides[0] + 1, (w - kw) // strides[1] + 1, out_ch]


def conv_pads(in_shape, kernel_shape, strides, padding):
    if padding == 'VALID':
        return [0, 0, 0, 0]
    pads_begin, pads_end = [], []
    for size, k, s in zip(in_shape[1:3], kernel_shape[:2], strides):
        total = max((-(-size // s) - 1) * s + k - size, 0)
        pads_begin.append(total // 2)
        pads_end.append(total - total // 2)
    return pads_begin + pads_end


def conv_numpy(x, kernel, strides, padding):
    pads = conv_pads(x.shape, kernel.shape, strides, padding)
    x = np.pad(x, [(0, 0), (pads[0], pads[2]), (pads[1], pads[3]), (0, 0)])
    kh, kw = kernel.shape[:2]
    out = conv_out_shape(x.shape, kernel.shape, strides, 'VALID')
    windows = np.lib.stride_tricks.sliding_window_view(x, (kh, kw), axis=(1, 2))
    windows = windows[:, ::strides[0], ::strides[1]][:, :out[1], :out[2]]
    return np.einsum('nhwcij,ijco->nhwo', windows, kernel).astype(np.float32)


class Converter:
    def __init__(self, model_dir):
        model = json.load(open(os.path.join(model_dir, 'model.json')))
        self.nodes = model['modelTopology']['node']
        self.weights = load_weights(model_dir, model['weightsManifest'])
        self.value = {}  # tensor name -> numpy value (real for constants, zeros of the shape otherwise)
        self.dynamic = set()  # tensors that depend on the audio
        self.onnx_nodes = []
        self.initializers = {}
        self.counter = 0

    # --- helpers emitting ONNX ---
    def fresh(self, base):
        self.counter += 1
        return f'{base}__{self.counter}'

    def const(self, array, dtype=None):
        array = np.asarray(array, dtype=dtype or np.asarray(array).dtype)
        if array.dtype == np.int32:
            array = array.astype(np.int64)
        name = self.fresh('const')
        self.initializers[name] = numpy_helper.from_array(array, name)
        return name

    def emit(self, op, inputs, output=None, **attrs):
        output = output or self.fresh(op)
        self.onnx_nodes.append(helper.make_node(op, inputs, [output], **attrs))
        return output

    def operand(self, name):
        """ONNX name of a float operand: the tensor itself or its folded value as an initializer."""
        return name if name in self.dynamic else self.const(self.value[name].astype(np.float32))

    def reshape(self, source, shape, output=None):
        return self.emit('Reshape', [source, self.const(np.array(shape, np.int64))], output)

    # --- the walk ---
    def run(self):
        for node in self.nodes:
            name, op = node['name'], node['op']
            inputs = [i.split(':')[0] for i in node.get('input', []) if not i.startswith('^')]
            if op == 'Const':
                self.value[name] = self.weights[name]
                continue
            if op == 'Placeholder':
                dims = [int(d['size']) for d in node['attr']['shape']['shape']['dim']]
                dims[0] = 1
                self.value[name] = np.zeros(dims, np.float32)
                self.dynamic.add(name)
                self.emit('Identity', [INPUT_NAME], name)
                continue
            args = [self.value[i] for i in inputs]
            result = self.evaluate(node, op, args, inputs)
            self.value[name] = result
            if any(i in self.dynamic for i in inputs) and op != 'Shape':
                self.dynamic.add(name)
                self.translate(node, op, inputs, args, result, name)
        return self.build()

    def evaluate(self, node, op, args, inputs):
        """numpy value of a node (zeros of the right shape where a convolution sees the audio)."""
        if op == 'Identity':
            return args[0]
        if op == 'Shape':
            return np.array(args[0].shape, np.int32)
        if op == 'StridedSlice':
            return args[0][strided_index(node, *args[1:])]
        if op == 'Pack':
            return np.stack(args, axis=attr_int(node, 'axis'))
        if op == 'Reshape':
            return args[0].reshape([int(v) for v in args[1]])
        if op == 'ExpandDims':
            return np.expand_dims(args[0], int(args[1]))
        if op == 'Squeeze':
            return np.squeeze(args[0], axis=tuple(attr_ints(node, 'squeeze_dims')))
        if op == 'Transpose':
            return np.transpose(args[0], args[1])
        if op == 'Pad':
            return np.pad(args[0], args[1].tolist())
        if op == 'MirrorPad':
            assert attr_text(node, 'mode') == 'REFLECT'
            return np.pad(args[0], args[1].tolist(), mode='reflect')
        if op == 'ConcatV2':
            return np.concatenate(args[:-1], axis=int(args[-1]))
        if op in ('Conv2D', '_FusedConv2D'):
            strides = attr_ints(node, 'strides')[1:3]
            assert attr_ints(node, 'dilations') == [1, 1, 1, 1] and attr_text(node, 'data_format') == 'NHWC'
            padding = attr_text(node, 'padding')
            if any(i in self.dynamic for i in inputs):
                return np.zeros(conv_out_shape(args[0].shape, args[1].shape, strides, padding), np.float32)
            out = conv_numpy(args[0], args[1], strides, padding)
            if op == '_FusedConv2D':
                out = out + args[2]
                if 'Relu' in self.fused_ops(node):
                    out = np.maximum(out, 0)
            return out
        unary = {'Neg': np.negative, 'Sigmoid': lambda x: 1 / (1 + np.exp(-x)), 'Square': np.square,
                 'Sqrt': np.sqrt, 'Log': np.log}
        if op in unary:
            return unary[op](args[0]).astype(args[0].dtype)
        binary = {'Add': np.add, 'AddV2': np.add, 'Mul': np.multiply, 'Sub': np.subtract}
        if op in binary:
            return binary[op](args[0], args[1]).astype(args[0].dtype)
        if op == 'DivNoNan':
            with np.errstate(divide='ignore', invalid='ignore'):
                return np.where(args[1] == 0, 0, args[0] / args[1]).astype(np.float32)
        reduce = {'Sum': np.sum, 'Min': np.min, 'Max': np.max}
        if op in reduce:
            assert not node.get('attr', {}).get('keep_dims', {}).get('b', False)
            return reduce[op](args[0], axis=tuple(np.atleast_1d(args[1]).tolist())).astype(args[0].dtype)
        raise SystemExit(f'unsupported op {op} ({node["name"]})')

    @staticmethod
    def fused_ops(node):
        return [base64.b64decode(s).decode() for s in node['attr']['fused_ops']['list']['s']]

    def translate(self, node, op, inputs, args, result, name):
        out = OUTPUTS.get(name, name)
        if op == 'Identity':
            self.emit('Identity', [inputs[0]], out)
            if out != name:
                self.emit('Identity', [out], name)
        elif op in ('Reshape', 'ExpandDims', 'Squeeze'):
            self.reshape(inputs[0], result.shape, name)
        elif op == 'StridedSlice':
            self.strided_slice(node, inputs[0], args, result, name)
        elif op == 'Transpose':
            self.emit('Transpose', [inputs[0]], name, perm=[int(p) for p in args[1]])
        elif op in ('Pad', 'MirrorPad'):
            pads = np.asarray(args[1], np.int64)
            mode = 'constant' if op == 'Pad' else 'reflect'
            self.emit('Pad', [inputs[0], self.const(np.concatenate([pads[:, 0], pads[:, 1]]))], name, mode=mode)
        elif op == 'Pack':
            axis = attr_int(node, 'axis') % result.ndim
            parts = []
            for i, a in zip(inputs, args):
                shape = list(a.shape)
                shape.insert(axis, 1)
                parts.append(self.reshape(self.operand(i), shape))
            self.emit('Concat', parts, name, axis=axis)
        elif op == 'ConcatV2':
            axis = int(args[-1]) % result.ndim
            self.emit('Concat', [self.operand(i) for i in inputs[:-1]], name, axis=axis)
        elif op in ('Conv2D', '_FusedConv2D'):
            self.conv(node, op, inputs, args, name)
        elif op in ('Neg', 'Sigmoid', 'Sqrt', 'Log'):
            self.emit(op, [inputs[0]], name)
        elif op == 'Square':
            self.emit('Mul', [inputs[0], inputs[0]], name)
        elif op in ('Add', 'AddV2', 'Mul', 'Sub'):
            onnx_op = {'AddV2': 'Add'}.get(op, op)
            self.emit(onnx_op, [self.operand(inputs[0]), self.operand(inputs[1])], name)
        elif op == 'DivNoNan':
            x, y = self.operand(inputs[0]), self.operand(inputs[1])
            zero = self.const(np.array(0, np.float32))
            is_zero = self.emit('Equal', [y, zero])
            safe = self.emit('Where', [is_zero, self.const(np.array(1, np.float32)), y])
            self.emit('Where', [is_zero, zero, self.emit('Div', [x, safe])], name)
        elif op in ('Sum', 'Min', 'Max'):
            axes = [int(a) for a in np.atleast_1d(args[1])]
            if op == 'Sum':
                self.emit('ReduceSum', [inputs[0], self.const(np.array(axes, np.int64))], name, keepdims=0)
            else:
                self.emit('Reduce' + op, [inputs[0]], name, axes=axes, keepdims=0)
        else:
            raise SystemExit(f'no translation for {op} ({name})')

    def strided_slice(self, node, source, args, result, name):
        data = args[0]
        index = list(strided_index(node, *args[1:]))
        if Ellipsis in index:
            at = index.index(Ellipsis)
            real = sum(1 for i in index if i is not np.newaxis and i is not Ellipsis)
            index[at:at + 1] = [slice(None)] * (data.ndim - real)
        starts, ends, axes, steps = [], [], [], []
        axis = 0
        for item in index:
            if item is np.newaxis:
                continue
            dim = data.shape[axis]
            if isinstance(item, int):
                begin = item % dim
                starts.append(begin), ends.append(begin + 1), steps.append(1)
            else:
                begin, stop, step = item.indices(dim)
                starts.append(begin), ends.append(stop if stop >= 0 else -(2 ** 62)), steps.append(step)
            axes.append(axis)
            axis += 1
        sliced = self.emit('Slice', [source, self.const(np.array(starts, np.int64)),
                                     self.const(np.array(ends, np.int64)), self.const(np.array(axes, np.int64)),
                                     self.const(np.array(steps, np.int64))])
        self.reshape(sliced, result.shape, name)

    def conv(self, node, op, inputs, args, name):
        strides = attr_ints(node, 'strides')[1:3]
        padding = attr_text(node, 'padding')
        if inputs[1] in self.dynamic:
            raise SystemExit(f'convolution {name} has audio-dependent weights')
        kernel = np.transpose(args[1], (3, 2, 0, 1)).astype(np.float32)  # HWIO -> OIHW
        conv_inputs = [self.emit('Transpose', [inputs[0]], perm=[0, 3, 1, 2]), self.const(kernel)]
        relu = False
        if op == '_FusedConv2D':
            fused = self.fused_ops(node)
            assert fused[0] == 'BiasAdd' and set(fused[1:]) <= {'Relu'}, fused
            conv_inputs.append(self.const(args[2].astype(np.float32)))
            relu = 'Relu' in fused
        y = self.emit('Conv', conv_inputs, kernel_shape=list(kernel.shape[2:]), strides=strides,
                      pads=conv_pads(args[0].shape, args[1].shape, strides, padding))
        if relu:
            y = self.emit('Relu', [y])
        self.emit('Transpose', [y], name, perm=[0, 2, 3, 1])

    def build(self):
        shape = list(self.value[self.nodes_by_op('Placeholder')].shape)
        graph_input = helper.make_tensor_value_info(INPUT_NAME, TensorProto.FLOAT, shape)
        outputs = [helper.make_tensor_value_info(OUTPUTS[k], TensorProto.FLOAT, list(self.value[k].shape))
                   for k in sorted(OUTPUTS, key=lambda k: OUTPUTS[k])]
        graph = helper.make_graph(self.onnx_nodes, 'basic_pitch', [graph_input], outputs,
                                  list(self.initializers.values()))
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid('', OPSET)],
                                  producer_name='keyloft-basic-pitch-to-onnx')
        model.ir_version = 8
        onnx.checker.check_model(model)
        return model

    def nodes_by_op(self, op):
        return next(n['name'] for n in self.nodes if n['op'] == op)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    model = Converter(sys.argv[1]).run()
    target = sys.argv[2]
    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
    partial = target + '.partial'
    onnx.save(model, partial)
    os.replace(partial, target)


if __name__ == '__main__':
    main()
