#!/usr/bin/python3
"""Writes the engine driver's ONNX models: usage generate_models.py OUTPUT_DIR [REFUSED_DIR].

Every model takes one float32 tensor 1x3xHxW (R, G, B in [0, 1]) and gives one 1x3xH'xW'.
Weights are set by hand where a test computes the same operation on its own, and drawn from a
fixed seed for the MobileNet-like network; the files are byte-identical from build to build.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 11


def tensor(name, array):
    return numpy_helper.from_array(np.ascontiguousarray(array, dtype=np.float32), name)


def image(name, height, width):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, 3, height, width])


class Graph:
    """A chain of operators from the input "image" to the output "output"."""

    def __init__(self, name, height, width):
        self.name = name
        self.inputs = [image("image", height, width)]
        self.nodes = []
        self.initializers = []
        self.last = "image"
        self.count = 0

    def _fresh(self, kind):
        self.count += 1
        return "%s_%d" % (kind, self.count)

    def op(self, kind, extra_inputs=(), **attributes):
        out = self._fresh(kind.lower())
        inputs = [self.last]
        for value in extra_inputs:
            if isinstance(value, str):
                inputs.append(value)
            else:
                param = self._fresh("param")
                self.initializers.append(tensor(param, value))
                inputs.append(param)
        self.nodes.append(helper.make_node(kind, inputs, [out], name=out, **attributes))
        self.last = out
        return self

    def conv(self, weight, bias, stride=1, group=1):
        k = weight.shape[2]
        pad = k // 2
        return self.op("Conv", [weight, bias], kernel_shape=[k, k], strides=[stride, stride],
                       pads=[pad, pad, pad, pad], group=group)

    def resize(self, scale):
        # Bilinear with pixel-centre alignment (half_pixel), as a camera pipeline scales.
        # Opset 11 requires the roi input, which half_pixel ignores.
        return self.op("Resize", [np.zeros(0, np.float32),
                                  np.array([1.0, 1.0, scale, scale], np.float32)],
                       mode="linear", coordinate_transformation_mode="half_pixel")

    def save(self, directory, out_height, out_width):
        self.nodes[-1].output[0] = "output"
        graph = helper.make_graph(self.nodes, self.name, self.inputs,
                                  [image("output", out_height, out_width)], self.initializers)
        model = helper.make_model(graph, producer_name="zuvcamera-generate-models",
                                  producer_version="1",
                                  opset_imports=[helper.make_opsetid("", OPSET)])
        model.ir_version = 7
        onnx.checker.check_model(model)
        path = os.path.join(directory, self.name + ".onnx")
        with open(path + ".tmp", "wb") as f:
            f.write(model.SerializeToString())
        os.replace(path + ".tmp", path)


def per_channel(kernel):
    """A 3x3 kernel applied to each channel on its own (depthwise, group 3)."""
    return np.stack([np.array(kernel, np.float32)[None]] * 3), np.zeros(3, np.float32)


BLUR = [[1 / 16, 2 / 16, 1 / 16], [2 / 16, 4 / 16, 2 / 16], [1 / 16, 2 / 16, 1 / 16]]
EDGES = [[0, -1, 0], [-1, 4, -1], [0, -1, 0]]
SWAP = np.array([[0, 0, 1], [0, 1, 0], [1, 0, 0]], np.float32).reshape(3, 3, 1, 1)


def hand_set(directory):
    # 3x3 binomial blur of each channel, zero padding at the border.
    w, b = per_channel(BLUR)
    Graph("blur", 16, 16).conv(w, b, group=3).save(directory, 16, 16)
    # Laplacian of each channel around mid-grey (bias 0.5): negative and large values leave
    # [0, 1], so the driver's clamping shows.
    w, b = per_channel(EDGES)
    Graph("edges", 16, 16).conv(w, b + 0.5, group=3).save(directory, 16, 16)
    # Red and blue exchanged by a 1x1 convolution.
    Graph("swap", 16, 16).conv(SWAP, np.zeros(3, np.float32)).save(directory, 16, 16)
    # Grey: every output channel the mean of the three inputs, a 1x1 convolution that mixes.
    grey = np.full((3, 3, 1, 1), 1 / 3, np.float32)
    Graph("grey", 16, 16).conv(grey, np.zeros(3, np.float32)).save(directory, 16, 16)
    # Twice the size, bilinear.
    Graph("upscale", 16, 16).resize(2.0).save(directory, 32, 32)
    # The chain: blur, swap, twice the size.
    w, b = per_channel(BLUR)
    (Graph("chain", 16, 24).conv(w, b, group=3).conv(SWAP, np.zeros(3, np.float32))
     .resize(2.0).save(directory, 32, 48))


def mobilenet_like(directory):
    """MobileNet v1 at width 0.5 on 224x224 (depthwise separable blocks down to 7x7), then a
    1x1 convolution to three channels, a sigmoid and a bilinear resize back to 224x224."""
    rng = np.random.RandomState(20261218)

    def weights(out_channels, in_channels, k):
        fan_in = in_channels * k * k
        scale = np.sqrt(2.0 / fan_in)
        return (rng.standard_normal((out_channels, in_channels, k, k)) * scale).astype(np.float32)

    def bias(n):
        return (rng.standard_normal(n) * 0.01).astype(np.float32)

    g = Graph("mobilenet_like", 224, 224)
    channels = 16
    g.conv(weights(channels, 3, 3), bias(channels), stride=2).op("Relu")
    blocks = [(32, 1), (64, 2), (64, 1), (128, 2), (128, 1), (256, 2)] + [(256, 1)] * 5 + \
             [(512, 2), (512, 1)]
    for out_channels, stride in blocks:
        g.conv(weights(channels, 1, 3), bias(channels), stride=stride, group=channels).op("Relu")
        g.conv(weights(out_channels, channels, 1), bias(out_channels)).op("Relu")
        channels = out_channels
    g.conv(weights(3, channels, 1) * 0.1, bias(3)).op("Sigmoid").resize(32.0)
    g.save(directory, 224, 224)


def frame_cost(directory):
    """Networks for the frame conversions and the cost of a frame."""
    # Red and blue exchanged at whatever size the frame has: open height and width, so the
    # frame reaches the network without a resize, odd sizes included.
    g = Graph("swap_any_size", 16, 16)
    g.inputs = [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, "height", "width"])]
    g.conv(SWAP, np.zeros(3, np.float32))
    g.nodes[-1].output[0] = "output"
    graph = helper.make_graph(g.nodes, g.name, g.inputs,
                              [helper.make_tensor_value_info("output", TensorProto.FLOAT,
                                                             [1, 3, "height", "width"])],
                              g.initializers)
    save_model(directory, g.name, graph)
    # Every sample times 1e30: anything above 0 leaves the float range of an 8-bit sample by far.
    Graph("amplify", 16, 16).conv(SWAP * 1e30, np.zeros(3, np.float32)).save(directory, 16, 16)
    # Heavy: five 3x3 convolutions at 224x224, 3 to 32 to 32 to 32 to 32 to 3 channels, about
    # 1.5 G multiply-adds, so that the engine's arithmetic dominates a frame.
    rng = np.random.RandomState(20270102)
    g = Graph("heavy", 224, 224)
    channels = [3, 32, 32, 32, 32, 3]
    for i in range(5):
        fan_in = channels[i] * 9
        w = (rng.standard_normal((channels[i + 1], channels[i], 3, 3)) * np.sqrt(2.0 / fan_in))
        g.conv(w.astype(np.float32), np.zeros(channels[i + 1], np.float32))
        g.op("Relu" if i < 4 else "Sigmoid")
    g.save(directory, 224, 224)


def save_model(directory, name, graph):
    model = helper.make_model(graph, producer_name="zuvcamera-generate-models", producer_version="1",
                              opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    path = os.path.join(directory, name + ".onnx")
    with open(path + ".tmp", "wb") as f:
        f.write(model.SerializeToString())
    os.replace(path + ".tmp", path)


def save_graph(directory, name, nodes, inputs, outputs, initializers=(), check=True):
    graph = helper.make_graph(nodes, name, inputs, outputs, list(initializers))
    model = helper.make_model(graph, producer_name="zuvcamera-generate-models",
                              producer_version="1", opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = 7
    if check:
        onnx.checker.check_model(model)
    with open(os.path.join(directory, name + ".onnx"), "wb") as f:
        f.write(model.SerializeToString())


def refused(directory):
    """Well-formed models outside the driver's tensor contract, one way each."""
    def info(name, elem, dims):
        return helper.make_tensor_value_info(name, elem, dims)

    f = TensorProto.FLOAT
    # One input channel instead of three.
    save_graph(directory, "refuse_one_channel_input",
               [helper.make_node("Conv", ["x", "w"], ["y"], kernel_shape=[1, 1])],
               [info("x", f, [1, 1, 16, 16])], [info("y", f, [1, 3, 16, 16])],
               [tensor("w", np.ones((3, 1, 1, 1)))])
    # One output channel instead of three.
    save_graph(directory, "refuse_one_channel_output",
               [helper.make_node("Conv", ["x", "w"], ["y"], kernel_shape=[1, 1])],
               [info("x", f, [1, 3, 16, 16])], [info("y", f, [1, 1, 16, 16])],
               [tensor("w", np.ones((1, 3, 1, 1)))])
    # 8-bit input instead of float32.
    save_graph(directory, "refuse_uint8_input",
               [helper.make_node("Cast", ["x"], ["y"], to=f)],
               [info("x", TensorProto.UINT8, [1, 3, 16, 16])], [info("y", f, [1, 3, 16, 16])])
    # Rank 3 instead of 4.
    save_graph(directory, "refuse_rank3",
               [helper.make_node("Relu", ["x"], ["y"])],
               [info("x", f, [3, 16, 16])], [info("y", f, [3, 16, 16])])
    # Sixty thousand samples of padding on every side: the first run would need some 170 GB.
    w, b = per_channel(BLUR)
    save_graph(directory, "refuse_huge_padding",
               [helper.make_node("Conv", ["x", "w", "b"], ["y"], kernel_shape=[3, 3],
                                 pads=[60000, 60000, 60000, 60000], group=3)],
               [info("x", f, [1, 3, 16, 16])], [info("y", f, [1, 3, 16, 16])],
               [tensor("w", w), tensor("b", b)])
    # An input tensor of 30000x30000, larger than any frame may be.
    save_graph(directory, "refuse_huge_input",
               [helper.make_node("Relu", ["x"], ["y"])],
               [info("x", f, [1, 3, 30000, 30000])], [info("y", f, [1, 3, "h", "w"])])
    # Two inputs.
    save_graph(directory, "refuse_two_inputs",
               [helper.make_node("Add", ["x", "z"], ["y"])],
               [info("x", f, [1, 3, 16, 16]), info("z", f, [1, 3, 16, 16])],
               [info("y", f, [1, 3, 16, 16])])
    malformed(directory)


def malformed(directory):
    """Models that break ONNX's rules or OpenCV's importer, one way each: not models to run."""
    f = TensorProto.FLOAT
    x, y = helper.make_tensor_value_info("x", f, [1, 3, 16, 16]), helper.make_tensor_value_info("y", f, [1, 3, 16, 16])
    swap = tensor("w", SWAP)
    def conv(inputs=("x", "w"), output="y", **attributes):
        return helper.make_node("Conv", list(inputs), [output], kernel_shape=[1, 1], **attributes)
    # The weights are read, but defined nowhere.
    save_graph(directory, "refuse_undefined_input", [conv()], [x], [y], check=False)
    # The graph's output is made by no node.
    save_graph(directory, "refuse_output_made_nowhere", [conv(output="t")], [x], [y], [swap], check=False)
    # Nine weights declared, four stored.
    short = TensorProto()
    short.CopyFrom(swap)
    short.raw_data = swap.raw_data[:16]
    save_graph(directory, "refuse_short_weights", [conv()], [x], [y], [short], check=False)
    # The weights lie in another file.
    external = TensorProto()
    external.CopyFrom(swap)
    external.ClearField("raw_data")
    external.data_location = TensorProto.EXTERNAL
    entry = external.external_data.add()
    entry.key, entry.value = "location", "swap.bin"
    save_graph(directory, "refuse_external_weights", [conv()], [x], [y], [external], check=False)
    # An experimental operator, which ONNX's checker does not check.
    save_graph(directory, "refuse_experimental_operator",
               [helper.make_node("Crop", ["x"], ["t"], border=[0, 0, 0, 0]), conv(("t", "w"))], [x], [y], [swap],
               check=False)
    # Weights with no input channels, a division by zero in OpenCV's convolution.
    save_graph(directory, "refuse_empty_conv_weights",
               [helper.make_node("Conv", ["x", "w"], ["y"])], [x], [y],
               [tensor("w", np.zeros((3, 0, 1, 1)))], check=False)
    # A 3x3 kernel_shape over 1x1 weights.
    save_graph(directory, "refuse_kernel_shape_mismatch",
               [helper.make_node("Conv", ["x", "w"], ["y"], kernel_shape=[3, 3], pads=[1, 1, 1, 1])], [x], [y],
               [swap], check=False)
    # A group of 0, a division by zero in OpenCV's convolution.
    save_graph(directory, "refuse_group_zero", [conv(group=0)], [x], [y], [swap], check=False)


def main():
    directory = sys.argv[1]
    os.makedirs(directory, exist_ok=True)
    hand_set(directory)
    mobilenet_like(directory)
    frame_cost(directory)
    if len(sys.argv) > 2:
        os.makedirs(sys.argv[2], exist_ok=True)
        refused(sys.argv[2])


if __name__ == "__main__":
    main()
