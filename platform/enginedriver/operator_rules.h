// The operators the engine driver hands to OpenCV, each with the checks of its attributes and inputs.
#ifndef ENGINEDRIVER_OPERATOR_RULES_H
#define ENGINEDRIVER_OPERATOR_RULES_H

#include <cstdint>
#include <string>
#include <unordered_map>

#include <onnx/onnx_pb.h>

namespace enginedriver
{

// Tensors whose values are in the file: initializers and the values of Constant nodes.
using StoredTensors = std::unordered_map<std::string, const onnx::TensorProto*>;

// Checks one node of the main graph against the driver's list of operators: a standard-domain
// operator on the list, one output, only the attributes the list names for it, of their type
// and in range, and stored tensors wherever OpenCV's importer needs constants. Returns an empty
// string for a node it admits, else what is wrong, for a reason that names the node. opset is
// the model's standard-domain opset, which places some operators' inputs.
std::string CheckNode(const onnx::NodeProto& node, const StoredTensors& stored, std::int64_t opset);

// The operators on the list, comma-separated, for a refusal that says what the driver takes.
const std::string& OperatorList();

} // namespace enginedriver

#endif // ENGINEDRIVER_OPERATOR_RULES_H
