#pragma once
// The video-call step: builds the address of the video-call web page for the current customer
// and hands back a browser controller for the host to present. It has no screen of its own.
//
//     auto& call = Kyrel::sharedInstance().videoCall();
//     call.setGeoLocation(true);
//     auto browser = call.start(0);   // throws KyrelError when no address can be built
//     browser->present();             // xdg-open, or the opener the host set
//
// The page address is videoCallBaseURL + "/call/?tk=<token>&rl=<return>&bu=<server>/api/v1
// &ln=<language>&gl=<true|false>", every value percent-encoded (RFC 3986 unreserved set kept),
// so a value holding "&", "?", "#" or spaces stays one value. The page reads the customer
// token from `tk`, so the address is a secret: the step never logs it, the base address must be
// https (http only to a loopback host), and presenting hands the opener a private page that
// forwards to it, never the address itself (see BrowserViewController::present).
//
// Threads: any (the settings are guarded); the host normally calls it on the main thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kyrel/model/KyrelError.h"
#include "kyrel/platform/device/Browser.h"

namespace kyrel {

namespace VideoCallErrorCode {
// No customer token is held: start a session first.
inline constexpr int noCustomerToken = 10610;
// The base address is not https (http only to a loopback host), or the return address is not an
// absolute http(s) address: fix the setting.
inline constexpr int invalidAddress = 10611;
}  // namespace VideoCallErrorCode

class VideoCall {
  public:
    /// Built-in defaults of the two host settings.
    static constexpr const char* kDefaultVideoCallBaseURL = "https://videocall.kyrel.io";
    static constexpr const char* kDefaultReturnURL = "https://www.kyrel.io";

    /// Created on first use, never destroyed; the same instance as Kyrel::videoCall().
    static VideoCall& sharedInstance();

    void setReturnURL(std::string returnURL);
    void setGeoLocation(bool isEnabled);
    /// Base address of the video-call web application (scheme and host, no trailing slash).
    void setVideoCallBaseURL(std::string baseURL);
    std::string returnURL() const;
    bool geoLocation() const;
    std::string videoCallBaseURL() const;

    /// The page address; none when no customer token is held.
    std::optional<std::string> getVideoURL() const;

    /// A new browser controller on the page address; `stepId` is not used. Throws KyrelError
    /// 10610 without a customer token, 10611 when the base address is not https (http only to a
    /// loopback host) or the return address is not an absolute http(s) address. The step keeps
    /// no reference to the controller.
    std::shared_ptr<platform::BrowserViewController> start(std::int64_t stepId) const;

    /// Tests only: settings back to their defaults.
    void resetForTesting();

  private:
    VideoCall() = default;
    mutable std::mutex mutex_;
    std::string returnURL_ = kDefaultReturnURL;
    bool geoLocation_ = false;
    std::string baseURL_ = kDefaultVideoCallBaseURL;
};

}  // namespace kyrel
