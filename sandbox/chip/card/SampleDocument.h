#pragma once
// A small document for the simulated chip's own tests and the reader's BAC
// tests: the EF.COM of the ICAO 9303-11 worked example (listing DG1 and DG2),
// a DG1, a DG2 long enough to need several READ BINARY chunks, an EF.SOD
// placeholder and an EF.CardAccess. Full documents come from the document
// generator.

#include "sandbox/chip/card/SimulatedChip.h"

namespace kyrel::simchip {

/// The access key of the ICAO 9303-11 worked example.
inline constexpr const char* kSampleMrzKey = "L898902C<369080619406236";

/// EF.COM of the worked example: 60 14 5F01 "0106" 5F36 "040000" 5C 02 61 75.
Bytes sampleEfCom();
/// A chip configuration holding the sample files and the given access key.
SimulatedChip::Config sampleConfig(std::string mrzKey = kSampleMrzKey);

}  // namespace kyrel::simchip
