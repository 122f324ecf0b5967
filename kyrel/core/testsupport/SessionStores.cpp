/*
 * Gives each test fresh in-memory key-value and credential stores and resets the ClientUtility,
 * CustomerUtility and AppConfigStore singletons. It also builds unsigned customer tokens for
 * tests.
 */
#include "kyrel/core/testsupport/SessionStores.h"

#include "kyrel/base/Base64.h"
#include "kyrel/config/AppConfigStore.h"
#include "kyrel/core/ClientUtility.h"
#include "kyrel/core/CustomerUtility.h"
#include "kyrel/platform/storage/CredentialStore.h"
#include "kyrel/platform/storage/KeyValueStore.h"

namespace kyrel::testing {

SessionStores::SessionStores() {
    // The stores are installed first and the singletons are reset afterwards.
    platform::KeyValueStore::setStandard(std::make_shared<platform::InMemoryKeyValueStore>());
    platform::CredentialStore::setStandard(std::make_shared<platform::InMemoryCredentialStore>());
    resetSingletons();
}

SessionStores::~SessionStores() {
    // After the reset the credential store is cleared to none, and a new, empty in-memory
    // key-value store is installed.
    resetSingletons();
    platform::CredentialStore::setStandard(nullptr);
    platform::KeyValueStore::setStandard(std::make_shared<platform::InMemoryKeyValueStore>());
}

void SessionStores::resetSingletons() {
    ClientUtility::shared().resetForTesting();
    CustomerUtility::shared().resetForTesting();
    AppConfigStore::shared().resetForTesting();
}

std::string makeCustomerToken(const std::string& profileId, const std::string& companyId) {
    const std::string header = R"({"alg":"none","typ":"JWT"})";
    // profileId and companyId are inserted without JSON escaping, so they must contain no quotes
    // or backslashes.
    const std::string payload = R"({"user_id":"u-1","exp":4102444800,"profile_id":")" + profileId +
                                R"(","company_id":")" + companyId + R"("})";
    // The token has three dot-separated parts: URL-safe base64 of the header, of the payload, and
    // a fixed last part.
    return base64UrlEncode(asBytes(header)) + "." + base64UrlEncode(asBytes(payload)) + ".c2ln";
}

}  // namespace kyrel::testing
