#include "kyrel/platform/testsupport/FontconfigLeaks.h"

// Read by LeakSanitizer at start-up when this file is linked in.
extern "C" const char* __lsan_default_suppressions() {
    // libx265 (the HEVC encoder) keeps per-encoder filter buffers it never frees.
    return "leak:libfontconfig.so\nleak:libx265.so\n";
}

namespace kyrel::testing {

void suppressFontconfigLeaks() {}

}  // namespace kyrel::testing
