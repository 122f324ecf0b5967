#pragma once
// Tests only: fresh session stores for one test. Installs in-memory key-value and credential
// stores as the standard ones, resets the session singletons, and restores the keyless
// defaults afterwards.

#include <string>

namespace kyrel::testing {

class SessionStores {
  public:
    SessionStores();
    ~SessionStores();
    SessionStores(const SessionStores&) = delete;
    SessionStores& operator=(const SessionStores&) = delete;

    /// Puts every session singleton back to its initial state (stores untouched).
    static void resetSingletons();
};

/// A v2 customer token (unsigned JWT) naming the given profile and company.
std::string makeCustomerToken(const std::string& profileId, const std::string& companyId);

}  // namespace kyrel::testing
