#pragma once
// Fontconfig, which Cairo uses to find fonts, keeps pattern and configuration memory for the
// life of the process and never frees it, so the leak checker reports it at exit. A test
// program that draws text calls this once to link in the suppression of those reports. The same
// suppressions cover libx265, the HEVC encoder, which keeps buffers of every encoder it made.

namespace kyrel::testing {

void suppressFontconfigLeaks();

}  // namespace kyrel::testing
