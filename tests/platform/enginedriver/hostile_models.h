// Model files the engine driver must refuse, each with its result and the reason it logs.
#ifndef ZUVTEST_HOSTILE_MODELS_H
#define ZUVTEST_HOSTILE_MODELS_H

#include <string>
#include <vector>

#include "enginedriver.h"
#include "krenmldriverinterface.h"
#include "test_cases.h"

namespace enginetest
{

using zuvtest::operator<<; // a case prints as its name

struct HostileCase
{
    const char*      name;
    const char*      file; // in the refused models' folder, or the example models' with "model:"
    Kren::BufferDims in;   // height, width
    Kren::BufferDims out;
    int              result;
    const char*      reason; // a part of the logged reason that says what the user must change
};

inline std::string HostileModelPath(const HostileCase& testCase)
{
    const std::string file = testCase.file;
    if (file.rfind("model:", 0) == 0)
    {
        return std::string(ENGINE_MODEL_DIR) + "/" + file.substr(6) + ".onnx";
    }
    return std::string(ENGINE_REFUSED_MODEL_DIR) + "/" + file + ".onnx";
}

// The line the driver logs for a refusal: the model, the result, then the reason.
inline std::string RefusalPrefix(const HostileCase& testCase)
{
    return "Init refused " + HostileModelPath(testCase) + " (result " + std::to_string(testCase.result) + "): ";
}

namespace ed = enginedriver;

inline std::vector<HostileCase> HostileCases()
{
    const Kren::BufferDims frame{16, 16};
    return {
        // A Constant that declares far more data than it holds: OpenCV's importer read past it.
        {"ConstantLieLarge", "refuse_constant_lie_large", frame, frame, ed::kResultModelNotOnnx,
         "node 'lie' (Constant), attribute value: dimensions that call for 201326592 bytes of data, and 4 bytes "
         "stored"},
        {"ConstantLieSmall", "refuse_constant_lie_small", frame, frame, ed::kResultModelNotOnnx,
         "node 'lie' (Constant), attribute value: dimensions that call for 3072 bytes of data, and 4 bytes stored"},
        {"LieInSubgraph", "refuse_subgraph_lie", frame, frame, ed::kResultModelNotOnnx,
         "node 'branch' (If), attribute else_branch: node 't' (Constant), attribute value: dimensions that call for "
         "3072 bytes of data, and 4 bytes stored"},
        {"ShortWeights", "refuse_short_weights", frame, frame, ed::kResultModelNotOnnx,
         "initializer 'w': dimensions that call for 36 bytes of data, and 16 bytes stored"},
        {"SparseInitializer", "refuse_sparse_initializer", frame, frame, ed::kResultModelNotOnnx,
         "sparse initializer 's': the driver takes dense tensors only"},
        {"SparseConstant", "refuse_sparse_constant", frame, frame, ed::kResultModelNotOnnx,
         "node 'sparse' (Constant), attribute sparse_value: a sparse tensor; the driver takes dense tensors only"},
        {"ExternalConstant", "refuse_external_constant", frame, frame, ed::kResultModelNotOnnx,
         "node 'far' (Constant), attribute value: its data lies in another file"},
        // Constant subgraphs OpenCV would evaluate while importing, gigabytes from a small file.
        {"ConstantOfShapeSliced", "refuse_constant_of_shape", frame, frame, ed::kResultModelNotOnnx,
         "node 'fill' (ConstantOfShape): an operator the driver does not hand to the engine; it takes Conv, "},
        {"ConcatThousands", "refuse_concat_thousands", frame, frame, ed::kResultOutOfMemory,
         "the network needs 1407 MiB for this frame"},
        // The driver's own copies of a small frame resized to a huge fixed input count too.
        {"HugeFixedInputSmallFrame", "refuse_huge_fixed_input", frame, frame, ed::kResultOutOfMemory,
         "of values for one run, the rest the driver's frame buffers); the driver takes 1024 MiB"},
        {"Needs48GiB", "refuse_needs_48gib", frame, frame, ed::kResultOutOfMemory,
         "the network needs 49165 MiB for this frame"},
        {"HugePadding", "refuse_huge_padding", frame, frame, ed::kResultOutOfMemory, "the network needs "},
        {"ResizeByNaN", "refuse_resize_nan_scales", frame, frame, ed::kResultModelNotOnnx,
         "node 'grow' (Resize): scales that are not all above 0 and at most 1024"},
        {"ResizeLeavesCoordinatesToDefault",
         "refuse_resize_default_coordinates",
         frame,
         {32, 32},
         ed::kResultModelNotOnnx,
         "node 'grow' (Resize): mode linear without coordinate_transformation_mode, which OpenCV 4.6's importer "
         "needs given"},
        {"ConstantAsDataInput", "refuse_constant_data_input", frame, frame, ed::kResultModelNotOnnx,
         "node 'deconv' (ConvTranspose): a constant as its data input; the driver runs operators on values computed "
         "from the frame"},
        {"ZeroHeightDeclared", "refuse_zero_dimension", frame, frame, ed::kResultModelContract,
         "input 'x' declares its height as 0"},
        {"OperatorNotListed", "refuse_operator_not_listed", frame, frame, ed::kResultModelNotOnnx,
         "node 'classify' (Softmax): an operator the driver does not hand to the engine; it takes Conv, "},
        {"ShapeComputedByGraph", "refuse_reshape_computed_shape", frame, frame, ed::kResultModelNotOnnx,
         "node 'shape' (Shape): an operator the driver does not hand to the engine"},
        {"ClipBoundsAsInputs", "refuse_clip_bound_inputs", frame, frame, ed::kResultModelNotOnnx,
         "node 'relu6' (Clip): min or max given as an input, which OpenCV 4.6's importer does not read; export the "
         "model at opset 10 or lower"},
        {"GroupZero", "refuse_group_zero", frame, frame, ed::kResultModelNotOnnx,
         "(Conv): attribute group: values from 1 to 65536 only"},
        {"IrVersion9", "refuse_ir_version_9", frame, frame, ed::kResultModelNotOnnx,
         "IR version 9; the driver takes IR versions 3 to 8 and opsets 7 to 17 of the standard domain"},
        {"Opset18", "refuse_opset_18", frame, frame, ed::kResultModelNotOnnx,
         "opset 18; the driver takes IR versions 3 to 8 and opsets 7 to 17 of the standard domain"},
        {"UndefinedInput", "refuse_undefined_input", frame, frame, ed::kResultModelNotOnnx,
         "ONNX's checker refuses the model: "},
        {"TwoInputs", "refuse_two_inputs", frame, frame, ed::kResultModelContract,
         "2 graph inputs and 1 outputs; the driver takes one float32 tensor 1x3xHxW in and one out"},
        {"ModelFileMissing", "refuse_no_such_file", frame, frame, ed::kResultModelUnreadable,
         "refuse_no_such_file.onnx: No such file or directory"},
        // The network's real output size, for an outBufDims that differs from it.
        {"OutputSizeDiffers",
         "model:chain",
         {16, 24},
         {16, 16},
         ed::kResultOutputMismatch,
         "the network gives 48x32 (width x height) for a 24x16 frame; outBufDims is 16x16"},
    };
}

} // namespace enginetest

#endif // ZUVTEST_HOSTILE_MODELS_H
