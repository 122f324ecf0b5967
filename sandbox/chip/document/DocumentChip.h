#pragma once

// Puts a simulated document on the simulated chip: its files, its access key
// and its INTERNAL AUTHENTICATE answer.

#include <memory>
#include <string>

#include "sandbox/chip/card/SimulatedChip.h"
#include "sandbox/chip/document/SimulatedDocument.h"

namespace kyrel::simchip {

// The BAC access key of an MRZ (TD1, TD2 or TD3): document number, birth date
// and expiry date, each followed by its check digit.
std::string mrzKeyOf(const std::string& mrz);

// A chip configuration holding the document's files (EF.CardAccess in the
// master file, the others in the eMRTD application) and its access key.
SimulatedChip::Config chipConfig(const SimulatedDocument& document);

// Answers INTERNAL AUTHENTICATE (INS 88) with the document's active-
// authentication signature of the challenge; without a key the instruction is
// not supported.
void installActiveAuthentication(SimulatedChip& chip, std::shared_ptr<const SimulatedDocument> document);

}  // namespace kyrel::simchip
