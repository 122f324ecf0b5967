// The facade's side of the push channel: starting it, and passing each decoded message of the
// current customer to the host's delegates.
#include "kyrel/base/Log.h"
#include "kyrel/core/ClientUtility.h"
#include "kyrel/core/CustomerUtility.h"
#include "kyrel/core/Kyrel.h"
#include "kyrel/core/KyrelService_ApiV2.h"

namespace kyrel {

void Kyrel::connectWS() {
    auto current = service();
    if (!current) return;
    auto v2 = std::dynamic_pointer_cast<KyrelService_ApiV2>(current->api());
    if (!v2) return;
    // The facade receives the pushes privately: the host sees no handleData.
    v2->setDelegate(std::shared_ptr<KyrelServiceDelegate>(shared_from_this(), static_cast<KyrelServiceDelegate*>(this)));
    v2->connectWS("");
    logLine("socket Connected");
}

bool Kyrel::isCurrentCustomer(const std::optional<std::string>& profile) const {
    if (!profile) return false;
    auto id = CustomerUtility::shared().customerId();
    return id && *id == *profile;
}

void Kyrel::handleData(const wsStepResponse& data) {
    logLine("step");
    if (!data.message) return;
    logLine("rules in message: " + std::to_string(data.message->size()));
    // Results for another customer change nothing of the current one.
    if (!isCurrentCustomer(data.profile)) return;
    for (const auto& rule : *data.message) {
        if (!rule.id) return;        // the rest of the message is dropped
        if (!rule.status) continue;  // nothing to apply; the stored status stays
        const auto status = fromRawValue<DocumentStatus>(*rule.status).value_or(DocumentStatus::NOT_UPLOADED);
        CustomerUtility::shared().updateKycRuleWith(status, *rule.id);
    }
    if (auto host = delegate()) host->onStepModel(*data.profile, data.message);
}

void Kyrel::handleData(const wsProfileStatusResponse& data) {
    logLine("profile");
    if (!isCurrentCustomer(data.profile)) return;
    if (auto host = delegate()) host->onProfileStatus(*data.profile, data.message);
}

void Kyrel::handleData(const wsMRZResponse& data) {
    logLine("mrzResponse");
    const bool current = isCurrentCustomer(data.profile);
    if (data.message) {
        if (!current) return;
        if (auto receiver = mrzDelegate()) receiver->mrzInfo(data.message, data.documentId);
        return;
    }
    // The server could not read the MRZ.
    if (current)
        if (auto receiver = mrzDelegate()) receiver->mrzInfo(std::nullopt, std::nullopt);
    if (auto host = delegate())
        host->onError("NFC_error", KyrelErrors{KyrelErrorFactory::mrzFieldsUnreadable()});
}

}  // namespace kyrel
