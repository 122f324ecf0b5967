#pragma once
// The API v1 service: the REST operations of an API v1 verification server.
//
// Each request reads the session stores when it is built (server address, language, SDK token,
// company id, the stored customer's id, the signing secret). The language goes into the
// address as the percent-encoded "ln" query member; the "Authorization" header is "TOKEN " and
// the stored SDK token (login sends none, bio login "Bearer " and the token it is given).
//
// API v1 has no push channel: after a document upload the service reads the customer again and
// gives the host's KyrelDelegate onStepModel and onProfileStatus itself. The operations that
// exist only on API v2 (the e-mail and phone codes, the questionnaire) send nothing: they log
// one line, report 10028 "This method is only available for APIv2" as "OTP_error" to the host's
// delegate, and answer once with a plain failure (false, or no list; no error list).
//
// Every completion is called exactly once: on the HTTP client's thread, or at once on the
// caller's thread when the request cannot be built or is refused. A pending upload keeps the
// service alive until its re-read has answered. Delegate calls are made with no SDK lock held.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/core/KyrelService.h"
#include "kyrel/core/ServiceSupport.h"

namespace kyrel {

class KyrelService_ApiV1 final : public KyrelServiceProtocol,
                                 public KyrelServiceDelegate,
                                 public std::enable_shared_from_this<KyrelService_ApiV1> {
  public:
    static std::shared_ptr<KyrelService_ApiV1> create();

    const std::string tokenKey = "TOKEN";

    // KyrelServiceProtocol
    ErrorHandler& errorHandler() override { return errorHandler_; }
    /// Pinning for the shared HTTP client (so for every request of the SDK).
    void setSSLPinning(const std::string& certificate) override;
    void registerErrors() override {}
    /// A login answer without a token (or with an empty one) is a failed login (10501).
    void login(
        const ClientLoginRequestModel& reqModel,
        Completion<std::optional<ClientLoginResponseModel>, std::optional<NetworkError>> result) override;
    /// Fails with 10602 before sending when the record has no id card number.
    void createCustomer(
        const CustomerRequestModel& reqModel,
        Completion<std::optional<CustomerResponseModel>, std::optional<NetworkError>> result) override;
    /// Fails with 10600 before sending when the stored customer has no decimal id.
    void getCustomer(
        Completion<std::optional<CustomerResponseModel>, std::optional<NetworkError>> result) override;
    /// Fails with 10603 before sending when the stored company id is no decimal integer.
    void getAppConfig(Completion<std::optional<AppConfigModel>, std::optional<NetworkError>> result) override;
    /// (true, none, {"documentId"}) when the server answers "OK" with a recognition id; the
    /// customer re-read after it only feeds the delegate calls.
    void uploadDoc(
        const DocUploadRequestModel& param,
        Completion<std::optional<bool>, std::optional<KyrelErrors>, std::optional<Strings>> result) override;
    /// An answer without MRZ gives its errors, or 10407 when it names none.
    void uploadForMRZ(
        const MrzRequestModel& param,
        Completion<std::optional<MrzModel>, std::optional<KyrelErrors>, std::optional<OptionalStrings>>
            result) override;
    /// The v1 update body has no e-mail or phone: a detail carrying either is refused with
    /// 10028 before sending, and one without a decimal id with 10600.
    void updateCustomer(const CustomerDetailModel& model,
                        Completion<std::optional<bool>, std::optional<KyrelErrors>> result) override;
    /// Posts to `server` with "Bearer <token>"; a failure answers (false, [error]).
    void uploadBioLogin(const BioLoginModel& param, const std::string& server, const std::string& token,
                        Completion<std::optional<bool>, std::optional<KyrelErrors>> result) override;
    /// No video upload on API v1: answers (false, [error]).
    void uploadVideo(const VideoUploadRequestModel& param,
                     Completion<std::optional<bool>, std::optional<KyrelErrors>> result) override;
    void sendEmailOTP(Completion<std::optional<bool>, std::optional<KyrelErrors>> result) override;
    void submitEmailOTP(const OTPRequestModel& param,
                        Completion<std::optional<bool>, std::optional<KyrelErrors>> result) override;
    void sendPhoneOTP(Completion<std::optional<bool>, std::optional<KyrelErrors>> result) override;
    void submitPhoneOTP(const OTPRequestModel& param,
                        Completion<std::optional<bool>, std::optional<KyrelErrors>> result) override;
    void getQuestions(
        Completion<std::optional<std::vector<QuestionModel>>, std::optional<KyrelErrors>> result) override;
    void submitAsnwers(const std::vector<QuestionAnswerRequestModel>& param,
                       Completion<std::optional<bool>, std::optional<KyrelErrors>> result) override;

    // KyrelServiceDelegate: API v1 has no push channel; each logs one line and ignores the data.
    void handleData(const wsStepResponse& data) override;
    void handleData(const wsProfileStatusResponse& data) override;
    void handleData(const wsMRZResponse& data) override;

  private:
    KyrelService_ApiV1();

    ErrorHandler errorHandler_;
};

}  // namespace kyrel
