#pragma once
// The one interface through which every exchange with the verification server goes, the holder
// that picks its implementation by API version, and the receiver of decoded push messages.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/config/AppConfigModel.h"
#include "kyrel/model/KyrelError.h"
#include "kyrel/model/StatusTypes.h"
#include "kyrel/model/BioLoginModel.h"
#include "kyrel/model/ClientLoginModel.h"
#include "kyrel/model/CustomerResponseModel.h"
#include "kyrel/model/DocUploadRequestModel.h"
#include "kyrel/model/MrzModel.h"
#include "kyrel/model/QuestionModel.h"
#include "kyrel/model/wsMessageModels.h"
#include "kyrel/net/NetworkModels.h"

namespace kyrel {

/// Declared error registry of a service; nothing in the SDK uses it.
class ErrorHandler {
  public:
    bool empty() const { return errorDict_.empty(); }

  private:
    std::map<std::string, std::string> errorDict_;
};

/// Receives the decoded messages of the API v2 push channel.
class KyrelServiceDelegate {
  public:
    virtual ~KyrelServiceDelegate() = default;
    virtual void handleData(const wsStepResponse& data) = 0;
    virtual void handleData(const wsProfileStatusResponse& data) = 0;
    virtual void handleData(const wsMRZResponse& data) = 0;
};

using Strings = std::map<std::string, std::string>;
using OptionalStrings = std::map<std::string, std::optional<std::string>>;

/// The service operations. Every completion is called exactly once: from the network layer's
/// callback on the HTTP client's worker thread, or on the caller's thread before the operation
/// returns when it fails before sending anything.
class KyrelServiceProtocol {
  public:
    template <class... A>
    using Completion = std::function<void(A...)>;

    virtual ~KyrelServiceProtocol() = default;

    virtual ErrorHandler& errorHandler() = 0;
    virtual void setSSLPinning(const std::string& certificate) = 0;
    virtual void registerErrors() = 0;
    virtual void login(
        const ClientLoginRequestModel& reqModel,
        Completion<std::optional<ClientLoginResponseModel>, std::optional<NetworkError>> result) = 0;
    virtual void createCustomer(
        const CustomerRequestModel& reqModel,
        Completion<std::optional<CustomerResponseModel>, std::optional<NetworkError>> result) = 0;
    virtual void getCustomer(
        Completion<std::optional<CustomerResponseModel>, std::optional<NetworkError>> result) = 0;
    virtual void getAppConfig(
        Completion<std::optional<AppConfigModel>, std::optional<NetworkError>> result) = 0;
    virtual void uploadDoc(
        const DocUploadRequestModel& param,
        Completion<std::optional<bool>, std::optional<KyrelErrors>, std::optional<Strings>> result) = 0;
    virtual void uploadForMRZ(
        const MrzRequestModel& param,
        Completion<std::optional<MrzModel>, std::optional<KyrelErrors>, std::optional<OptionalStrings>>
            result) = 0;
    virtual void updateCustomer(const CustomerDetailModel& model,
                                Completion<std::optional<bool>, std::optional<KyrelErrors>> result) = 0;
    /// Posts `param` to `server` + "/api/login/?ln=" + the session language, with "Authorization:
    /// Bearer <token>". Answers (result, none) for a decoded answer; (false, [error]) when nothing
    /// was sent (server not an absolute https address, or http to a loopback host) or the request
    /// failed (transport, HTTP status, an answer that does not decode).
    virtual void uploadBioLogin(const BioLoginModel& param, const std::string& server,
                                const std::string& token,
                                Completion<std::optional<bool>, std::optional<KyrelErrors>> result) = 0;
    virtual void uploadVideo(const VideoUploadRequestModel& param,
                             Completion<std::optional<bool>, std::optional<KyrelErrors>> result) = 0;
    virtual void sendEmailOTP(Completion<std::optional<bool>, std::optional<KyrelErrors>> result) = 0;
    virtual void submitEmailOTP(const OTPRequestModel& param,
                                Completion<std::optional<bool>, std::optional<KyrelErrors>> result) = 0;
    virtual void sendPhoneOTP(Completion<std::optional<bool>, std::optional<KyrelErrors>> result) = 0;
    virtual void submitPhoneOTP(const OTPRequestModel& param,
                                Completion<std::optional<bool>, std::optional<KyrelErrors>> result) = 0;
    virtual void getQuestions(
        Completion<std::optional<std::vector<QuestionModel>>, std::optional<KyrelErrors>> result) = 0;
    virtual void submitAsnwers(const std::vector<QuestionAnswerRequestModel>& param,
                               Completion<std::optional<bool>, std::optional<KyrelErrors>> result) = 0;
};

/// Holder of one service implementation, chosen by API version.
class KyrelService {
  public:
    /// v2: a KyrelService_ApiV2 (authorization prefix "Bearer"); v1: a KyrelService_ApiV1
    /// ("TOKEN"). api() is never null.
    explicit KyrelService(ApiVersions version);

    const std::shared_ptr<KyrelServiceProtocol>& api() const { return api_; }
    void setApi(std::shared_ptr<KyrelServiceProtocol> api) { api_ = std::move(api); }

  private:
    std::shared_ptr<KyrelServiceProtocol> api_;
};

}  // namespace kyrel
