/*
 * Carries frames from one camera to video data outputs and frame taps. startRunning() opens a
 * frame source from the input device's backend and feeds route(). route() snapshots outputs and
 * taps under the session lock, turns and converts each frame per connection, and hands it to each
 * output's queue. Each output keeps its own pending list and schedules at most one drain task at a
 * time on its dispatch queue, which delivers frames one by one to a weakly held delegate.
 * stopRunning() stops the source before halting the outputs.
 */
#include "kyrel/platform/camera/CaptureSession.h"

#include <algorithm>
#include <opencv2/core.hpp>

#include "kyrel/base/Log.h"
#include "kyrel/platform/camera/PixelBufferCv.h"

namespace kyrel::platform {

namespace {

// The turn (a cv::RotateFlags, or -1 for none) that shows a sensor frame (landscape-right, the
// sensor's natural way up) as the connection asks.
int sensorTurn(bool landscape, VideoOrientation orientation) {
    // Example: a 1920×1080 sensor frame wanted in portrait is turned clockwise to 1080×1920. A
    // frame already taller than wide needs no turn for portrait and a half turn for upside down.
    switch (orientation) {
        case VideoOrientation::portrait: return landscape ? cv::ROTATE_90_CLOCKWISE : -1;
        case VideoOrientation::portraitUpsideDown: return landscape ? cv::ROTATE_90_COUNTERCLOCKWISE : cv::ROTATE_180;
        case VideoOrientation::landscapeRight: return -1;
        case VideoOrientation::landscapeLeft: return cv::ROTATE_180;
    }
    return -1;
}

// A frame as the connection asks, in `format`: a sensor frame turned, an upright one as it
// comes. The result shares the input's pixels when nothing changes.
std::optional<PixelBuffer> orient(const PixelBuffer& frame, CaptureFrameOrientation comes, VideoOrientation orientation,
                                  std::uint32_t format) {
    // A square frame counts as not landscape, so portrait leaves it unturned.
    const int rotate = comes == CaptureFrameOrientation::sensor
                           ? sensorTurn(frame.width() > frame.height(), orientation)
                           : -1;
    if (rotate < 0 && format == frame.pixelFormat()) return frame;
    cv::Mat pixels = matView(frame);
    cv::Mat turned;
    if (rotate >= 0) {
        cv::rotate(pixels, turned, rotate);
    } else {
        turned = pixels;
    }
    auto out = PixelBuffer::create(turned.cols, turned.rows, format);
    if (!out) return std::nullopt;
    // Wraps the new buffer's memory with its own row stride, so the copy or channel mix below
    // writes straight into it. All three accepted formats are four bytes per pixel.
    cv::Mat target(turned.rows, turned.cols, CV_8UC4, out->lockForWriting(), out->bytesPerRow());
    if (format == frame.pixelFormat()) {
        turned.copyTo(target);
        return out;
    }
    // Channel maps from BGRA bytes (the sensor's) to the requested order.
    static const int toRgba[] = {0, 2, 1, 1, 2, 0, 3, 3};
    static const int toArgb[] = {0, 3, 1, 2, 2, 1, 3, 0};
    // Conversion is only from BGRA; any other source format asked for in a different format yields
    // no frame, and route() skips that output.
    if (frame.pixelFormat() != PixelFormat::k32BGRA) return std::nullopt;
    cv::mixChannels(&turned, 1, &target, 1, format == PixelFormat::k32RGBA ? toRgba : toArgb, 4);
    return out;
}

}  // namespace

// ---- input, connection, outputs ----------------------------------------------------------

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::make(std::shared_ptr<CaptureDevice> device,
                                                             std::string* error) {
    if (!device) {
        if (error) *error = "No camera.";
        return nullptr;
    }
    // A description scripted with inputFails makes every input for that device fail.
    if (device->description().inputFails) {
        if (error) *error = "The camera cannot be used.";
        return nullptr;
    }
    return std::make_shared<CaptureDeviceInput>(std::move(device));
}

bool CaptureConnection::isEnabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}
void CaptureConnection::setEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
}
VideoOrientation CaptureConnection::videoOrientation() const {
    std::lock_guard lock(mutex_);
    return orientation_;
}
void CaptureConnection::setVideoOrientation(VideoOrientation orientation) {
    std::lock_guard lock(mutex_);
    orientation_ = orientation;
}

std::shared_ptr<CaptureConnection> CaptureOutput::connectionWithMediaTypeVideo() const {
    std::shared_ptr<CaptureSession> session;
    {
        std::lock_guard lock(linkMutex_);
        session = session_.lock();
    }
    // The connection is offered only while the output belongs to a live session that has an input;
    // otherwise route() gets null and skips the output.
    if (!session || session->inputs().empty()) return nullptr;
    return connection_;
}

CaptureVideoDataOutput::~CaptureVideoDataOutput() = default;

void CaptureVideoDataOutput::setPixelFormat(std::uint32_t format) {
    std::lock_guard lock(mutex_);
    if (format != PixelFormat::k32BGRA && format != PixelFormat::k32RGBA && format != PixelFormat::k32ARGB) {
        logLine("CaptureVideoDataOutput: unsupported pixel format, frames stay BGRA");
        return;
    }
    format_ = format;
}
std::uint32_t CaptureVideoDataOutput::pixelFormat() const {
    std::lock_guard lock(mutex_);
    return format_;
}
void CaptureVideoDataOutput::setAlwaysDiscardsLateVideoFrames(bool discard) {
    std::lock_guard lock(mutex_);
    discardLate_ = discard;
}
bool CaptureVideoDataOutput::alwaysDiscardsLateVideoFrames() const {
    std::lock_guard lock(mutex_);
    return discardLate_;
}
void CaptureVideoDataOutput::setSampleBufferDelegate(std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate,
                                                     std::shared_ptr<DispatchQueue> queue) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
}
std::uint64_t CaptureVideoDataOutput::droppedFrameCount() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}
std::size_t CaptureVideoDataOutput::maxPendingFrames() const {
    std::lock_guard lock(mutex_);
    return maxPending_;
}

void CaptureVideoDataOutput::enqueue(SampleBuffer sample, std::shared_ptr<void> token) {
    std::shared_ptr<DispatchQueue> queue;
    {
        std::lock_guard lock(mutex_);
        if (halted_ || !queue_ || delegate_.expired()) return;  // the token goes with the frame
        // With late frames discarded, at most one frame waits: three queued frames are counted as
        // dropped and replaced by the newest.
        if (discardLate_ && !pending_.empty()) {
            dropped_ += pending_.size();
            pending_.clear();
        }
        pending_.push_back({std::move(sample), std::move(token)});
        maxPending_ = std::max(maxPending_, pending_.size());
        // A drain task is already scheduled and will pick this frame up; scheduled_ keeps each
        // output to one task at a time.
        if (scheduled_) return;
        scheduled_ = true;
        queue = queue_;
    }
    // The task holds a strong reference, so the output outlives its queued drain.
    queue->async([self = shared_from_this()] { self->drain(); });
}

void CaptureVideoDataOutput::drain() {
    for (;;) {
        Pending next;
        std::shared_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate;
        {
            std::lock_guard lock(mutex_);
            // Clearing scheduled_ under the same lock as the empty check means a frame enqueued
            // afterwards schedules a new drain.
            if (halted_ || pending_.empty()) {
                scheduled_ = false;
                pending_.clear();
                return;
            }
            next = std::move(pending_.front());
            pending_.erase(pending_.begin());
            delegate = delegate_.lock();
            if (!delegate) continue;  // consumer gone: the frame is dropped
            // delivering_ tells halt() that a delegate call is under way outside the lock.
            delivering_ = true;
        }
        delegate->captureOutput(*this, next.sample);
        // The delegate reference and the frame with its token are let go before delivering_ is
        // cleared, so a halt() waiting on it returns only after they are released.
        delegate.reset();
        next = {};
        {
            std::lock_guard lock(mutex_);
            delivering_ = false;
        }
        idle_.notify_all();
    }
}

void CaptureVideoDataOutput::halt() {
    std::unique_lock lock(mutex_);
    halted_ = true;
    std::vector<Pending> dropped = std::move(pending_);
    pending_.clear();
    // On the delivery queue itself, the drain that would clear delivering_ cannot finish until
    // this returns, so waiting there would never end.
    if (!(queue_ && queue_->isCurrent())) {
        idle_.wait(lock, [&] { return !delivering_; });
    }
    lock.unlock();
    dropped.clear();  // release the frames' tokens outside the lock
}

void CaptureVideoDataOutput::resume() {
    std::lock_guard lock(mutex_);
    halted_ = false;
}

// ---- session -----------------------------------------------------------------------------

std::shared_ptr<CaptureSession> CaptureSession::make() {
    return std::shared_ptr<CaptureSession>(new CaptureSession());
}

CaptureSession::~CaptureSession() {
    // The last owner may let go inside a frame's routing, on the camera's own thread, where the
    // camera cannot be stopped and waited for: a running camera is stopped from the global
    // queue instead. Its frames find the session gone and go nowhere.
    if (source_) DispatchQueue::global().async([source = std::shared_ptr<FrameSource>(std::move(source_))] { source->stop(); });
    // Halting stops queued drains from delivering further frames to delegates.
    for (auto& output : outputs_) {
        if (auto video = std::dynamic_pointer_cast<CaptureVideoDataOutput>(output)) video->halt();
    }
}

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const {
    std::lock_guard lock(mutex_);
    return input && inputs_.empty();  // one camera per session
}

void CaptureSession::addInput(std::shared_ptr<CaptureDeviceInput> input) {
    std::lock_guard lock(mutex_);
    if (!input || !inputs_.empty()) return;
    inputs_.push_back(std::move(input));
}

void CaptureSession::removeInput(const std::shared_ptr<CaptureDeviceInput>& input) {
    std::lock_guard lock(mutex_);
    // Removing an input does not stop a running source; route() then drops its frames because
    // inputs_ is empty.
    std::erase(inputs_, input);
}

std::vector<std::shared_ptr<CaptureDeviceInput>> CaptureSession::inputs() const {
    std::lock_guard lock(mutex_);
    return inputs_;
}

bool CaptureSession::canAddOutput(const std::shared_ptr<CaptureOutput>& output) const {
    if (!output) return false;
    {
        // The output's link lock and the session lock are taken one after the other, never
        // together.
        std::lock_guard link(output->linkMutex_);
        if (!output->session_.expired()) return false;  // an output belongs to one session
    }
    std::lock_guard lock(mutex_);
    return std::find(outputs_.begin(), outputs_.end(), output) == outputs_.end();
}

void CaptureSession::addOutput(std::shared_ptr<CaptureOutput> output) {
    if (!canAddOutput(output)) return;
    {
        std::lock_guard link(output->linkMutex_);
        // Only a weak link back, so an output does not keep its session alive.
        output->session_ = weak_from_this();
    }
    std::lock_guard lock(mutex_);
    outputs_.push_back(std::move(output));
}

void CaptureSession::removeOutput(const std::shared_ptr<CaptureOutput>& output) {
    if (!output) return;
    bool removed = false;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(outputs_.begin(), outputs_.end(), output);
        if (it != outputs_.end()) {
            outputs_.erase(it);
            removed = true;
        }
    }
    // An output not found in this session keeps its link, which may belong to another session.
    if (!removed) return;
    std::lock_guard link(output->linkMutex_);
    output->session_.reset();
}

std::vector<std::shared_ptr<CaptureOutput>> CaptureSession::outputs() const {
    std::lock_guard lock(mutex_);
    return outputs_;
}

bool CaptureSession::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void CaptureSession::startRunning() {
    // runMutex_ orders start and stop, while mutex_ stays free during openSource() and start(), so
    // routing and queries do not wait on the camera.
    std::lock_guard run(runMutex_);
    std::shared_ptr<CaptureDeviceInput> input;
    {
        std::lock_guard lock(mutex_);
        if (running_) return;
        // running_ is set even when there is no input or the source fails to open; isRunning()
        // then reports true with no frames coming.
        running_ = true;
        // Sequence numbers start again at 0 on each run.
        nextSequence_ = 0;
        if (!inputs_.empty()) input = inputs_.front();
        for (auto& output : outputs_) {
            if (auto video = std::dynamic_pointer_cast<CaptureVideoDataOutput>(output)) video->resume();
        }
    }
    if (!input) return;  // runs without a camera: no frames
    const auto& device = input->device();
    std::string error;
    auto source = device->backend()->openSource(device->description(), error);
    if (!source) {
        logLine("CaptureSession: the camera could not be started: " + error);
        return;
    }
    // The sink holds the session weakly, so a running source does not keep it alive; frames
    // arriving after it is gone are dropped with their tokens.
    source->start([weak = weak_from_this()](PixelBuffer frame, MediaTime time, std::shared_ptr<void> token) {
        if (auto self = weak.lock()) self->route(std::move(frame), time, std::move(token));
    });
    std::lock_guard lock(mutex_);
    source_ = std::move(source);
}

void CaptureSession::stopRunning() {
    std::lock_guard run(runMutex_);
    std::unique_ptr<FrameSource> source;
    std::vector<std::shared_ptr<CaptureOutput>> outputs;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        // The source is taken out under the lock but stopped outside it, because stop() waits for
        // the sink, whose route() needs mutex_.
        source = std::move(source_);
        outputs = outputs_;
    }
    if (source) source->stop();  // no frame is routed after this
    for (auto& output : outputs) {
        if (auto video = std::dynamic_pointer_cast<CaptureVideoDataOutput>(output)) video->halt();
    }
}

void CaptureSession::addFrameTap(std::weak_ptr<CaptureFrameTap> tap) {
    std::lock_guard lock(mutex_);
    taps_.push_back(std::move(tap));
}

void CaptureSession::route(PixelBuffer frame, MediaTime time, std::shared_ptr<void> token) {
    std::vector<std::shared_ptr<CaptureVideoDataOutput>> targets;
    std::vector<std::shared_ptr<CaptureFrameTap>> taps;
    std::uint64_t sequence = 0;
    CaptureFrameOrientation comes = CaptureFrameOrientation::sensor;
    {
        std::lock_guard lock(mutex_);
        // A stopped session, or one with no input, lets the frame and its token go here.
        if (!running_ || inputs_.empty()) return;
        // Every routed frame takes a number even when no output is enabled, so consumers may see
        // gaps.
        sequence = nextSequence_++;
        comes = inputs_.front()->device()->description().frameOrientation;
        for (auto& output : outputs_) {
            if (auto video = std::dynamic_pointer_cast<CaptureVideoDataOutput>(output)) targets.push_back(video);
        }
        // Taps whose owners are gone are pruned here.
        std::erase_if(taps_, [](const auto& t) { return t.expired(); });
        for (auto& t : taps_) {
            if (auto tap = t.lock()) taps.push_back(std::move(tap));
        }
    }
    if (!taps.empty()) {
        // Taps always get an upright portrait BGRA frame, whatever the outputs' connections ask.
        if (auto shown = orient(frame, comes, VideoOrientation::portrait, PixelFormat::k32BGRA)) {
            for (auto& tap : taps) tap->sessionCapturedFrame(*shown);
        }
    }
    for (auto& output : targets) {
        auto connection = output->connectionWithMediaTypeVideo();
        if (!connection || !connection->isEnabled()) continue;
        SampleBuffer sample;
        // Each output gets its own turn and format; outputs that need no change share the camera's
        // pixels.
        sample.imageBuffer = orient(frame, comes, connection->videoOrientation(), output->pixelFormat());
        if (!sample.imageBuffer) continue;
        sample.presentationTimeStamp = time;
        sample.sequenceNumber = sequence;
        // Each output gets a copy of the token, so it stays held until each output has delivered
        // or dropped its frame.
        output->enqueue(std::move(sample), token);
    }
}

}  // namespace kyrel::platform
