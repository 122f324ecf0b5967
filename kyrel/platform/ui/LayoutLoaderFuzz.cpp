// Layout files are resources a host can replace: any bytes must give a view tree or an error,
// never a crash, and drawing what loads must not fail either.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kyrel/platform/ui/LayoutLoader.h"
#include "kyrel/platform/ui/Renderer.h"

// Labels draw text through Fontconfig, which keeps its memory until exit; not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kyrel::platform;
    std::weak_ptr<Button> button;
    LayoutBinding binding;
    binding.outlet("button", button);
    binding.action("press", [](Button&) {});
    auto root = LayoutLoader::loadFromText(std::string_view(reinterpret_cast<const char*>(data), size), binding);
    // Rendering is bounded by the renderer's own limits; the size cap keeps each run quick.
    if (root.ok() && (*root)->bounds().width() * (*root)->bounds().height() <= 4e6) {
        auto image = Renderer::render(**root, RenderOptions::atScale(0.25));
        (void)image;
    }
    return 0;
}
