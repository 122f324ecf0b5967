#pragma once
// A whole simulated passport for the reader's tests: the generated document
// (COM, DG1, DG2, DG7, DG11, DG12, DG15, EF.SOD) on the simulated chip, with
// PACE, chip authentication (DG14) and INTERNAL AUTHENTICATE when asked for.

#include <map>
#include <memory>
#include <string>

#include "sandbox/chip/SimulatedChipTransport.h"
#include "sandbox/chip/card/CardSecurityProtocols.h"
#include "sandbox/chip/card/SimulatedChip.h"
#include "sandbox/chip/document/DocumentChip.h"
#include "sandbox/chip/document/SimulatedDocument.h"

namespace kyrel::testing {

struct SimulatedPassport {
    std::shared_ptr<simchip::SimulatedDocument> document;
    std::shared_ptr<simchip::CardSecurityProtocols> protocols;
    std::shared_ptr<simchip::SimulatedChip> chip;
    std::string mrzKey;

    struct Options {
        bool pace = true;
        bool chipAuthentication = true;
        simchip::DocumentOptions document;
        /// A JPEG face padded to this many bytes (0: the generator's own face).
        std::size_t faceBytes = 0;
    };

    static SimulatedPassport make(Options options) {
        SimulatedPassport p;
        simchip::CardSecurityProtocols::Options protocolOptions;
        // id-PACE-ECDH-GM-AES-CBC-CMAC-128 on brainpoolP256r1.
        if (options.pace) protocolOptions.pace = {{"0.4.0.127.0.7.2.2.4.2.2", 13}};
        // Assigned, not emplace(): clang rejects emplace() of a nested type with default member
        // initialisers (it takes it for not default-constructible).
        if (options.chipAuthentication) protocolOptions.chipAuthentication = simchip::CardSecurityProtocols::ChipAuthentication();
        p.protocols = simchip::CardSecurityProtocols::create(protocolOptions);
        if (options.pace) options.document.cardAccess = p.protocols->cardAccess();
        if (options.chipAuthentication) options.document.dg14 = p.protocols->dg14();
        auto document = simchip::SimulatedDocument::build(options.document);
        if (options.faceBytes) {
            Bytes face = simchip::syntheticFace(simchip::FaceFormat::Jpeg);
            if (face.size() < options.faceBytes) face.resize(options.faceBytes, 0x00);
            document.files[simchip::documentFile::dataGroup(2)] =
                simchip::makeDG2(face, simchip::FaceFormat::Jpeg);
            std::map<int, Bytes> groups;
            for (int n = 1; n <= 16; ++n)
                if (const Bytes* file = document.file(simchip::documentFile::dataGroup(n))) groups[n] = *file;
            document.files[simchip::documentFile::kSod] =
                simchip::makeSod(groups, options.document.sod,
                                 options.document.pki ? *options.document.pki : simchip::TestPki::shared());
        }
        p.document = std::make_shared<simchip::SimulatedDocument>(std::move(document));
        p.chip = std::make_shared<simchip::SimulatedChip>(simchip::chipConfig(*p.document));
        simchip::installActiveAuthentication(*p.chip, p.document);
        p.protocols->install(*p.chip);
        p.mrzKey = simchip::mrzKeyOf(p.document->mrz);
        return p;
    }
    static SimulatedPassport make() { return make(Options{}); }

    /// The fewest READ BINARY commands that read `file` whole in chunks of
    /// `chunk` bytes: the 4-byte header read, then the value.
    static std::size_t minimumReadBinaryCount(const Bytes& file, std::size_t chunk) {
        const std::size_t lengthSize = file.at(1) < 0x80 ? 1 : file.at(1) == 0x81 ? 2 : 3;
        const std::size_t value = file.size() - 1 - lengthSize;
        return 1 + (value + chunk - 1) / chunk;
    }

    std::shared_ptr<simchip::SimulatedChipTransport> card() const {
        return std::make_shared<simchip::SimulatedChipTransport>(chip);
    }
};

}  // namespace kyrel::testing
