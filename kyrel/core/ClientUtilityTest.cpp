/*
 * Tests how ClientUtility stores and reads back a session. The server address is normalised when
 * read, ids and the API version go to the key-value defaults, and tokens and passwords go only to
 * the credential store. Each test holds a testing::SessionStores for its whole run, and most reach
 * the one shared ClientUtility through the fixture. The restart test builds file-backed stores
 * twice on one folder to check that new instances read the session back and that neither file
 * holds a secret as plain text. The last test covers CustomerUtility's rule update and token
 * merge.
 */
#include "kyrel/core/ClientUtility.h"

#include <gtest/gtest.h>

#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/core/CustomerUtility.h"
#include "kyrel/core/testsupport/SessionStores.h"
#include "kyrel/platform/storage/CredentialStore.h"
#include "kyrel/platform/storage/KeyValueStore.h"
#include "kyrel/platform/testsupport/TempFolder.h"

namespace kyrel {
namespace {

using platform::CredentialStore;
using platform::KeyValueStore;

class ClientUtilityTest : public ::testing::Test {
  protected:
    // Declared before `client`, so members are initialised in that order and the stores exist
    // before ClientUtility::shared() is first reached.
    testing::SessionStores stores;
    // A reference to the process-wide instance: every test uses the same object, so what each test
    // sees depends on the stores that are current at that time.
    ClientUtility& client = ClientUtility::shared();
    // Asks KeyValueStore::standard() on every call instead of caching it, so it always reads
    // whichever store is current, including one installed by setStandard.
    std::shared_ptr<KeyValueStore> defaults() { return KeyValueStore::standard(); }
};

TEST_F(ClientUtilityTest, StoredServerAddressIsNormalisedKeepingThePort) {
    struct Case {
        const char* stored;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"https://kyc.example.com:8443/api/v2/", "https://kyc.example.com:8443"},
        {"http://127.0.0.1:5000/api/v2", "http://127.0.0.1:5000"},
        {"https://user@kyc.example.com/api/v1/x?q=1", "https://kyc.example.com"},
        {"https://kyc.example.com/base", "https://kyc.example.com/base"},  // no "/api/v": unchanged
        {"kyc.example.com/api/v2", std::nullopt},
        {"https:///api/v2", std::nullopt},
    };
    for (const auto& c : cases) {
        // One capture per case, so a warning logged for one address cannot satisfy the check for
        // the next.
        testing::LogCapture log;
        UserDefaultUtility::saveToUserDefault(std::string(c.stored), ClientConstants::serverURL);
        EXPECT_EQ(ClientUtility::storedServerURL(), c.expected) << c.stored;
        // retriveClientInfo must report the same normalised address as storedServerURL.
        EXPECT_EQ(client.retriveClientInfo().serverURL, c.expected) << c.stored;
        EXPECT_EQ(log.contains("ClientUtility: Server URL wrong"), !c.expected.has_value()) << c.stored;
    }
    // After no value is saved, the address reads as empty text rather than as no value.
    UserDefaultUtility::saveToUserDefault(std::nullopt, ClientConstants::serverURL);
    EXPECT_EQ(ClientUtility::storedServerURL(), std::optional<std::string>(""));
}

// With nothing saved, the token and the company id read as empty texts, not as missing, and no
// refresh token is present.
TEST_F(ClientUtilityTest, SdkLoginInfoDefaultsToEmptyTexts) {
    auto info = client.retrieveSDKLoginInfo();
    EXPECT_EQ(info.token, std::optional<std::string>(""));
    EXPECT_EQ(info.companyID, std::optional<std::string>(""));
    EXPECT_FALSE(info.refreshToken);
}

// A token save writes the address, the company id taken from the token's claims ("c-1") and the
// version text "v2" to the defaults. The token goes only to the credential store and no password
// is stored. An appKey set earlier survives the save, and CustomerUtility gets a profile built
// from the claims.
TEST_F(ClientUtilityTest, SaveWithTokenStoresIdsAndTokenButNotCredentials) {
    const auto token = testing::makeCustomerToken("p-1", "c-1");
    defaults()->setString("appKey", "kept-user");
    ASSERT_TRUE(client.saveClientInfo(
        ClientInfoModel("https://s.example", token, ApiVersions::v2, std::nullopt, std::nullopt),
        std::nullopt));
    EXPECT_EQ(defaults()->getString("serverURL"), "https://s.example");
    EXPECT_EQ(defaults()->getString("companyID"), "c-1");
    EXPECT_EQ(defaults()->getString("apiVersion"), "v2");
    EXPECT_EQ(defaults()->getString("appKey"), "kept-user");
    EXPECT_FALSE(defaults()->getString("sdkToken"));  // tokens never go to the defaults
    EXPECT_EQ(CredentialStore::standard()->getString("sdkToken"), token);
    EXPECT_FALSE(CredentialStore::standard()->getString("appPwd"));
    auto profile = CustomerUtility::shared().customerInfo();
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->id, "p-1");
    EXPECT_EQ(profile->companyID, "c-1");
    EXPECT_EQ(profile->token, token);
}

// A credentials save puts the key in the defaults and the password in the credential store. It
// leaves an earlier token in place and writes no company id, since no token was decoded.
TEST_F(ClientUtilityTest, SaveWithCredentialsKeepsPasswordOutOfTheDefaults) {
    CredentialStore::standard()->setString("sdkToken", "earlier-token");
    ASSERT_TRUE(client.saveClientInfo(
        ClientInfoModel("https://s.example", std::string("api-user"), std::string("pa55word"),
                        ApiVersions::v2, std::nullopt, std::nullopt),
        std::nullopt));
    EXPECT_EQ(defaults()->getString("appKey"), "api-user");
    EXPECT_FALSE(defaults()->getString("appPwd"));
    EXPECT_EQ(CredentialStore::standard()->getString("appPwd"), "pa55word");
    EXPECT_EQ(CredentialStore::standard()->getString("sdkToken"), "earlier-token");
    EXPECT_FALSE(defaults()->getString("companyID"));
    auto info = client.retriveClientInfo();
    EXPECT_EQ(info.appKey, "api-user");
    EXPECT_EQ(info.appPwd, "pa55word");
}

// A token without any "." fails the save. The address is already written by then, but the API
// version is not. The earlier token stays and no profile is set, which shows that the address is
// stored before the token is checked.
TEST_F(ClientUtilityTest, UndecodableTokenStoresOnlyTheAddressAndReportsFailure) {
    CredentialStore::standard()->setString("sdkToken", "earlier-token");
    testing::LogCapture log;
    EXPECT_FALSE(client.saveClientInfo(ClientInfoModel("https://new.example", std::string("not-a-token"),
                                                       ApiVersions::v2, std::nullopt, std::nullopt),
                                       std::nullopt));
    EXPECT_TRUE(log.contains("ClientUtility: Customer JWT token must be provided"));
    EXPECT_EQ(defaults()->getString("serverURL"), "https://new.example");
    EXPECT_FALSE(defaults()->getString("apiVersion"));
    EXPECT_EQ(CredentialStore::standard()->getString("sdkToken"), "earlier-token");
    EXPECT_FALSE(CustomerUtility::shared().customerInfo());
}

// The three fields of the document access data go to the defaults under their own keys, and
// CustomerUtility holds an equal model.
TEST_F(ClientUtilityTest, DocumentAccessDataIsStoredWhenGiven) {
    NviModel nvi("L898902C3", "740812", "120415");
    ASSERT_TRUE(client.saveClientInfo(ClientInfoModel("https://s.example", std::string("u"), std::string("p"),
                                                      ApiVersions::v1, std::nullopt, std::nullopt),
                                      nvi));
    EXPECT_EQ(defaults()->getString("documentNo"), "L898902C3");
    EXPECT_EQ(defaults()->getString("dateOfBirth"), "740812");
    EXPECT_EQ(defaults()->getString("dateOfExpire"), "120415");
    EXPECT_EQ(defaults()->getString("apiVersion"), "v1");
    EXPECT_EQ(CustomerUtility::shared().nviData(), nvi);
}

// With a credential store that refuses everything, the token is lost rather than written anywhere
// else. It reads back as empty text, no defaults key holds it and no log line shows it.
TEST_F(ClientUtilityTest, UnreadableCredentialStoreNeverFallsBackToTheDefaults) {
    CredentialStore::setStandard(nullptr);  // keyless: refuses everything
    testing::LogCapture log;
    client.saveSDKLoginInfo(ClientLoginResponseModel{std::string("tok-123"), std::nullopt, std::string("c")});
    EXPECT_EQ(client.retrieveSDKLoginInfo().token, std::optional<std::string>(""));
    // Every defaults key is scanned, so the token cannot hide under an unexpected key name.
    for (const auto& key : defaults()->keys()) EXPECT_NE(defaults()->getString(key), "tok-123");
    EXPECT_FALSE(log.contains("tok-123"));
}

TEST(ClientUtilityRestart, NewStoresOnTheSameFolderReadTheSessionBack) {
    testing::TempFolder folder;
    // One fixed 32-byte key is given to both credential store instances, so the second can open
    // the file that the first sealed.
    SecretBytes key(Bytes(32, 0x5A));
    const auto token = testing::makeCustomerToken("p-9", "c-9");
    {
        testing::SessionStores stores;
        KeyValueStore::setStandard(std::make_shared<platform::FileKeyValueStore>(folder.path()));
        CredentialStore::setStandard(
            std::make_shared<platform::FileCredentialStore>(folder / "credentials.bin", key));
        auto& client = ClientUtility::shared();
        ASSERT_TRUE(client.saveClientInfo(
            ClientInfoModel("https://s.example:444/api/v2", std::string("user"), std::string("secret-pass"),
                            ApiVersions::v2, std::nullopt, std::nullopt),
            std::nullopt));
        // The second save, made with a token, must not erase the key and password from the first.
        // The restarted read expects all three values.
        ASSERT_TRUE(client.saveClientInfo(ClientInfoModel("https://s.example:444/api/v2", token,
                                                          ApiVersions::v2, std::nullopt, std::nullopt),
                                          std::nullopt));
    }
    // A "restarted" process: new store instances on the same files.
    testing::SessionStores stores;
    KeyValueStore::setStandard(std::make_shared<platform::FileKeyValueStore>(folder.path()));
    CredentialStore::setStandard(
        std::make_shared<platform::FileCredentialStore>(folder / "credentials.bin", key));
    auto& client = ClientUtility::shared();
    auto info = client.retriveClientInfo();
    EXPECT_EQ(info.serverURL, "https://s.example:444");
    EXPECT_EQ(info.appKey, "user");
    EXPECT_EQ(info.appPwd, "secret-pass");
    auto login = client.retrieveSDKLoginInfo();
    EXPECT_EQ(login.token, token);
    EXPECT_EQ(login.companyID, "c-9");

    // The raw files are searched for the secrets: the defaults file must hold neither the password
    // nor the token, and the sealed credentials must not hold the password as plain text.
    const auto defaultsFile = toString(testing::TempFolder::read(folder / "defaults.json"));
    EXPECT_EQ(defaultsFile.find("secret-pass"), std::string::npos);
    EXPECT_EQ(defaultsFile.find(token), std::string::npos);
    const auto sealed = toString(testing::TempFolder::read(folder / "credentials.bin"));
    EXPECT_EQ(sealed.find("secret-pass"), std::string::npos);
}

TEST(CustomerUtilityTest, RuleUpdatesAndTokenMerges) {
    testing::SessionStores stores;
    auto& customers = CustomerUtility::shared();
    // Without a profile the update is a no-op and creates no profile.
    customers.updateKycRuleWith(DocumentStatus::APPROVED, "r1");  // no profile: nothing happens
    EXPECT_FALSE(customers.customerInfo());

    CustomerResponseModel profile;
    profile.name = "Name";
    profile.idCardNumber = "123";
    auto rule = [](const char* id) {
        KYCRuleModel r;
        r.id = id;
        r.status = "NOT_UPLOADED";
        return r;
    };
    // Two rules share the id "r2" and the last rule has no id, to show which rule an update
    // reaches.
    profile.rules = std::vector{rule("r1"), rule("r2"), rule("r2"), KYCRuleModel{}};
    customers.setCustomerInfo(profile);
    // Only the first "r2" changes. The duplicate and the id-less rule keep their status.
    customers.updateKycRuleWith(DocumentStatus::APPROVED, "r2");
    auto rules = *customers.customerInfo()->rules;
    EXPECT_EQ(rules[0].status, "NOT_UPLOADED");
    EXPECT_EQ(rules[1].status, "APPROVED");
    EXPECT_EQ(rules[2].status, "NOT_UPLOADED");
    EXPECT_FALSE(rules[3].status);

    CustomerResponseModel fromToken;
    fromToken.id = "p-2";
    fromToken.companyID = "c-2";
    fromToken.token = "t";
    // A merge copies the token, id, company id and id card number, even when they are absent. So
    // idCardNumber becomes absent, while the name and all four rules are kept.
    customers.saveCustomerTokenInfo(fromToken);
    auto merged = *customers.customerInfo();
    EXPECT_EQ(merged.id, "p-2");
    EXPECT_EQ(merged.token, "t");
    EXPECT_EQ(merged.name, "Name");
    EXPECT_FALSE(merged.idCardNumber);
    EXPECT_EQ(merged.rules->size(), 4u);
}

}  // namespace
}  // namespace kyrel
