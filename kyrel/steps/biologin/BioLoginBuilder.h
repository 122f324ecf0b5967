#pragma once
// Collects the bio-login parameters and hands them to the shared step:
//
//   auto* step = BioLoginBuilder().setUrl(server).setToken(customerToken).setCustomer(id)
//                    .setAttemptId(attempt).setBioLoginType(BioLoginType::autoSelfie).build();
//
// The seven parameter setters return the builder so calls chain; the table setters return
// nothing and check the kind like the step's (BioLoginType.h). Not thread-safe: one builder,
// one thread.

#include <cstdint>
#include <optional>
#include <string>

#include "kyrel/steps/biologin/BioLogin.h"

namespace kyrel {

class BioLoginBuilder {
  public:
    BioLoginBuilder& setBioLoginType(BioLoginType type);
    BioLoginBuilder& setToken(const std::string& token);
    BioLoginBuilder& setSource(std::int64_t source);
    BioLoginBuilder& setComparisonAdaptere(std::int64_t comparison_adapter);
    BioLoginBuilder& setCustomer(const std::string& customer_id);
    BioLoginBuilder& setAttemptId(const std::string& attempt_id);
    BioLoginBuilder& setUrl(const std::string& url);

    void setPoseEstimationMessages(const BioLogin::PoseMessages& infoMessages);
    void setPoseEstimationColors(const BioLogin::PoseColors& screenConfig);
    void setSelfieColor(autoSelfieConfigState key, const std::string& value);
    void setSelfieMessages(autoSelfieInfoState key, const std::string& value);

    /// Without a token, customer id or attempt id (checked in that order): logs "customer token
    /// must be set", "customer id must be set" or "attempt id must be set" and returns null, the
    /// step unchanged. Otherwise sets the step's seven parameters, hands it the table entries set
    /// here (the step's kind checks apply) and returns the shared step.
    BioLogin* build() const;

    // The collected values.
    std::string ServerURL;
    std::optional<std::string> token;
    BioLoginType biologinType = BioLoginType::autoSelfie;
    std::optional<std::string> customer_id;
    std::optional<std::string> attempt_id;
    std::int64_t source = 0;
    std::int64_t comparison_adapter = 0;
    BioLogin::SelfieMessages AutoSelfieMessages;
    BioLogin::SelfieColors AutoSelfieColors;
    BioLogin::PoseColors poseEstimationColors;
    BioLogin::PoseMessages poseEstimationMessages;
};

}  // namespace kyrel
