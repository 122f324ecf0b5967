// The REST operations of the API v2 service; the push channel is in KyrelService_ApiV2Socket.cpp.
#include "kyrel/core/KyrelService_ApiV2.h"

#include "kyrel/api/v2/ApiV2_AppConfigModel.h"
#include "kyrel/api/v2/ApiV2_ClientLoginRequestModel.h"
#include "kyrel/api/v2/ApiV2_CustomerResponseModel.h"
#include "kyrel/api/v2/ApiV2_DocUploadRequestModel.h"
#include "kyrel/api/v2/ApiV2_MrzModel.h"
#include "kyrel/api/v2/ApiV2_QuestionModel.h"
#include "kyrel/base/JsonCodec.h"
#include "kyrel/base/Log.h"
#include "kyrel/core/ClientUtility.h"
#include "kyrel/core/CustomerUtility.h"
#include "kyrel/core/ServiceSupport.h"
#include "kyrel/net/BodyCoding.h"


namespace kyrel {

namespace {

/// Language and authorization headers of a request.
Headers headers(const std::string& tokenKey, bool authorization = true) {
    // API v2 sends the language in a header, not in the query. The value is read from the shared
    // client each time a request is built.
    Headers h{{APIConstants::RequestHeaders::Language, ClientUtility::shared().lang()}};
    // When no token is stored, the value is the scheme followed by one space and nothing after it.
    if (authorization)
        h[APIConstants::RequestHeaders::authorizationKey] =
            tokenKey + " " + ClientUtility::shared().retrieveSDKLoginInfo().token.value_or("");
    return h;
}

// The manager is a process-wide singleton, so settings made through it (signing, pinning, socket
// delegate) apply to every service.
ServiceManager& SM() {
    return ServiceManager::shared();
}

using BoolResult = KyrelServiceProtocol::Completion<std::optional<bool>, std::optional<KyrelErrors>>;

}  // namespace

// Built with new because the constructor is private. Every instance must be owned by a shared_ptr,
// or weak_from_this returns an empty pointer and socket registration and the weak captures below
// fail.
std::shared_ptr<KyrelService_ApiV2> KyrelService_ApiV2::create() {
    return std::shared_ptr<KyrelService_ApiV2>(new KyrelService_ApiV2);
}

KyrelService_ApiV2::KyrelService_ApiV2() {
    // The provider reads the crypto key at signing time, so a key set after construction still
    // applies. Constructing a service replaces any provider set before.
    SM().setSigningKeyProvider([] { return ClientUtility::shared().cryptoKey(); });
}

void KyrelService_ApiV2::setDelegate(std::weak_ptr<KyrelServiceDelegate> delegate) {
    // Guarded because socket callbacks and the host may set and read the delegate on different
    // threads.
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<KyrelServiceDelegate> KyrelService_ApiV2::delegate() const {
    std::lock_guard lock(mutex_);
    // Gives null once the host has released its delegate, so callers must check before use.
    return delegate_.lock();
}

void KyrelService_ApiV2::setSSLPinning(const std::string& certificate) {
    // Set on the shared manager, so the certificate applies to every request of the SDK, not only
    // this service's.
    SM().setSSLPinning(certificate);
}

void KyrelService_ApiV2::registerAsSocketDelegate() {
    // Registered as a weak pointer, so the manager does not keep the service alive.
    SM().setDelegate(weak_from_this());
}

void KyrelService_ApiV2::login(
    const ClientLoginRequestModel& reqModel,
    Completion<std::optional<ClientLoginResponseModel>, std::optional<NetworkError>> result) {
    auto server = credentialServer();
    // A refused or missing server address answers at once, on the caller's thread, with the
    // refusal.
    if (!server.address) return result(std::nullopt, server.refusal);
    // Login sends no Authorization header, because there is no session token yet.
    APIRequest<ApiV2_ClientLoginRequestModel> request{*server.address + "/api/v2/user/login",
                                                      toApiV2(reqModel), headers(tokenKey, false)};
    SM().requestPost<ApiV2_ClientLoginResponseModel>(
        std::move(request),
        [result](ApiV2_ClientLoginResponseModel response) { result(fromApiV2(response), std::nullopt); },
        [result](NetworkError e) {
            logNetworkError(e);
            result(std::nullopt, e);
        });
}

void KyrelService_ApiV2::createCustomer(
    const CustomerRequestModel& reqModel,
    Completion<std::optional<CustomerResponseModel>, std::optional<NetworkError>> result) {
    auto server = credentialServer();
    if (!server.address) return result(std::nullopt, server.refusal);
    // An id card number that is missing or empty is refused before anything is sent.
    if (!reqModel.idCardNumber || reqModel.idCardNumber->empty())
        return result(std::nullopt, idCardNumberError());
    APIRequest<ApiV2_CustomerRequestModel> request{*server.address + "/api/v2/profile", toApiV2(reqModel),
                                                   headers(tokenKey)};
    std::weak_ptr<KyrelService_ApiV2> weak = weak_from_this();
    SM().requestPost<ApiV2_CustomerResponseModel>(
        std::move(request),
        [result, weak](ApiV2_CustomerResponseModel response) {
            // Registers for push data before the completion runs, and only if the service is still
            // alive.
            if (auto self = weak.lock()) self->registerAsSocketDelegate();
            result(fromApiV2(response), std::nullopt);
        },
        [result](NetworkError e) { result(std::nullopt, e); });
}

void KyrelService_ApiV2::getCustomer(
    Completion<std::optional<CustomerResponseModel>, std::optional<NetworkError>> result) {
    auto server = credentialServer();
    if (!server.address) return result(std::nullopt, server.refusal);
    // The stored customer's id is percent-encoded into the path. A missing or empty id fails with
    // missingProfileId before sending.
    auto id = CustomerUtility::shared().customerId();
    if (!id || id->empty())
        return result(std::nullopt,
                      NetworkError{ErrorCode::missingProfileId, std::string(ErrorText::missingProfileId)});
    APIRequest<> request{*server.address + "/api/v2/profile/" + percentEncoded(*id), std::nullopt,
                         headers(tokenKey)};
    std::weak_ptr<KyrelService_ApiV2> weak = weak_from_this();
    SM().requestGet<ApiV2_CustomerResponseModel>(
        std::move(request),
        [result, weak](ApiV2_CustomerResponseModel response) {
            if (auto self = weak.lock()) self->registerAsSocketDelegate();
            result(fromApiV2(response), std::nullopt);
        },
        [result](NetworkError e) { result(std::nullopt, e); });
}

void KyrelService_ApiV2::getAppConfig(
    Completion<std::optional<AppConfigModel>, std::optional<NetworkError>> result) {
    auto server = credentialServer();
    if (!server.address) return result(std::nullopt, server.refusal);
    // Only an empty company id is refused. Any other text is percent-encoded into the path.
    auto companyID = ClientUtility::shared().retrieveSDKLoginInfo().companyID.value_or("");
    if (companyID.empty())
        return result(std::nullopt, missingCompanyIdError());
    APIRequest<> request{*server.address + "/api/v2/company/" + percentEncoded(companyID) + "/config/app",
                         std::nullopt, headers(tokenKey)};
    SM().requestGet<ApiV2_AppConfigModel>(
        std::move(request),
        [result](ApiV2_AppConfigModel response) { result(toAppConfigModel(response), std::nullopt); },
        [result](NetworkError e) {
            logNetworkError(e);
            result(std::nullopt, e);
        });
}

void KyrelService_ApiV2::uploadDoc(
    const DocUploadRequestModel& param,
    Completion<std::optional<bool>, std::optional<KyrelErrors>, std::optional<Strings>> result) {
    auto server = credentialServer();
    if (!server.address) return result(false, errorList(server.refusal), std::nullopt);
    MultipartAPIRequest<ApiV2_DocUploadRequestModel> request{*server.address + "/api/v2/document",
                                                             toApiV2(param), headers(tokenKey)};
    SM().multipartRequest<ApiV2_DocUploadResponseModel>(
        std::move(request),
        [result](ApiV2_DocUploadResponseModel response) {
            // An answer without an id is a failure with no error list and no extra map.
            if (!response.id) return result(false, std::nullopt, std::nullopt);
            result(true, std::nullopt, Strings{{"documentId", *response.id}});
        },
        [result](NetworkError e) { result(false, errorList(e), std::nullopt); });
}

void KyrelService_ApiV2::uploadForMRZ(
    const MrzRequestModel& param,
    Completion<std::optional<MrzModel>, std::optional<KyrelErrors>, std::optional<OptionalStrings>> result) {
    auto server = credentialServer();
    if (!server.address) return result(std::nullopt, errorList(server.refusal), std::nullopt);
    APIRequest<ApiV2_MrzRequestModel> request{*server.address + "/api/v2/documentpage/mrz", toApiV2(param),
                                              headers(tokenKey)};
    SM().requestPost<ApiV2_MrzResponseModel>(
        std::move(request),
        [result](ApiV2_MrzResponseModel response) {
            // A successful answer gives no MrzModel, only the document id in the third slot, and
            // that id is itself optional.
            if (response.isSuccess())
                return result(std::nullopt, std::nullopt,
                              OptionalStrings{{"documentId", response.documentId}});
            // A refusal is a failure even when the server names no error.
            KyrelErrors errors = response.errors.value_or(KyrelErrors{});
            if (errors.empty())
                errors.emplace_back(ErrorCode::mrzFieldsUnreadable,
                                    std::string(ErrorText::mrzFieldsUnreadable));
            result(std::nullopt, std::move(errors), std::nullopt);
        },
        [result](NetworkError e) { result(std::nullopt, errorList(e), std::nullopt); });
}

void KyrelService_ApiV2::getSocketToken(Completion<std::optional<bool>, std::optional<KyrelErrors>> result) {
    auto server = credentialServer();
    if (!server.address) return result(false, errorList(server.refusal));
    APIRequest<> request{*server.address + "/api/v2/user/socket_token", std::nullopt, headers(tokenKey)};
    SM().requestPost<ApiV2_SocketToken>(
        std::move(request),
        [result](ApiV2_SocketToken response) {
            // An empty token fails without errors. On success the token is stored before the
            // completion, so the completion can already read it.
            if (response.token.empty()) return result(false, std::nullopt);
            ClientUtility::shared().setSocketToken(response.token);
            result(true, std::nullopt);
        },
        [result](NetworkError e) { result(false, errorList(e)); });
}

void KyrelService_ApiV2::updateCustomer(const CustomerDetailModel& model, BoolResult result) {
    auto server = credentialServer();
    if (!server.address) return result(false, errorList(server.refusal));
    // Refused before sending when the id is missing or empty. The detail model is otherwise sent
    // unchanged as the PATCH body.
    if (!model.id || model.id->empty())
        return result(false, KyrelErrors{KyrelErrorFactory::missingProfileId()});
    APIRequest<CustomerDetailModel> request{*server.address + "/api/v2/profile/" + percentEncoded(*model.id),
                                            model, headers(tokenKey)};
    SM().requestPatch<ApiV2_CustomerResponseModel>(
        std::move(request), [result](ApiV2_CustomerResponseModel) { result(true, std::nullopt); },
        [result](NetworkError e) { result(false, errorList(e)); });
}

void KyrelService_ApiV2::uploadBioLogin(const BioLoginModel& param, const std::string& server,
                                        const std::string& token, BoolResult result) {
    // The same request on both API versions (always "Bearer", never the stored token).
    postBioLogin(param, server, token, std::move(result));
}

// Always fails at once on the caller's thread, with a single error that has no code.
void KyrelService_ApiV2::uploadVideo(const VideoUploadRequestModel&, BoolResult result) {
    // No server operation backs this on API v2.
    result(false, KyrelErrors{KyrelError(std::nullopt, "uploadVideo is not supported")});
}

namespace {

// Shared by the posts whose reply counts only as success. The reply is read as raw JSON text and
// ignored. With NoBody and nullopt, no body is sent.
template <class Body>
void postEmptyReply(const std::string& path, std::optional<Body> body, const std::string& tokenKey,
                    BoolResult result) {
    auto server = credentialServer();
    if (!server.address) return result(false, errorList(server.refusal));
    APIRequest<Body> request{*server.address + path, std::move(body), headers(tokenKey)};
    SM().requestPost<JsonText, Body>(
        std::move(request), [result](JsonText) { result(true, std::nullopt); },
        [result](NetworkError e) { result(false, errorList(e)); });
}

}  // namespace

void KyrelService_ApiV2::sendEmailOTP(BoolResult result) {
    // Send takes no body, submit carries the code model. Both report only success or the network
    // error list.
    postEmptyReply<NoBody>("/api/v2/profile/email_otp/send", std::nullopt, tokenKey, std::move(result));
}

void KyrelService_ApiV2::submitEmailOTP(const OTPRequestModel& param, BoolResult result) {
    postEmptyReply<OTPRequestModel>("/api/v2/profile/email_otp/submit", param, tokenKey, std::move(result));
}

void KyrelService_ApiV2::sendPhoneOTP(BoolResult result) {
    postEmptyReply<NoBody>("/api/v2/profile/phone_otp/send", std::nullopt, tokenKey, std::move(result));
}

void KyrelService_ApiV2::submitPhoneOTP(const OTPRequestModel& param, BoolResult result) {
    postEmptyReply<OTPRequestModel>("/api/v2/profile/phone_otp/submit", param, tokenKey, std::move(result));
}

void KyrelService_ApiV2::submitAsnwers(const std::vector<QuestionAnswerRequestModel>& param,
                                       BoolResult result) {
    // Each answer is converted in order, and the converted list is sent as the JSON body.
    std::vector<ApiV2_QuestionAnswerRequestModel> body;
    body.reserve(param.size());
    for (const auto& answer : param) body.push_back(toApiV2(answer));
    postEmptyReply<std::vector<ApiV2_QuestionAnswerRequestModel>>(
        "/api/v2/questionnaire/answer", std::move(body), tokenKey, std::move(result));
}

void KyrelService_ApiV2::getQuestions(
    Completion<std::optional<std::vector<QuestionModel>>, std::optional<KyrelErrors>> result) {
    auto server = credentialServer();
    if (!server.address) return result(std::nullopt, errorList(server.refusal));
    APIRequest<> request{*server.address + "/api/v2/questionnaire/questions", std::nullopt,
                         headers(tokenKey)};
    SM().requestGet<std::vector<ApiV2_QuestionModel>>(
        std::move(request),
        [result](std::vector<ApiV2_QuestionModel> response) {
            // Converts each question in the server's order. A failed request is logged and then
            // returned as a one-item error list.
            std::vector<QuestionModel> questions;
            questions.reserve(response.size());
            for (const auto& q : response) questions.push_back(fromApiV2(q));
            result(std::move(questions), std::nullopt);
        },
        [result](NetworkError e) {
            logNetworkError(e);
            result(std::nullopt, errorList(e));
        });
}

}  // namespace kyrel
