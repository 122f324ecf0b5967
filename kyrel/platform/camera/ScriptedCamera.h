#pragma once
// The test camera: scripted permission, devices and frames.
//
// Frames come from a script (pixel buffers or image files, in order) or a generator, and reach
// the running session either one at a time with deliverNext() (which returns once the consumer
// has had the frame, so tests need no waiting of their own) or on a thread of the camera's own
// at a real frame rate, where a busy consumer makes the session drop frames as a phone does.
//
// Threads: every call from any thread. The permission answer runs on the global queue.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "kyrel/platform/camera/CaptureDevice.h"

namespace kyrel::platform {

class ScriptedCamera final : public CameraBackend {
  public:
    using Generator = std::function<std::optional<PixelBuffer>(std::uint64_t index)>;

    /// Authorised, with a back and a front wide-angle camera.
    ScriptedCamera();

    void setAuthorizationStatus(AuthorizationStatus status);
    /// The user's answer to the next prompts: granted, refused, or never (nullopt).
    void setAccessAnswer(std::optional<bool> granted);
    int accessRequestCount() const;
    void setDevices(std::vector<CaptureDeviceDescription> devices);

    /// Frames are taken in order; once the script is used up the generator (if any) makes them.
    void addFrame(PixelBuffer frame);
    /// A PNG or JPEG file as a frame; false (logged) when it does not decode.
    bool addFrameFromFile(const std::filesystem::path& file);
    void setGenerator(Generator generator);
    /// Time between frames' presentation stamps (and the real-time rate). Default 30 per second.
    void setFramesPerSecond(double fps);

    /// Hands the next frame to the running session and waits (up to `timeout`) until the
    /// consumer returned from it or it was dropped. False when no session streams, no frame is
    /// left, or the wait timed out.
    bool deliverNext(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    /// From now on a running source produces frames by itself at the frame rate (until stopped).
    void setRealTime(bool realTime);

    /// Sessions that opened this camera, and whether one streams now.
    int openCount() const;
    bool isStreaming() const;
    /// Waits (up to `timeout`) until a session streams from this camera; false on timeout.
    bool waitUntilStreaming(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    AuthorizationStatus authorizationStatus() override;
    void requestAccess(std::function<void(bool)> answer) override;
    std::vector<CaptureDeviceDescription> deviceDescriptions() override;
    std::unique_ptr<FrameSource> openSource(const CaptureDeviceDescription& device, std::string& error) override;

  private:
    class Source;
    friend class Source;
    std::optional<PixelBuffer> nextFrame(std::uint64_t& index);

    mutable std::mutex mutex_;
    AuthorizationStatus status_ = AuthorizationStatus::authorized;
    std::optional<bool> answer_ = true;
    int requests_ = 0;
    std::vector<CaptureDeviceDescription> devices_;
    std::deque<PixelBuffer> script_;
    Generator generator_;
    double fps_ = 30;
    bool realTime_ = false;
    int opens_ = 0;
    mutable std::mutex sourceMutex_;  // guards current_; held while deliverNext() uses it
    std::condition_variable streaming_;
    Source* current_ = nullptr;
    std::uint64_t generated_ = 0;
};

}  // namespace kyrel::platform
