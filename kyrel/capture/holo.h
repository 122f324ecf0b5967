#pragma once
// The hologram model: an object-detection model shipped in the resource bundle as
// "holo.onnx", which the ID capture screen runs on the front of ID cards under the torch.
//
// The model must take the inputs named by holoInput::featureNames() and give the outputs named
// by holoOutput::featureNames() (platform/vision/ObjectDetector.h says how they are laid out);
// a model that does not is refused when loaded. No model ships today: the bundle has none, so
// urlOfModelInThisBundle() gives nothing and prints "holo model unavailable"; a screen asked for
// the check then takes no side and tells the host once (10412).

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "kyrel/platform/vision/ObjectDetector.h"

namespace kyrel {

struct holoInput {
    static std::set<std::string> featureNames() { return {"image", "iouThreshold", "confidenceThreshold"}; }
};

struct holoOutput {
    static std::set<std::string> featureNames() { return {"confidence", "coordinates"}; }
};

class holo {
  public:
    /// The model file in the SDK's bundle, or nothing (printed) when it is missing. Any thread.
    static std::optional<std::filesystem::path> urlOfModelInThisBundle();
    /// Loads and checks a model file; nullptr with the reason in `error`. Any thread.
    static std::shared_ptr<platform::ObjectDetecting> load(const std::filesystem::path& url, std::string& error);
};

}  // namespace kyrel
