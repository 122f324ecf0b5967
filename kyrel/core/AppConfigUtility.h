#pragma once
// The loaded app configuration of the session.

#include <optional>

#include "kyrel/config/AppConfigModel.h"

namespace kyrel {

/// The loaded app configuration (kept in the configuration store that every step reads).
class AppConfigUtility {
  public:
    static AppConfigUtility& shared();
    std::optional<AppConfigModel> appConfiguration() const;
    void setAppConfiguration(AppConfigModel config);
};

}  // namespace kyrel
