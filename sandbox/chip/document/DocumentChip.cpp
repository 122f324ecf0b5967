/*
 * Turns a SimulatedDocument into chip setup. The MRZ yields the BAC key, the files are split
 * between master file and application, and an INS 88 handler signs challenges.
 */
#include "sandbox/chip/document/DocumentChip.h"

namespace kyrel::simchip {

std::string mrzKeyOf(const std::string& mrz) {
    auto at = [&mrz](std::size_t from, std::size_t count) {
        // A slice past the string's end becomes empty instead of throwing.
        return from + count <= mrz.size() ? mrz.substr(from, count) : std::string();
    };
    // 90 characters is TD1 and 72 is TD2; anything else is read as TD3. Each slice keeps its check
    // digit, so the document number takes 10 characters.
    if (mrz.size() == 90) return at(5, 10) + at(30, 7) + at(38, 7);
    if (mrz.size() == 72) return at(36, 10) + at(49, 7) + at(57, 7);
    return at(44, 10) + at(57, 7) + at(65, 7);
}

SimulatedChip::Config chipConfig(const SimulatedDocument& document) {
    SimulatedChip::Config config;
    config.mrzKey = mrzKeyOf(document.mrz);
    for (const auto& [fileId, file] : document.files) {
        if (fileId == documentFile::kCardAccess) {
            config.masterFiles[fileId] = file;
        } else {
            config.applicationFiles[fileId] = file;
        }
    }
    return config;
}

void installActiveAuthentication(SimulatedChip& chip, std::shared_ptr<const SimulatedDocument> document) {
    // The handler holds the shared_ptr, so the document lives as long as the chip keeps the
    // handler.
    chip.setHandler(0x88, [document](SimulatedChip&, const CommandAPDU& command) {
        if (!document->activeAuthenticationKey) return ResponseAPDU::status(sw::kInsNotSupported);
        if (command.data.empty()) return ResponseAPDU::status(sw::kWrongData);
        return ResponseAPDU{document->internalAuthenticate(command.data), sw::kSuccess};
    });
}

}  // namespace kyrel::simchip
