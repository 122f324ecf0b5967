// Bounded fuzz target: EF.SOD construction, every getter, and the passive
// authentication that reads the security object (no trust anchors) must end
// in values or thrown errors, never in a crash, a hang or an over-read.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "kyrel/chip/Log.h"
#include "kyrel/lds/DataGroup1.h"
#include "kyrel/lds/NFCPassportModel.h"
#include "kyrel/lds/SOD.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kyrel::nfc;
    Log::setLogLevel(LogLevel::none);
    kyrel::Bytes file(data, data + size);
    std::shared_ptr<SOD> sod;
    try {
        sod = std::make_shared<SOD>(file);
    } catch (const std::exception&) {
        return 0;
    }
    const std::function<void()> getters[] = {
        [&] { sod->getPublicKey(); },
        [&] { sod->getEncapsulatedContent(); },
        [&] { sod->getEncapsulatedContentDigestAlgorithm(); },
        [&] { sod->getSignedAttributes(); },
        [&] { sod->getMessageDigestFromSignedAttributes(); },
        [&] { sod->getSignature(); },
        [&] { sod->getSignatureAlgorithm(); },
    };
    for (const auto& getter : getters) {
        try {
            getter();
        } catch (const std::exception&) {
        }
    }
    NFCPassportModel model;
    model.addDataGroup(DataGroupId::SOD, sod);
    model.addDataGroup(DataGroupId::DG1,
                       std::make_shared<DataGroup1>(kyrel::Bytes{0x61, 0x03, 0x5F, 0x1F, 0x00}));
    model.verifyPassport(std::nullopt, false);
    model.verifyPassport(std::nullopt, true);
    return 0;
}
