#pragma once
// A capture session in the phone's model: one camera input, a photo output and a video-data
// output that hands frames to a consumer (the sample-buffer delegate) on a serial queue.
//
// Frames: each output connection turns a sensor's frames as its video orientation says
// (portrait: landscape frames are turned 90° clockwise); a camera whose frames come upright
// (CaptureFrameOrientation::upright: a webcam, a video file) is never turned, whatever the
// orientation asked, and a portrait screen shows its frames aspect-filled. Frames come in the
// output's pixel format (32-bit BGRA unless set otherwise). With alwaysDiscardsLateVideoFrames (the default) a frame
// that arrives while the consumer is still busy waits in a one-slot mailbox and is replaced by
// a newer one: a slow consumer sees the newest frame and nothing queues up.
//
// Threads and lifetimes:
//  - configuration calls (inputs, outputs, settings) from any thread; the session guards itself;
//  - startRunning() blocks until the camera streams (or failed to open: logged, no frames);
//  - stopRunning() blocks until the camera stopped and no delegate call is running; after it
//    returns no delegate is called again. Called from the delegate's own queue it does not wait
//    for the call it is made from, so it cannot deadlock;
//  - the delegate is held weakly: a consumer that goes away simply gets no more frames; the
//    session and its outputs are shared objects, safe to drop on any thread.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/platform/camera/CaptureDevice.h"
#include "kyrel/platform/camera/PixelBuffer.h"
#include "kyrel/platform/dispatch/DispatchQueue.h"

namespace kyrel::platform {

enum class VideoOrientation { portrait = 1, portraitUpsideDown = 2, landscapeRight = 3, landscapeLeft = 4 };

class CaptureSession;
class CaptureVideoDataOutput;

/// The camera side of a session.
class CaptureDeviceInput {
  public:
    /// Nullptr with a reason in `error` when the camera cannot be used.
    static std::shared_ptr<CaptureDeviceInput> make(std::shared_ptr<CaptureDevice> device, std::string* error = nullptr);
    const std::shared_ptr<CaptureDevice>& device() const { return device_; }

    explicit CaptureDeviceInput(std::shared_ptr<CaptureDevice> device) : device_(std::move(device)) {}

  private:
    std::shared_ptr<CaptureDevice> device_;
};

/// The link between the session's camera and one output; exists while both are in a session.
class CaptureConnection {
  public:
    bool isEnabled() const;
    void setEnabled(bool enabled);
    bool isVideoOrientationSupported() const { return true; }
    VideoOrientation videoOrientation() const;
    void setVideoOrientation(VideoOrientation orientation);

  private:
    mutable std::mutex mutex_;
    bool enabled_ = true;
    VideoOrientation orientation_ = VideoOrientation::landscapeRight;  // as the sensor sees it
};

class CaptureOutput {
  public:
    virtual ~CaptureOutput() = default;
    /// The video connection, or nullptr while the output is not in a session with an input.
    std::shared_ptr<CaptureConnection> connectionWithMediaTypeVideo() const;

  private:
    friend class CaptureSession;
    mutable std::mutex linkMutex_;
    std::weak_ptr<CaptureSession> session_;
    std::shared_ptr<CaptureConnection> connection_ = std::make_shared<CaptureConnection>();
};

/// Wired for completeness: pictures are taken from the delivered frames.
class CapturePhotoOutput : public CaptureOutput {};

/// The consumer of a video-data output.
class CaptureVideoDataOutputSampleBufferDelegate {
  public:
    virtual ~CaptureVideoDataOutputSampleBufferDelegate() = default;
    /// One frame, on the delegate queue, in capture order. The sample may be kept (its pixels
    /// are shared and never reused).
    virtual void captureOutput(CaptureVideoDataOutput& output, const SampleBuffer& sampleBuffer) = 0;
};

class CaptureVideoDataOutput : public CaptureOutput, public std::enable_shared_from_this<CaptureVideoDataOutput> {
  public:
    ~CaptureVideoDataOutput() override;
    /// Pixel format of delivered frames: PixelFormat::k32BGRA (default), k32RGBA or k32ARGB.
    void setPixelFormat(std::uint32_t format);
    std::uint32_t pixelFormat() const;
    void setAlwaysDiscardsLateVideoFrames(bool discard);
    bool alwaysDiscardsLateVideoFrames() const;
    /// Installs the consumer (held weakly) and its serial queue (held strongly). A null delegate
    /// stops deliveries.
    void setSampleBufferDelegate(std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate,
                                 std::shared_ptr<DispatchQueue> queue);

    /// Frames dropped as late since the output was made (diagnostics and tests).
    std::uint64_t droppedFrameCount() const;
    /// Most frames ever waiting for the consumer at once (1 when discarding late frames).
    std::size_t maxPendingFrames() const;

    /// Session side: one sensor frame for this output.
    void enqueue(SampleBuffer sample, std::shared_ptr<void> token);
    /// Session side: deliveries end; waits for a running delegate call unless on its queue.
    void halt();
    void resume();

  private:
    struct Pending {
        SampleBuffer sample;
        std::shared_ptr<void> token;
    };
    void drain();

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::uint32_t format_ = PixelFormat::k32BGRA;
    bool discardLate_ = true;
    std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate_;
    std::shared_ptr<DispatchQueue> queue_;
    std::vector<Pending> pending_;
    bool scheduled_ = false;
    bool delivering_ = false;
    bool halted_ = false;
    std::uint64_t dropped_ = 0;
    std::size_t maxPending_ = 0;
};

/// Sees every frame a running session captures, turned portrait when it comes from a sensor,
/// as it comes when it is upright (the preview layer uses it).
class CaptureFrameTap {
  public:
    virtual ~CaptureFrameTap() = default;
    /// On the camera's thread: keep it short.
    virtual void sessionCapturedFrame(const PixelBuffer& frame) = 0;
};

class CaptureSession : public std::enable_shared_from_this<CaptureSession> {
  public:
    static std::shared_ptr<CaptureSession> make();
    ~CaptureSession();

    bool canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const;
    void addInput(std::shared_ptr<CaptureDeviceInput> input);  ///< ignored when canAddInput() is false
    void removeInput(const std::shared_ptr<CaptureDeviceInput>& input);
    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs() const;

    bool canAddOutput(const std::shared_ptr<CaptureOutput>& output) const;
    void addOutput(std::shared_ptr<CaptureOutput> output);  ///< ignored when canAddOutput() is false
    void removeOutput(const std::shared_ptr<CaptureOutput>& output);
    std::vector<std::shared_ptr<CaptureOutput>> outputs() const;

    /// Grouping marks; changes apply at once either way.
    void beginConfiguration() {}
    void commitConfiguration() {}

    void startRunning();
    void stopRunning();
    bool isRunning() const;

    /// Adds a frame tap (held weakly; a tap that went away is dropped).
    void addFrameTap(std::weak_ptr<CaptureFrameTap> tap);

  private:
    CaptureSession() = default;
    void route(PixelBuffer frame, MediaTime time, std::shared_ptr<void> token);
    bool hasConnection() const;  // with mutex_ held

    mutable std::mutex mutex_;
    std::mutex runMutex_;  // start and stop one at a time
    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs_;
    std::vector<std::shared_ptr<CaptureOutput>> outputs_;
    std::unique_ptr<FrameSource> source_;
    std::vector<std::weak_ptr<CaptureFrameTap>> taps_;
    bool running_ = false;
    std::uint64_t nextSequence_ = 0;
};

}  // namespace kyrel::platform
