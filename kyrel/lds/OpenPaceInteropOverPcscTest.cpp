// Interoperability with a card side written elsewhere: a card emulator whose PACE
// and secure messaging OpenPACE computes, behind pcscd and the virtual reader.
// The reader runs PACE and reads EF.COM and DG1 under secure messaging, a bounded
// number of times per suite (KYREL_INTEROP_RUNS, 10 by default); every run must
// succeed and read both files byte for byte.
//
// OpenPACE drops a leading zero octet of the DH shared secret on its own side;
// the emulator pads the secret back to the prime's length, as the standard has it
// (see OpenPaceCard), so the DH suite's runs do not fail about once in 256.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/lds/PassportReader.h"
#include "kyrel/lds/testsupport/PcscDaemon.h"
#include "kyrel/platform/nfc/PcscTransport.h"
#include "sandbox/chip/VpcdBridge.h"
#include "sandbox/chip/card/SampleDocument.h"
#if KYREL_HAVE_OPENPACE
#include "sandbox/openpace/OpenPaceCard.h"
#endif

namespace kyrel::nfc {
namespace {

using namespace std::chrono_literals;

struct Suite {
    const char* name;
    const char* oid;
    int parameterId;
};

int runsPerSuite() {
    const char* text = std::getenv("KYREL_INTEROP_RUNS");
    const int runs = text ? std::atoi(text) : 10;
    return runs > 0 ? std::min(runs, 2000) : 10;
}

TEST(OpenPaceInterop, PaceAndProtectedReadsAgainstAnIndependentCardSide) {
#if !KYREL_HAVE_OPENPACE
    GTEST_SKIP() << "OpenPACE (libeac-dev) is not installed";
#else
    kyrel::testing::PcscDaemon daemon;
    if (const std::string problem = daemon.start(); !problem.empty()) GTEST_SKIP() << problem;
    const std::string readerName = *kyrel::testing::virtualReader();
    const auto sample = simchip::sampleConfig();
    const Bytes efCom = sample.applicationFiles.at(0x011E);
    const Bytes dg1 = sample.applicationFiles.at(0x0101);

    const Suite suites[] = {
        {"ECDH GM brainpoolP256r1 AES-128", "0.4.0.127.0.7.2.2.4.2.2", 13},
        {"ECDH GM P-256 AES-128", "0.4.0.127.0.7.2.2.4.2.2", 12},
        {"DH GM 1024/160 3DES", "0.4.0.127.0.7.2.2.4.1.1", 0},
    };
    const int runs = runsPerSuite();
    for (const Suite& suite : suites) {
        SCOPED_TRACE(suite.name);
        auto card = openpace::OpenPaceCard::create(
            {suite.oid, suite.parameterId, simchip::kSampleMrzKey, efCom, dg1});
        simchip::VpcdBridge bridge(card->card());
        ASSERT_TRUE(bridge.start(20s)) << "the virtual reader's port did not accept the card";
        auto reader = PassportReader::create(LogLevel::error, std::nullopt,
                                             std::make_shared<platform::PcscTagDriver>(readerName));
        for (int run = 0; run < runs; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            std::promise<std::pair<std::shared_ptr<NFCPassportModel>, std::optional<ChipReaderError> > >
                outcome;
            reader->readPassport(
                simchip::kSampleMrzKey, {DataGroupId::DG1}, true, true, false, nullptr,
                [&](std::shared_ptr<NFCPassportModel> model, std::optional<ChipReaderError> error) {
                    outcome.set_value({std::move(model), std::move(error)});
                });
            auto future = outcome.get_future();
            ASSERT_EQ(future.wait_for(120s), std::future_status::ready);
            auto [model, error] = future.get();
            ASSERT_FALSE(error) << error->value()
                                << " (sessions broken on the card: " << card->brokenSessions()
                                << ", tokens refused: " << card->refusedTokens() << ")";
            EXPECT_EQ(model->PACEStatus, PassportAuthenticationStatus::success);
            EXPECT_EQ(model->BACStatus, PassportAuthenticationStatus::notDone);
            auto com = model->getDataGroup(DataGroupId::COM);
            auto group1 = model->getDataGroup(DataGroupId::DG1);
            ASSERT_TRUE(com && group1);
            EXPECT_EQ(com->data(), efCom);
            EXPECT_EQ(group1->data(), dg1);
            if (::testing::Test::HasFailure()) break;
        }
        EXPECT_EQ(card->paceRuns(), runs);
        EXPECT_EQ(card->refusedTokens(), 0);
        EXPECT_EQ(card->brokenSessions(), 0);
        reader.reset();
        bridge.stop();
        ASSERT_TRUE(kyrel::testing::waitUntilReaderEmpty(readerName, 30s)) << "pcscd still reports the card";
    }
#endif
}

}  // namespace
}  // namespace kyrel::nfc
