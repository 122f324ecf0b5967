#include "kyrel/platform/testsupport/FontconfigLeaks.h"

// Read by LeakSanitizer at start-up when this file is linked in.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace kyrel::testing {

void suppressFontconfigLeaks() {}

}  // namespace kyrel::testing
