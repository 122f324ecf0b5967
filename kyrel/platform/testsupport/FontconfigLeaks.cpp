#include "kyrel/platform/testsupport/FontconfigLeaks.h"

// Read by LeakSanitizer at start-up when this file is linked in. Besides Fontconfig, the
// D-Bus client that SDL's video start-up opens keeps its connection memory until exit, and
// libx265 (the HEVC encoder) keeps buffers of every encoder it made.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:libx265.so\n";
}

namespace kyrel::testing {

void suppressFontconfigLeaks() {}

}  // namespace kyrel::testing
