/*
 * Checks DeviceInfo against the live system and environment: the uname fields, the simulator
 * variable, the persistence of the vendor identifier across store instances, and the UUID text
 * check.
 */
#include "kyrel/platform/device/DeviceInfo.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>

#include "kyrel/platform/storage/KeyValueStore.h"
#include "kyrel/platform/testsupport/TempFolder.h"

namespace kyrel::platform {
namespace {

TEST(DeviceInfo, MachineIdentifierTakesEveryNonZeroByteOfTheField) {
    const char field[] = {'i', 'P', 'h', 'o', 'n', 'e', '\0', '1', '4', ',', '5', '\0', '\0'};
    // The zero at index 6 is skipped and the two trailing zeros dropped, giving "iPhone14,5"; an
    // empty span gives empty text.
    EXPECT_EQ(DeviceInfo::identifierFromMachineField(field), "iPhone14,5");
    EXPECT_EQ(DeviceInfo::identifierFromMachineField({}), "");

    utsname info{};
    ASSERT_EQ(::uname(&info), 0);
    EXPECT_EQ(DeviceInfo::machineIdentifier(), info.machine);
    EXPECT_FALSE(DeviceInfo::machineIdentifier().empty());
    // Holds only where the tests run on Linux.
    EXPECT_EQ(DeviceInfo::systemName(), "Linux");
    EXPECT_EQ(DeviceInfo::systemVersion(), info.release);
}

TEST(DeviceInfo, SimulatorModelIdentifierComesFromTheEnvironment) {
    const char* saved = std::getenv("SIMULATOR_MODEL_IDENTIFIER");
    std::string savedValue = saved ? saved : "";
    ::setenv("SIMULATOR_MODEL_IDENTIFIER", "iPhone14,5", 1);
    EXPECT_EQ(DeviceInfo::simulatorModelIdentifier(), "iPhone14,5");
    ::unsetenv("SIMULATOR_MODEL_IDENTIFIER");
    EXPECT_EQ(DeviceInfo::simulatorModelIdentifier(), std::nullopt);
    // Puts back a value that was set before the test; one that was unset is already unset again.
    if (saved) ::setenv("SIMULATOR_MODEL_IDENTIFIER", savedValue.c_str(), 1);
}

TEST(DeviceInfo, VendorIdentifierIsARandomUuidKeptAcrossRestarts) {
    kyrel::testing::TempFolder temp;
    std::string first;
    {
        FileKeyValueStore store(temp.path());
        auto id = DeviceInfo::identifierForVendor(store);
        ASSERT_TRUE(id);
        EXPECT_TRUE(DeviceInfo::isUuidText(*id)) << *id;
        EXPECT_EQ(*id, DeviceInfo::identifierForVendor(store));
        first = *id;
    }
    // A new store on the same folder, after the first was destroyed, must read back the identifier
    // written to disk.
    FileKeyValueStore again(temp.path());
    EXPECT_EQ(DeviceInfo::identifierForVendor(again), first);

    InMemoryKeyValueStore other;
    // An empty store gets a fresh random UUID, so it differs from the first.
    EXPECT_NE(DeviceInfo::identifierForVendor(other), first);  // another installation

    InMemoryKeyValueStore damaged;
    damaged.setString(DeviceInfo::kVendorIdentifierKey, "not-a-uuid");
    auto replaced = DeviceInfo::identifierForVendor(damaged);
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(DeviceInfo::isUuidText(*replaced));
    EXPECT_EQ(damaged.getString(DeviceInfo::kVendorIdentifierKey), replaced);
}

TEST(DeviceInfo, UuidTextCheck) {
    EXPECT_TRUE(DeviceInfo::isUuidText("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    EXPECT_TRUE(DeviceInfo::isUuidText("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    // Thirty-two hex digits without dashes fail the 36-character length check.
    EXPECT_FALSE(DeviceInfo::isUuidText("E621E1F8C36C495A93FC0C247A3E6E5F"));
    // Right length and dashes, but 'G' is not a hexadecimal digit.
    EXPECT_FALSE(DeviceInfo::isUuidText("E621E1F8-C36C-495A-93FC-0C247A3E6E5G"));
    EXPECT_FALSE(DeviceInfo::isUuidText(""));
}

}  // namespace
}  // namespace kyrel::platform
