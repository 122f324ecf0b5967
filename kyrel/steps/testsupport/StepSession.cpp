#include "kyrel/steps/testsupport/StepSession.h"

#include "kyrel/config/AppConfigStore.h"
#include "kyrel/core/ClientUtility.h"
#include "kyrel/core/CustomerUtility.h"

namespace kyrel::testing {

StepSession::StepSession(const std::vector<std::string>& documentTypes) {
    SandboxServer::Options options;
    options.tls = false;
    options.autoPush = false;
    server_ = std::make_unique<SandboxServer>(options);
    UserDefaultUtility::saveToUserDefault(server_->httpURL(), ClientConstants::serverURL);
    ClientUtility::shared().setApiVersion(ApiVersions::v2);
    CustomerResponseModel profile;
    profile.id = kCustomerId;
    profile.token = "customer-token";
    CustomerUtility::shared().setCustomerInfo(profile);

    AppConfigModel config;
    StepConfig step;
    std::vector<DocumentModel> documents;
    for (const auto& type : documentTypes) {
        DocumentVersion version;
        version.type = type;
        documents.push_back(DocumentModel{"doc-" + type, std::vector<DocumentVersion>{version}});
    }
    step.documents = documents;
    config.stepConfig = std::vector<StepConfig>{step};
    AppConfigStore::shared().setAppConfiguration(config);
}

std::vector<nlohmann::json> StepSession::documentUploads() const {
    std::vector<nlohmann::json> uploads;
    for (const auto& entry : server_->requests())
        if (entry.value("path", "") == "/api/v2/document") uploads.push_back(entry);
    return uploads;
}

std::vector<std::string> StepSession::parts(const nlohmann::json& upload, const std::string& name) {
    std::vector<std::string> texts;
    for (const auto& part : upload["multipart"])
        if (part.value("name", "") == name && part["text"].is_string()) texts.push_back(part["text"]);
    return texts;
}

}  // namespace kyrel::testing
