/*
 * Collects the bio-login parameters into optionals, numbers and four tables, then build() checks
 * the three required strings and pushes everything into the process-wide BioLogin instance. The
 * table setters check the kind set at the time of the call, so setBioLoginType must come before
 * them. Entries merge, and a key set twice keeps the later value. build() neither clears the
 * builder nor owns the step: each successful build overwrites the shared step's parameters.
 */
#include "kyrel/steps/biologin/BioLoginBuilder.h"

#include "kyrel/base/Log.h"

namespace kyrel {

BioLoginBuilder& BioLoginBuilder::setBioLoginType(BioLoginType type) {
    biologinType = type;
    return *this;
}
BioLoginBuilder& BioLoginBuilder::setToken(const std::string& value) {
    token = value;
    return *this;
}
BioLoginBuilder& BioLoginBuilder::setSource(std::int64_t value) {
    source = value;
    return *this;
}
BioLoginBuilder& BioLoginBuilder::setComparisonAdaptere(std::int64_t value) {
    comparison_adapter = value;
    return *this;
}
BioLoginBuilder& BioLoginBuilder::setCustomer(const std::string& value) {
    customer_id = value;
    return *this;
}
BioLoginBuilder& BioLoginBuilder::setAttemptId(const std::string& value) {
    attempt_id = value;
    return *this;
}
BioLoginBuilder& BioLoginBuilder::setUrl(const std::string& url) {
    ServerURL = url;
    return *this;
}

void BioLoginBuilder::setPoseEstimationMessages(const BioLogin::PoseMessages& infoMessages) {
    // The kind is checked now, not at build: with the default autoSelfie, pose entries are dropped
    // with a log line unless setBioLoginType(poseEstimation) was called first.
    if (!acceptsPoseTables(biologinType)) return;
    for (const auto& [key, value] : infoMessages) poseEstimationMessages.insert_or_assign(key, value);
}

void BioLoginBuilder::setPoseEstimationColors(const BioLogin::PoseColors& screenConfig) {
    if (!acceptsPoseTables(biologinType)) return;
    for (const auto& [key, value] : screenConfig) poseEstimationColors.insert_or_assign(key, value);
}

void BioLoginBuilder::setSelfieColor(autoSelfieConfigState key, const std::string& value) {
    // The same call-time check: the entry is kept only for autoSelfie or manualSelfie.
    if (acceptsSelfieTables(biologinType)) AutoSelfieColors.insert_or_assign(key, value);
}

void BioLoginBuilder::setSelfieMessages(autoSelfieInfoState key, const std::string& value) {
    if (acceptsSelfieTables(biologinType)) AutoSelfieMessages.insert_or_assign(key, value);
}

BioLogin* BioLoginBuilder::build() const {
    // The checks run in the order token, customer id, attempt id, so only the first missing one is
    // logged, and the shared step is left untouched.
    if (!token) {
        logLine("customer token must be set");
        return nullptr;
    }
    if (!customer_id) {
        logLine("customer id must be set");
        return nullptr;
    }
    if (!attempt_id) {
        logLine("attempt id must be set");
        return nullptr;
    }
    auto& step = BioLogin::sharedInstance();
    // The optionals are dereferenced only after the checks above. ServerURL may still be empty,
    // and source and comparison_adapter stay 0 unless set.
    step.setParams(ServerURL, *token, *customer_id, source, comparison_adapter, *attempt_id, biologinType);
    // Empty tables are skipped so the step keeps its defaults. Entries that are passed go through
    // the step's own setters, which check against the kind setParams just stored.
    if (!poseEstimationMessages.empty()) step.setPoseEstimationMessages(poseEstimationMessages);
    if (!poseEstimationColors.empty()) step.setPoseEstimationColors(poseEstimationColors);
    for (const auto& [key, value] : AutoSelfieColors) step.setSelfieColor(key, value);
    for (const auto& [key, value] : AutoSelfieMessages) step.setSelfieMessages(key, value);
    // The pointer is to the shared instance; the caller must not delete it.
    return &step;
}

}  // namespace kyrel
