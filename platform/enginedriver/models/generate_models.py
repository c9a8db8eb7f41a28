#!/usr/bin/python3
"""Writes the engine driver's ONNX models: generate_models.py OUTPUT_DIR [REFUSED_DIR [UNUSUAL_DIR]].

generate_models.py --list prints the files it writes instead, one a line as GROUP/NAME.onnx, where
GROUP is models, refused or unusual (the three folders in that order): the build's one list of
the models, read when CMake configures.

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

# The files written so far as (folder, file name) when listing; None when writing.
LISTED = None


def write_model(directory, name, model):
    """Writes a model whole or not at all: the build reruns the generator after an interrupted run."""
    if LISTED is not None:
        LISTED.append((directory, name + ".onnx"))
        return
    path = os.path.join(directory, name + ".onnx")
    with open(path + ".tmp", "wb") as f:
        f.write(model.SerializeToString())
    os.replace(path + ".tmp", path)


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
        save_graph(directory, self.name, self.nodes, self.inputs,
                   [image("output", out_height, out_width)], self.initializers)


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
    1x1 convolution to three channels, a sigmoid and a bilinear resize back to 224x224, averaged
    with the input: random weights alone give a flat grey, the average shows the frame through
    the network's soft 7x7 tint, as a picture of it can be read."""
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
    g.op("Add", ["image"]).op("Mul", [np.full(1, 0.5, np.float32)])
    g.save(directory, 224, 224)


def frame_cost(directory):
    """Networks for the frame conversions and the cost of a frame."""
    # Red and blue exchanged at whatever size the frame has: open height and width, so the
    # frame reaches the network without a resize, odd sizes included.
    g = Graph("swap_any_size", 16, 16)
    g.inputs = [image("image", "height", "width")]
    g.conv(SWAP, np.zeros(3, np.float32)).save(directory, "height", "width")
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


def save_graph(directory, name, nodes, inputs, outputs, initializers=(), check=True):
    graph = helper.make_graph(nodes, name, inputs, outputs, list(initializers))
    model = helper.make_model(graph, producer_name="zuvcamera-generate-models",
                              producer_version="1", opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = 7
    if check:
        onnx.checker.check_model(model)
    write_model(directory, name, model)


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
               [info("x", f, [1, 3, 16, 16])], [info("y", f, [1, 3, "h", "w"])],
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


def save_model(directory, name, nodes, inputs, outputs, initializers=(), opset=OPSET, ir_version=7,
               edit=None):
    """A model written as it is, without ONNX's checker: hostile files break its rules on purpose."""
    graph = helper.make_graph(nodes, name, inputs, outputs, list(initializers))
    model = helper.make_model(graph, producer_name="zuvcamera-generate-models", producer_version="1",
                              opset_imports=[helper.make_opsetid("", opset)])
    model.ir_version = ir_version
    if edit:
        edit(model)
    write_model(directory, name, model)


def lying_tensor(name, dims, stored_bytes=4):
    """A float tensor that declares dims and holds only stored_bytes of data."""
    t = TensorProto()
    t.name, t.data_type = name, TensorProto.FLOAT
    t.dims.extend(dims)
    t.raw_data = bytes(stored_bytes)
    return t


def hostile(directory):
    """Files written as an attacker would: each must be refused with its result and a reason."""
    f = TensorProto.FLOAT
    x = helper.make_tensor_value_info("x", f, [1, 3, 16, 16])
    y = helper.make_tensor_value_info("y", f, [1, 3, 16, 16])
    y_open = helper.make_tensor_value_info("y", f, [1, 3, "h", "w"])
    # A Constant that declares 1x3x4096x4096 and holds 4 bytes (crashed OpenCV's importer).
    save_model(directory, "refuse_constant_lie_large",
               [helper.make_node("Constant", [], ["c"], name="lie", value=lying_tensor("c", [1, 3, 4096, 4096])),
                helper.make_node("Add", ["x", "c"], ["y"], name="add")], [x], [y])
    # The same lie, small enough that the engine would read heap memory past it.
    save_model(directory, "refuse_constant_lie_small",
               [helper.make_node("Constant", [], ["c"], name="lie", value=lying_tensor("c", [1, 3, 16, 16])),
                helper.make_node("Add", ["x", "c"], ["y"], name="add")], [x], [y])
    # A lying tensor inside a subgraph, where only a walk of every attribute finds it.
    then_graph = helper.make_graph(
        [helper.make_node("Constant", [], ["t"], value=lying_tensor("t", [1, 3, 16, 16]))], "then", [],
        [helper.make_tensor_value_info("t", f, [1, 3, 16, 16])])
    save_model(directory, "refuse_subgraph_lie",
               [helper.make_node("Constant", [], ["cond"], value=helper.make_tensor("cond", TensorProto.BOOL, [], [1])),
                helper.make_node("If", ["cond"], ["y"], name="branch", then_branch=then_graph,
                                 else_branch=then_graph)], [x], [y])
    # ConstantOfShape to 1x3x16384x16384, sliced back to a frame: 3 GB folded while importing.
    save_model(directory, "refuse_constant_of_shape",
               [helper.make_node("ConstantOfShape", ["shape"], ["big"], name="fill",
                                 value=helper.make_tensor("v", f, [1], [0.5])),
                helper.make_node("Slice", ["big", "starts", "ends"], ["part"], name="cut"),
                helper.make_node("Add", ["x", "part"], ["y"], name="add")], [x], [y],
               [numpy_helper.from_array(np.array([1, 3, 16384, 16384], np.int64), "shape"),
                numpy_helper.from_array(np.array([0, 0, 0, 0], np.int64), "starts"),
                numpy_helper.from_array(np.array([1, 3, 16, 16], np.int64), "ends")])
    # The frame and one 48 KiB constant concatenated 30000 times: 1.4 GB from a file of 250 KB.
    tile = tensor("tile", np.full((1, 3, 256, 16), 0.5))
    save_model(directory, "refuse_concat_thousands",
               [helper.make_node("Concat", ["x"] + ["tile"] * 30000, ["y"], name="pile", axis=2)], [x], [y_open],
               [tile])
    # A ConvTranspose whose data input is a stored tensor of rank 2 (found by the fuzzer:
    # ONNX 1.12's shape inference takes its rank on trust and crashed).
    save_model(directory, "refuse_constant_data_input",
               [helper.make_node("ConvTranspose", ["b", "w"], ["y"], name="deconv", kernel_shape=[3, 3])], [x],
               [y_open], [tensor("b", np.zeros((3, 1))), tensor("w", np.zeros((3, 1, 3, 3)))])
    # A fixed 1x3x9000x9000 input resized down to 16x16: fed 16x16 frames, the driver's own
    # resized copies of the frame alone are near 2 GB.
    save_model(directory, "refuse_huge_fixed_input",
               [helper.make_node("Resize", ["x", "roi", "scales", "sizes"], ["y"], name="shrink", mode="linear",
                                 coordinate_transformation_mode="half_pixel")],
               [helper.make_tensor_value_info("x", f, [1, 3, 9000, 9000])], [y],
               [tensor("roi", np.zeros(0)), tensor("scales", np.zeros(0)),
                numpy_helper.from_array(np.array([1, 3, 16, 16], np.int64), "sizes")])
    # Two bilinear resizes by 64: the output alone would be 48 GiB.
    save_model(directory, "refuse_needs_48gib",
               [helper.make_node("Resize", ["x", "roi", "scales"], ["t"], name="grow", mode="linear",
                                 coordinate_transformation_mode="half_pixel"),
                helper.make_node("Resize", ["t", "roi", "scales"], ["y"], name="grow_more", mode="linear",
                                 coordinate_transformation_mode="half_pixel")],
               [x], [y_open], [tensor("roi", np.zeros(0)), tensor("scales", np.array([1, 1, 64, 64]))])
    # Scales of NaN, which shape inference and the engine would turn into some size.
    save_model(directory, "refuse_resize_nan_scales",
               [helper.make_node("Resize", ["x", "roi", "scales"], ["y"], name="grow", mode="linear",
                                 coordinate_transformation_mode="half_pixel")], [x], [y_open],
               [tensor("roi", np.zeros(0)), tensor("scales", np.array([1, 1, np.nan, 2]))])
    # A bilinear Resize that leaves coordinate_transformation_mode to ONNX's default, which
    # OpenCV 4.6's importer does not apply.
    save_model(directory, "refuse_resize_default_coordinates",
               [helper.make_node("Resize", ["x", "roi", "scales"], ["y"], name="grow", mode="linear")], [x],
               [helper.make_tensor_value_info("y", f, [1, 3, 32, 32])],
               [tensor("roi", np.zeros(0)), tensor("scales", np.array([1, 1, 2, 2]))])
    # A height declared 0: a size no frame has, not an open dimension.
    save_model(directory, "refuse_zero_dimension", [helper.make_node("Relu", ["x"], ["y"], name="relu")],
               [helper.make_tensor_value_info("x", f, [1, 3, 0, 16])], [y_open])
    # An operator the driver does not take (Softmax), named in the refusal with its node.
    save_model(directory, "refuse_operator_not_listed",
               [helper.make_node("Softmax", ["x"], ["y"], name="classify", axis=1)], [x], [y])
    # IR version 9 and opset 18, newer than ONNX 1.12.
    save_model(directory, "refuse_ir_version_9", [helper.make_node("Relu", ["x"], ["y"], name="relu")], [x], [y],
               ir_version=9)
    save_model(directory, "refuse_opset_18", [helper.make_node("Relu", ["x"], ["y"], name="relu")], [x], [y],
               opset=18, ir_version=8)
    # A sparse initializer and a sparse Constant: the driver takes dense tensors only.
    def sparse(name):
        values = helper.make_tensor(name, f, [1], [1.0])
        indices = helper.make_tensor(name + "_indices", TensorProto.INT64, [1], [0])
        return helper.make_sparse_tensor(values, indices, [1, 3, 16, 16])
    save_model(directory, "refuse_sparse_initializer", [helper.make_node("Add", ["x", "s"], ["y"], name="add")],
               [x], [y], edit=lambda m: m.graph.sparse_initializer.append(sparse("s")))
    save_model(directory, "refuse_sparse_constant",
               [helper.make_node("Constant", [], ["s"], name="sparse", sparse_value=sparse("s")),
                helper.make_node("Add", ["x", "s"], ["y"], name="add")], [x], [y])
    # A Constant whose data lies in another file.
    external = tensor("c", np.zeros((1, 3, 16, 16)))
    external.ClearField("raw_data")
    external.data_location = TensorProto.EXTERNAL
    entry = external.external_data.add()
    entry.key, entry.value = "location", "c.bin"
    save_model(directory, "refuse_external_constant",
               [helper.make_node("Constant", [], ["c"], name="far", value=external),
                helper.make_node("Add", ["x", "c"], ["y"], name="add")], [x], [y])
    # Clip with its bounds as (stored) inputs, as opset 11 and later write them: OpenCV 4.6's
    # importer reads them only as the attributes of opsets 6 to 10.
    save_model(directory, "refuse_clip_bound_inputs",
               [helper.make_node("Clip", ["x", "lo", "hi"], ["y"], name="relu6")], [x], [y],
               [tensor("lo", np.array(0.0)), tensor("hi", np.array(0.75))])
    # A Reshape whose target shape the graph computes from its input: refused, not guessed.
    save_model(directory, "refuse_reshape_computed_shape",
               [helper.make_node("Shape", ["x"], ["s"], name="shape"),
                helper.make_node("Reshape", ["x", "s"], ["y"], name="reshape")], [x], [y])


def unusual(directory):
    """Models a user may well bring that the driver must still run."""
    f = TensorProto.FLOAT
    info = helper.make_tensor_value_info
    # Every size open: the frame's own size is used (open batch too).
    save_model(directory, "open_sizes", [helper.make_node("Relu", ["x"], ["y"], name="relu")],
               [info("x", f, ["n", 3, "h", "w"])], [info("y", f, ["n", 3, "h", "w"])])
    # IR version 3: the weights are listed among the graph inputs too.
    w = tensor("w", SWAP)
    save_model(directory, "ir3_weights_as_inputs",
               [helper.make_node("Conv", ["x", "w"], ["y"], name="swap", kernel_shape=[1, 1])],
               [info("x", f, [1, 3, 16, 16]), info("w", f, [3, 3, 1, 1])], [info("y", f, [1, 3, 16, 16])], [w],
               opset=8, ir_version=3)
    # Clip with its bounds as attributes, at opset 10, as OpenCV 4.6 reads it.
    save_model(directory, "clip_opset10", [helper.make_node("Clip", ["x"], ["y"], name="clip", min=0.25, max=0.75)],
               [info("x", f, [1, 3, 16, 16])], [info("y", f, [1, 3, 16, 16])], opset=10)
    # The newest IR version and opset the driver takes; weights from a Constant node, a static Reshape and Transpose round trip, pooling,
    # normalisation, a concatenation of two branches and a 1x1 convolution back to 3 channels.
    nodes = [
        helper.make_node("Constant", [], ["w1"], name="weights", value=tensor("w1", SWAP)),
        helper.make_node("Conv", ["x", "w1"], ["a"], name="conv", kernel_shape=[1, 1]),
        helper.make_node("Relu", ["a"], ["b"], name="relu"),
        helper.make_node("BatchNormalization", ["b", "scale", "bias", "mean", "var"], ["c"], name="norm"),
        helper.make_node("MaxPool", ["c"], ["d"], name="pool", kernel_shape=[3, 3], pads=[1, 1, 1, 1]),
        helper.make_node("Transpose", ["d"], ["e"], name="flip", perm=[0, 1, 3, 2]),
        helper.make_node("Transpose", ["e"], ["g"], name="flip_back", perm=[0, 1, 3, 2]),
        helper.make_node("Reshape", ["g", "shape"], ["h"], name="reshape"),
        helper.make_node("LeakyRelu", ["x"], ["k"], name="leaky", alpha=0.1),
        helper.make_node("Concat", ["h", "k"], ["m"], name="join", axis=1),
        helper.make_node("Conv", ["m", "w2", "b2"], ["y"], name="mix", kernel_shape=[1, 1]),
    ]
    mix = np.zeros((3, 6, 1, 1), np.float32)
    for c in range(3):
        mix[c, c, 0, 0] = mix[c, c + 3, 0, 0] = 0.5
    save_model(directory, "newest_versions_mixed", nodes, [info("x", f, [1, 3, 16, 16])],
               [info("y", f, [1, 3, 16, 16])],
               [tensor("scale", np.ones(3)),
                tensor("bias", np.zeros(3)), tensor("mean", np.zeros(3)), tensor("var", np.ones(3)),
                numpy_helper.from_array(np.array([1, 3, 16, 16], np.int64), "shape"), tensor("w2", mix),
                tensor("b2", np.zeros(3))],
               opset=17, ir_version=8)
    # Bilinear to 256 times the size, 4096x4096: large, and still within the memory cap.
    save_model(directory, "upscale_x256",
               [helper.make_node("Resize", ["x", "roi", "scales"], ["y"], name="grow", mode="linear",
                                 coordinate_transformation_mode="half_pixel")],
               [info("x", f, [1, 3, 16, 16])], [info("y", f, [1, 3, 4096, 4096])],
               [tensor("roi", np.zeros(0)), tensor("scales", np.array([1, 1, 256, 256]))])
    # Pixel shuffle to twice the size, as super-resolution networks end.
    shuffle = np.zeros((12, 3, 1, 1), np.float32)
    for c in range(12):
        shuffle[c, c // 4, 0, 0] = 1.0
    save_model(directory, "pixel_shuffle",
               [helper.make_node("Conv", ["x", "w"], ["a"], name="expand", kernel_shape=[1, 1]),
                helper.make_node("DepthToSpace", ["a"], ["y"], name="shuffle", blocksize=2, mode="CRD")],
               [info("x", f, [1, 3, 16, 16])], [info("y", f, [1, 3, 32, 32])], [tensor("w", shuffle)], opset=13)


def list_models():
    """Builds every model as for writing, so that the list cannot differ from what is written."""
    global LISTED
    LISTED = []
    for function, group in ((hand_set, "models"), (mobilenet_like, "models"), (frame_cost, "models"),
                            (refused, "refused"), (hostile, "refused"), (unusual, "unusual")):
        function(group)
    for group, name in LISTED:
        print(group + "/" + name)


def main():
    if sys.argv[1:] == ["--list"]:
        list_models()
        return
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        sys.exit("usage: generate_models.py OUTPUT_DIR [REFUSED_DIR [UNUSUAL_DIR]] | --list")
    directory = sys.argv[1]
    os.makedirs(directory, exist_ok=True)
    hand_set(directory)
    mobilenet_like(directory)
    frame_cost(directory)
    if len(sys.argv) > 2:
        os.makedirs(sys.argv[2], exist_ok=True)
        refused(sys.argv[2])
        hostile(sys.argv[2])
    if len(sys.argv) > 3:
        os.makedirs(sys.argv[3], exist_ok=True)
        unusual(sys.argv[3])


if __name__ == "__main__":
    main()
