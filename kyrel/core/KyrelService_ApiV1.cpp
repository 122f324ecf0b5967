// The REST operations of the API v1 service.
#include "kyrel/core/KyrelService_ApiV1.h"

#include "kyrel/api/v1/ApiV1_AppConfigModel.h"
#include "kyrel/api/v1/ApiV1_ClientLoginRequestModel.h"
#include "kyrel/api/v1/ApiV1_CustomerResponseModel.h"
#include "kyrel/api/v1/ApiV1_DocUploadRequestModel.h"
#include "kyrel/base/Decimal.h"
#include "kyrel/base/Log.h"
#include "kyrel/core/ClientUtility.h"
#include "kyrel/core/CustomerUtility.h"
#include "kyrel/core/Kyrel.h"
#include "kyrel/net/BodyCoding.h"
#include "kyrel/net/ServiceManager.h"

namespace kyrel {

namespace {

using BoolResult = KyrelServiceProtocol::Completion<std::optional<bool>, std::optional<KyrelErrors>>;

// The constructor's signing-key provider, setSSLPinning and every request in this file all go
// through this one shared manager.
ServiceManager& SM() {
    return ServiceManager::shared();
}

/// server + path + "?ln=" + the session language, percent-encoded so that it stays one value.
std::string withLanguage(const std::string& server, const std::string& path) {
    // For session language "tr" and path "/api/v1/customer" this yields server +
    // "/api/v1/customer?ln=tr"; the language is read on each call, so a change applies to the next
    // request built.
    return server + path + "?ln=" + percentEncoded(ClientUtility::shared().lang());
}

/// The one header of an authorised v1 request: "TOKEN <stored SDK token>" ("TOKEN " without one).
Headers authorization(const std::string& tokenKey) {
    // The token is read from the stored login info on each call, so requests built after login
    // carry it; with tokenKey "TOKEN" and stored token "abc" the value is "TOKEN abc".
    return Headers{{APIConstants::RequestHeaders::authorizationKey,
                    tokenKey + " " + ClientUtility::shared().retrieveSDKLoginInfo().token.value_or("")}};
}

/// The host's delegate, if it has set one (taken without holding any SDK lock while calling it).
std::shared_ptr<KyrelDelegate> hostDelegate() {
    // Fetched again at each use, so the re-read in uploadDoc reports to whichever delegate is set
    // when its answer arrives.
    return Kyrel::sharedInstance().delegate();
}

/// A refused API v2 operation: one console line and one "OTP_error" 10028 report, in the order
/// each operation has always used; nothing is sent.
enum class Report { lineFirst, delegateFirst };
// The line and the report each happen once; order only picks which comes first, and without a host
// delegate only the line is written.
void refuse(std::string_view line, Report order) {
    auto report = [] {
        if (auto host = hostDelegate())
            host->onError(std::string(ErrorType::otp), {KyrelErrorFactory::onlyAvailableForApiV2()});
    };
    if (order == Report::delegateFirst) report();
    logLine(line);
    if (order == Report::lineFirst) report();
}

// getCustomer's completion takes a NetworkError rather than KyrelErrors, so its missing-id refusal
// is built in that type.
NetworkError missingProfileIdError() {
    return NetworkError{ErrorCode::missingProfileId, std::string(ErrorText::missingProfileId)};
}

}  // namespace

// Returns the service owned by a shared_ptr, which uploadDoc's shared_from_this needs to keep it
// alive across its upload and re-read.
std::shared_ptr<KyrelService_ApiV1> KyrelService_ApiV1::create() {
    return std::shared_ptr<KyrelService_ApiV1>(new KyrelService_ApiV1);
}

KyrelService_ApiV1::KyrelService_ApiV1() {
    // The lambda reads the crypto key each time the manager calls it rather than once here, so the
    // key used is the one stored at that moment.
    SM().setSigningKeyProvider([] { return ClientUtility::shared().cryptoKey(); });
}

void KyrelService_ApiV1::setSSLPinning(const std::string& certificate) {
    SM().setSSLPinning(certificate);
}

void KyrelService_ApiV1::login(
    const ClientLoginRequestModel& reqModel,
    Completion<std::optional<ClientLoginResponseModel>, std::optional<NetworkError>> result) {
    // credentialServer yields either an address or a refusal; on refusal the completion runs on
    // the caller's thread and nothing is sent.
    auto server = credentialServer();
    if (!server.address) return result(std::nullopt, server.refusal);
    // No authorization header: the login is what obtains the token that later requests send.
    APIRequest<ApiV1_ClientLoginRequestModel> request{withLanguage(*server.address, "/api/v1/user/login/"),
                                                      toApiV1(reqModel), Headers{}};
    SM().requestPost<ApiV1_ClientLoginResponseModel>(
        std::move(request),
        [result](ApiV1_ClientLoginResponseModel response) {
            // Without a token nothing later could be authorised: that is no login.
            if (!response.token || response.token->empty()) {
                // A tokenless answer is reported as a connection error and logged like a transport
                // failure.
                auto error = ServiceManager::connectionError();
                logNetworkError(error);
                return result(std::nullopt, error);
            }
            result(fromApiV1(response), std::nullopt);
        },
        [result](NetworkError e) {
            logNetworkError(e);
            result(std::nullopt, e);
        });
}

void KyrelService_ApiV1::createCustomer(
    const CustomerRequestModel& reqModel,
    Completion<std::optional<CustomerResponseModel>, std::optional<NetworkError>> result) {
    auto server = credentialServer();
    if (!server.address) return result(std::nullopt, server.refusal);
    // A missing or empty idCardNumber is refused before sending, on the caller's thread.
    if (!reqModel.idCardNumber || reqModel.idCardNumber->empty())
        return result(std::nullopt, idCardNumberError());
    APIRequest<ApiV1_CustomerRequestModel> request{withLanguage(*server.address, "/api/v1/customer"),
                                                   toApiV1(reqModel), authorization(tokenKey)};
    SM().requestPost<ApiV1_CustomerResponseModel>(
        std::move(request),
        [result](ApiV1_CustomerResponseModel response) { result(fromApiV1(response), std::nullopt); },
        [result](NetworkError e) { result(std::nullopt, e); });
}

void KyrelService_ApiV1::getCustomer(
    Completion<std::optional<CustomerResponseModel>, std::optional<NetworkError>> result) {
    auto server = credentialServer();
    if (!server.address) return result(std::nullopt, server.refusal);
    // The id comes from the stored customer converted to the v1 model; no stored customer, or one
    // without an id, ends in missingProfileIdError with nothing sent.
    auto customer = CustomerUtility::shared().customerInfo();
    auto id = customer ? toApiV1(*customer).id : std::nullopt;
    if (!id) return result(std::nullopt, missingProfileIdError());
    // The one v1 address without a language query.
    APIRequest<> request{*server.address + "/api/v1/customer/detail/" + decimalText(*id), std::nullopt,
                         authorization(tokenKey)};
    SM().requestGet<ApiV1_CustomerResponseModel>(
        std::move(request),
        [result](ApiV1_CustomerResponseModel response) { result(fromApiV1(response), std::nullopt); },
        [result](NetworkError e) { result(std::nullopt, e); });
}

void KyrelService_ApiV1::getAppConfig(
    Completion<std::optional<AppConfigModel>, std::optional<NetworkError>> result) {
    auto server = credentialServer();
    if (!server.address) return result(std::nullopt, server.refusal);
    // The company id is taken from the stored login info; without it the request is refused before
    // sending.
    auto companyID = toApiV1(ClientUtility::shared().retrieveSDKLoginInfo()).companyID;
    if (!companyID)
        return result(std::nullopt, missingCompanyIdError());
    APIRequest<> request{
        withLanguage(*server.address, "/api/v1/company/" + decimalText(*companyID) + "/app_configs"),
        std::nullopt, authorization(tokenKey)};
    SM().requestGet<ApiV1_AppConfigModel>(
        std::move(request),
        [result](ApiV1_AppConfigModel response) {
            result(toAppConfigModel(std::move(response)), std::nullopt);
        },
        [result](NetworkError e) {
            logNetworkError(e);
            result(std::nullopt, e);
        });
}

void KyrelService_ApiV1::uploadDoc(
    const DocUploadRequestModel& param,
    Completion<std::optional<bool>, std::optional<KyrelErrors>, std::optional<Strings>> result) {
    auto server = credentialServer();
    // The refusal is wrapped into a KyrelErrors list by errorList; the third value stays empty
    // whenever no recognition id is known.
    if (!server.address) return result(false, errorList(server.refusal), std::nullopt);
    MultipartAPIRequest<ApiV1_DocUploadRequestModel> request{
        withLanguage(*server.address, "/api/v1/recognition/web/upload"), toApiV1(param),
        authorization(tokenKey)};
    // The pending upload keeps the service until the re-read has answered, so the caller always
    // gets its one result.
    SM().multipartRequest<ApiV1_DocUploadResponseModel>(
        std::move(request),
        [self = shared_from_this(), result](ApiV1_DocUploadResponseModel response) {
            // Only a successful upload starts the re-read; its error is ignored, and the upload's
            // result is given only once the re-read answers, so it arrives on that second
            // callback.
            self->getCustomer([self, result, response](std::optional<CustomerResponseModel> customer,
                                                       std::optional<NetworkError>) {
                // No push channel on API v1: the re-read stands in for the server's pushes. A
                // failed re-read only skips them; the upload's own outcome stands.
                if (customer && customer->id) {
                    // Each notification fetches the delegate anew; rules go to onStepModel, status
                    // and AML status to onProfileStatus with an empty third field.
                    if (auto host = hostDelegate()) host->onStepModel(*customer->id, customer->rules);
                    if (auto host = hostDelegate())
                        host->onProfileStatus(
                            *customer->id, wsProfileStatusModel{customer->status, customer->amlStatus, {}});
                }
                // No recognition id gives (false, errors, none); with one, status "OK" gives
                // (true, none, {documentId}) and any other status (false, errors, {documentId}),
                // so the caller can name the document even on failure.
                if (!response.recognitionid) return result(false, response.errors, std::nullopt);
                Strings extra{{"documentId", decimalText(*response.recognitionid)}};
                if (response.status == "OK") return result(true, std::nullopt, std::move(extra));
                result(false, response.errors, std::move(extra));
            });
        },
        [result](NetworkError e) { result(false, errorList(e), std::nullopt); });
}

void KyrelService_ApiV1::uploadForMRZ(
    const MrzRequestModel& param,
    Completion<std::optional<MrzModel>, std::optional<KyrelErrors>, std::optional<OptionalStrings>> result) {
    auto server = credentialServer();
    if (!server.address) return result(std::nullopt, errorList(server.refusal), std::nullopt);
    MultipartAPIRequest<ApiV1_MrzRequestModel> request{
        withLanguage(*server.address, "/api/v1/engine/autocapture"), toApiV1(param), authorization(tokenKey)};
    SM().multipartRequest<MrzResponseModel>(
        std::move(request),
        [result](MrzResponseModel response) {
            // Success means the answer carries additionalData with an mrz; the MRZ is moved into
            // the completion and no errors are passed.
            if (response.additionalData && response.additionalData->mrz)
                return result(std::move(response.additionalData->mrz), std::nullopt, std::nullopt);
            // An answer without MRZ is a failure even when the server names no error.
            KyrelErrors errors = response.errors.value_or(KyrelErrors{});
            // For an answer with neither MRZ nor errors the list gets mrzFieldsUnreadable, so this
            // failure always carries at least one error.
            if (errors.empty()) errors.push_back(KyrelErrorFactory::mrzFieldsUnreadable());
            result(std::nullopt, std::move(errors), std::nullopt);
        },
        [result](NetworkError e) { result(std::nullopt, errorList(e), std::nullopt); });
}

void KyrelService_ApiV1::updateCustomer(const CustomerDetailModel& model, BoolResult result) {
    auto server = credentialServer();
    if (!server.address) return result(false, errorList(server.refusal));
    // The v1 body cannot carry them: sending the rest and answering true would lose them unseen.
    if (model.email || model.phone)
        return result(false, KyrelErrors{KyrelErrorFactory::onlyAvailableForApiV2()});
    auto body = toApiV1(model);
    // Without an id the server would take the body for a new customer.
    if (!body.id) return result(false, KyrelErrors{KyrelErrorFactory::missingProfileId()});
    APIRequest<ApiV1_CustomerDetailModel> request{withLanguage(*server.address, "/api/v1/customer"),
                                                  std::move(body), authorization(tokenKey)};
    SM().requestPost<ApiV1_CustomerResponseModel>(
        std::move(request), [result](ApiV1_CustomerResponseModel) { result(true, std::nullopt); },
        [result](NetworkError e) { result(false, errorList(e)); });
}

void KyrelService_ApiV1::uploadBioLogin(const BioLoginModel& param, const std::string& server,
                                        const std::string& token, BoolResult result) {
    // The same request on both API versions (always "Bearer", never the stored token).
    postBioLogin(param, server, token, std::move(result));
}

// Answers at once on the caller's thread with one error that has no code; nothing is sent.
void KyrelService_ApiV1::uploadVideo(const VideoUploadRequestModel&, BoolResult result) {
    result(false, KyrelErrors{KyrelError(std::nullopt, "uploadVideo is not supported")});
}

// The completion gets (false, none): the refusal reaches the host only through the delegate's
// onError, which refuse sends.
void KyrelService_ApiV1::sendEmailOTP(BoolResult result) {
    refuse("API V1 does not support email OTP", Report::lineFirst);
    result(false, std::nullopt);
}

void KyrelService_ApiV1::submitEmailOTP(const OTPRequestModel&, BoolResult result) {
    refuse("API V1 does not support email OTP", Report::lineFirst);
    result(false, std::nullopt);
}

void KyrelService_ApiV1::sendPhoneOTP(BoolResult result) {
    refuse("API V1 does not support phone OTP", Report::lineFirst);
    result(false, std::nullopt);
}

void KyrelService_ApiV1::submitPhoneOTP(const OTPRequestModel&, BoolResult result) {
    // Same refusal as the other OTP calls, but with the delegate report before the console line.
    refuse("API V1 does not support phone OTP", Report::delegateFirst);
    result(false, std::nullopt);
}

void KyrelService_ApiV1::getQuestions(
    Completion<std::optional<std::vector<QuestionModel>>, std::optional<KyrelErrors>> result) {
    refuse("API V1 does not support questionnaire", Report::delegateFirst);
    // Answers (none, none): no questions and no error in the completion, the error going only to
    // the delegate.
    result(std::nullopt, std::nullopt);
}

void KyrelService_ApiV1::submitAsnwers(const std::vector<QuestionAnswerRequestModel>&, BoolResult result) {
    refuse("API V1 does not support questionnaire", Report::delegateFirst);
    result(false, std::nullopt);
}

// Kyrel::connectWS sets a delegate only on a v2 service, and these handlers only log and change no
// state.
void KyrelService_ApiV1::handleData(const wsStepResponse&) {
    logLine("API V1 dont have websocket connection");
}

void KyrelService_ApiV1::handleData(const wsProfileStatusResponse&) {
    logLine("API V1 dont have websocket connection");
}

void KyrelService_ApiV1::handleData(const wsMRZResponse&) {
    logLine("API V1 dont have websocket connection");
}

}  // namespace kyrel
