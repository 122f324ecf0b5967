/*
 * Builds a small ONNX model by writing the embedded Python script next to the target file and
 * running it with the system python3, which needs numpy and onnx. channelMeanDetectorBox repeats
 * the script's Gemm arithmetic in C++, so a test can work out the expected boxes for a given
 * confidence. The script is removed only after a successful run. On failure it stays beside the
 * target and the reason goes to error.
 */
#include "kyrel/platform/testsupport/DetectorModel.h"

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <vector>

extern char** environ;

namespace kyrel::testing {

namespace {

// Concat stacks the three channel means and the two thresholds into five one-wide rows. Gemm
// multiplies each row by the transposed 4×1 weights and adds the bias, giving the four box values.
constexpr const char* kScript = R"(import sys
import numpy as np
from onnx import TensorProto, checker, helper, numpy_helper, save

def value(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)

weights = numpy_helper.from_array(np.array([[0.1], [0.2], [0.5], [0.25]], dtype=np.float32), "weights")
bias = numpy_helper.from_array(np.array([0.3, 0.2, 0.0, 0.0], dtype=np.float32), "bias")
shape = numpy_helper.from_array(np.array([3, 1], dtype=np.int64), "shape")
nodes = [
    helper.make_node("GlobalAveragePool", ["image"], ["means"]),
    helper.make_node("Reshape", ["means", "shape"], ["channels"]),
    helper.make_node("Concat", ["channels", "iouThreshold", "confidenceThreshold"], ["confidence"], axis=0),
    helper.make_node("Gemm", ["confidence", "weights", "bias"], ["coordinates"], transB=1),
]
graph = helper.make_graph(
    nodes, "detector",
    [value("image", [1, 3, "height", "width"]), value("iouThreshold", [1, 1]), value("confidenceThreshold", [1, 1])],
    [value("confidence", [5, 1]), value("coordinates", [5, 4])],
    [weights, bias, shape])
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
model.ir_version = 7
checker.check_model(model)
save(model, sys.argv[1])
)";

}  // namespace

// Same arithmetic as the script's weights and bias: for c = 0.5 this gives (0.35, 0.3, 0.25,
// 0.125).
DetectorBox channelMeanDetectorBox(double c) {
    return {0.3 + 0.1 * c, 0.2 + 0.2 * c, 0.5 * c, 0.25 * c};
}

bool writeChannelMeanDetector(const std::filesystem::path& file, std::string& error) {
    // The script is named after the model file, so model.onnx gets model.onnx.py in the same
    // folder.
    const auto script = file.parent_path() / (file.filename().string() + ".py");
    {
        std::ofstream out(script);
        out << kScript;
        if (!out) {
            error = "cannot write " + script.string();
            return false;
        }
    }
    // Debian's own interpreter: the onnx package installed with apt is invisible to others.
    std::vector<std::string> args = {"/usr/bin/python3", script.string(), file.string()};
    // posix_spawn needs a null-terminated char* array; these pointers point into args, which must
    // stay alive until the spawn call returns.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        error = "cannot start /usr/bin/python3";
        return false;
    }
    int status = 0;
    // A failed wait, a death by signal and a nonzero exit all count as failure.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "/usr/bin/python3 could not write the model (is python3-onnx installed?)";
        return false;
    }
    std::filesystem::remove(script);
    return std::filesystem::exists(file);
}

}  // namespace kyrel::testing
