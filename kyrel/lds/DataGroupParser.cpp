#include "kyrel/lds/DataGroupParser.h"

#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/lds/COM.h"
#include "kyrel/lds/DataGroup1.h"
#include "kyrel/lds/DataGroup11.h"
#include "kyrel/lds/DataGroup12.h"
#include "kyrel/lds/DataGroup14.h"
#include "kyrel/lds/DataGroup15.h"
#include "kyrel/lds/DataGroup2.h"
#include "kyrel/lds/DataGroup7.h"
#include "kyrel/lds/SOD.h"

namespace kyrel::nfc {

const std::array<std::uint8_t, 18>& DataGroupParser::tags() {
    static const std::array<std::uint8_t, 18> kTags = {0x60, 0x61, 0x75, 0x63, 0x76, 0x65, 0x66, 0x67, 0x68,
                                                       0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x77};
    return kTags;
}

const std::array<std::string, 18>& DataGroupParser::dataGroupNames() {
    static const std::array<std::string, 18> kNames = {
        "Common", "DG1",  "DG2",  "DG3",  "DG4",  "DG5",  "DG6",  "DG7",  "DG8",
        "DG9",    "DG10", "DG11", "DG12", "DG13", "DG14", "DG15", "DG16", "SecurityData"};
    return kNames;
}

namespace {
template <typename T>
std::shared_ptr<DataGroup> make(const Bytes& data) {
    return std::make_shared<T>(data);
}
}  // namespace

const std::array<DataGroupParser::Factory, 18>& DataGroupParser::classes() {
    static const std::array<Factory, 18> kClasses = {make<COM>,
                                                     make<DataGroup1>,
                                                     make<DataGroup2>,
                                                     make<NotImplementedDG>,
                                                     make<NotImplementedDG>,
                                                     make<NotImplementedDG>,
                                                     make<NotImplementedDG>,
                                                     make<DataGroup7>,
                                                     make<NotImplementedDG>,
                                                     make<NotImplementedDG>,
                                                     make<NotImplementedDG>,
                                                     make<DataGroup11>,
                                                     make<DataGroup12>,
                                                     make<NotImplementedDG>,
                                                     make<DataGroup14>,
                                                     make<DataGroup15>,
                                                     make<NotImplementedDG>,
                                                     make<SOD>};
    return kClasses;
}

DataGroupParser::Factory DataGroupParser::tagToDG(std::uint8_t tag) {
    const auto& all = tags();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i] == tag) return classes()[i];
    throw ChipReaderError(ChipReaderError::Case::UnknownTag);
}

std::shared_ptr<DataGroup> DataGroupParser::parseDG(const Bytes& data) {
    if (data.size() < 4) throw ChipReaderError::InvalidDataPassed("file too short");
    return tagToDG(data[0])(data);
}

}  // namespace kyrel::nfc
