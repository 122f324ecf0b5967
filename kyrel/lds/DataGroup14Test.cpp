/*
 * Tests DG14 construction. A file without an outer length must throw. A well-formed file must come
 * out of the dispatch table as a DataGroup14 and turn on chip authentication in the passport
 * model.
 */
#include "kyrel/lds/DataGroup14.h"

#include <gtest/gtest.h>

#include "kyrel/chip/CardAccess.h"
#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/chip/testsupport/DerBuilders.h"
#include "kyrel/chip/testsupport/TestPki.h"
#include "kyrel/lds/DataGroupParser.h"
#include "kyrel/lds/NFCPassportModel.h"

namespace kyrel::nfc {
namespace {

using testing::cat;
using testing::entry;
using testing::integer;
using testing::oid;
using testing::tlv;

TEST(DataGroup14, AnUnreadableOuterLengthIsAnError) {
    // A lone 6E byte has a tag but no length byte, so getNextLength fails inside init.
    EXPECT_THROW(DataGroup14(Bytes{0x6E}), ChipReaderError);
}

TEST(DataGroup14, ParsedThroughTheDispatchTableAndSeenByTheModel) {
    auto ecKey = testing::makeEcKey("prime256v1");
    const Bytes file = tlv(
        0x6E,
        tlv(0x31, cat({entry({oid("0.4.0.127.0.7.2.2.1.2"), testing::publicKeyDer(ecKey.get())}),
                       entry({oid("2.23.136.1.1.5"), integer({0x01}), oid("0.4.0.127.0.7.1.1.4.1.4")})})));
    auto group = DataGroupParser::parseDG(file);
    auto dg14 = std::dynamic_pointer_cast<DataGroup14>(group);
    ASSERT_TRUE(dg14);
    EXPECT_EQ(dg14->datagroupType(), DataGroupId::DG14);

    NFCPassportModel model;
    // PACE support stays off after DG14 is added and turns on only once card access holds a PACE
    // entry, so the two flags come from different sources.
    EXPECT_FALSE(model.isPACESupported());
    EXPECT_FALSE(model.isChipAuthenticationSupported());
    model.addDataGroup(DataGroupId::DG14, dg14);
    EXPECT_TRUE(model.isChipAuthenticationSupported());
    EXPECT_FALSE(model.isPACESupported());
    model.cardAccess = std::make_shared<CardAccess>(
        tlv(0x31, entry({oid("0.4.0.127.0.7.2.2.4.2.2"), integer({0x02}), integer({0x0C})})));
    EXPECT_TRUE(model.isPACESupported());
}

}  // namespace
}  // namespace kyrel::nfc
