#include "kyrel/steps/videocall/VideoCall.h"

#include "kyrel/core/ClientUtility.h"
#include "kyrel/core/CustomerUtility.h"
#include "kyrel/core/Kyrel.h"
#include "kyrel/core/ServiceSupport.h"

namespace kyrel {

VideoCall& Kyrel::videoCall() { return VideoCall::sharedInstance(); }

VideoCall& VideoCall::sharedInstance() {
    static auto* instance = new VideoCall;
    return *instance;
}

void VideoCall::setReturnURL(std::string returnURL) {
    std::lock_guard lock(mutex_);
    returnURL_ = std::move(returnURL);
}

void VideoCall::setGeoLocation(bool isEnabled) {
    std::lock_guard lock(mutex_);
    geoLocation_ = isEnabled;
}

void VideoCall::setVideoCallBaseURL(std::string baseURL) {
    std::lock_guard lock(mutex_);
    baseURL_ = std::move(baseURL);
}

std::string VideoCall::returnURL() const {
    std::lock_guard lock(mutex_);
    return returnURL_;
}

bool VideoCall::geoLocation() const {
    std::lock_guard lock(mutex_);
    return geoLocation_;
}

std::string VideoCall::videoCallBaseURL() const {
    std::lock_guard lock(mutex_);
    return baseURL_;
}

std::optional<std::string> VideoCall::getVideoURL() const {
    auto profile = CustomerUtility::shared().customerInfo();
    if (!profile || !profile->token) return std::nullopt;
    std::string server = ClientUtility::shared().retriveClientInfo().serverURL.value_or("");
    std::string language = ClientUtility::shared().lang();
    std::lock_guard lock(mutex_);
    // Every value is encoded: a return address with its own query, or a token or language with
    // reserved characters, must stay one value of its key instead of adding members.
    return baseURL_ + "/call/?tk=" + percentEncoded(*profile->token) + "&rl=" + percentEncoded(returnURL_) +
           "&bu=" + percentEncoded(server + "/api/v1") + "&ln=" + percentEncoded(language) +
           "&gl=" + (geoLocation_ ? "true" : "false");
}

std::shared_ptr<platform::BrowserViewController> VideoCall::start(std::int64_t /*stepId*/) const {
    auto address = getVideoURL();
    if (!address) throw KyrelError{VideoCallErrorCode::noCustomerToken, "No customer token"};
    // The page address carries the customer token: it goes where a request's token may go.
    if (!isTokenSafeServer(videoCallBaseURL()))
        throw KyrelError{VideoCallErrorCode::invalidAddress, "Video call address must be an https address"};
    // The page sends the user back to the return address, so it must be a web page too (a
    // javascript: or file: address would run or open something else).
    if (!platform::Browser::isWebAddress(returnURL()))
        throw KyrelError{VideoCallErrorCode::invalidAddress, "Video call address must be http or https"};
    auto controller = platform::BrowserViewController::make(std::move(*address));
    if (!controller)
        throw KyrelError{VideoCallErrorCode::invalidAddress, "Video call address must be http or https"};
    return controller;
}

void VideoCall::resetForTesting() {
    std::lock_guard lock(mutex_);
    returnURL_ = kDefaultReturnURL;
    geoLocation_ = false;
    baseURL_ = kDefaultVideoCallBaseURL;
}

}  // namespace kyrel
