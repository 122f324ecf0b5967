/*
 * Serves an OpenCV video capture, a webcam or a video file, as camera devices whose frames come
 * upright and are never turned. openSource opens the source with a named backend and wraps it in a
 * source whose frame thread reads frames, paces a file to its frame rate, stamps times from the
 * start, converts each frame to a PixelBuffer and passes it to the session's sink. This goes on
 * until a stop or until the source runs out.
 */
#include "kyrel/platform/camera/OpenCvCamera.h"

#include <algorithm>
#include <cmath>
#include <opencv2/videoio.hpp>

#include "kyrel/base/Log.h"
#include "kyrel/platform/camera/FrameThread.h"
#include "kyrel/platform/camera/PixelBufferCv.h"

namespace kyrel::platform {

namespace {

// One to three digits, such as "0" or "12", name a webcam index; "1234" or an empty string count
// as paths.
bool isIndex(const std::string& source) {
    return !source.empty() && source.size() < 4 && std::all_of(source.begin(), source.end(), ::isdigit);
}

class OpenCvSource final : public FrameSource {
  public:
    OpenCvSource(cv::VideoCapture capture, bool file, bool loop)
        : capture_(std::move(capture)), file_(file), loop_(loop) {}
    ~OpenCvSource() override { stop(); }

    void start(Sink sink) override {
        thread_.start([this, sink = std::move(sink)](FrameThread& thread) { run(thread, sink); });
    }
    void stop() override { thread_.stop(); }

  private:
    void run(FrameThread& thread, const Sink& sink) {
        double fps = capture_.get(cv::CAP_PROP_FPS);
        // A frame rate that is missing, not finite or outside 1–240 falls back to 30, so a file
        // that reports 0 plays at 30 frames per second.
        if (!std::isfinite(fps) || fps < 1 || fps > 240) fps = 30;
        const auto period = std::chrono::duration<double>(1.0 / fps);
        const auto started = std::chrono::steady_clock::now();
        std::uint64_t index = 0;
        cv::Mat frame;
        while (!thread.stopping()) {
            if (!capture_.read(frame) || frame.empty()) {
                // A rewind happens only after at least one frame was read, so a file that never
                // gives a frame ends instead of rewinding forever. A rewind that fails ends
                // playback too.
                if (file_ && loop_ && index > 0 && capture_.set(cv::CAP_PROP_POS_FRAMES, 0)) continue;
                logLine(file_ ? "OpenCvCamera: the video ended" : "OpenCvCamera: the camera stopped giving frames");
                return;
            }
            MediaTime time;
            if (file_) {
                // A file plays at its own pace: frame n is due n periods after the start.
                const auto due = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * index);
                // False means a stop was asked for, so the loop ends without sending the frame.
                if (!thread.waitUntil(due)) return;
                time = std::chrono::duration_cast<MediaTime>(period * index);
            } else {
                // A live camera is not paced: its time is simply the time elapsed since the start.
                time = std::chrono::duration_cast<MediaTime>(std::chrono::steady_clock::now() - started);
            }
            // Counted before the conversion, so a skipped frame still takes its slot in the file's
            // schedule.
            ++index;
            auto buffer = pixelBufferFromMat(frame);
            if (!buffer) {
                logLine("OpenCvCamera: a frame of an unusable format was skipped");
                continue;
            }
            sink(std::move(*buffer), time, nullptr);
        }
    }

    cv::VideoCapture capture_;
    const bool file_;
    const bool loop_;
    FrameThread thread_;
};

}  // namespace

OpenCvCamera::OpenCvCamera(Settings settings) : settings_(std::move(settings)) {}

void OpenCvCamera::requestAccess(std::function<void(bool)> answer) {
    // Access is always granted, and the answer comes synchronously.
    if (answer) answer(true);
}

std::vector<CaptureDeviceDescription> OpenCvCamera::deviceDescriptions() {
    std::vector<CaptureDeviceDescription> devices;
    for (auto position : {CaptureDevicePosition::back, CaptureDevicePosition::front}) {
        // A pinned position leaves only that one description.
        if (settings_.pinnedPosition && *settings_.pinnedPosition != position) continue;
        CaptureDeviceDescription d;
        d.uniqueID = "opencv:" + settings_.source + (position == CaptureDevicePosition::back ? ":back" : ":front");
        d.localizedName = position == CaptureDevicePosition::back ? "Camera (back)" : "Camera (front)";
        d.position = position;
        d.videoFieldOfView = settings_.videoFieldOfView;
        d.minimumFocusDistance = settings_.minimumFocusDistance;
        d.maxAvailableVideoZoomFactor = settings_.maxAvailableVideoZoomFactor;
        d.hasTorch = false;
        d.autoFocusRangeRestrictionSupported = false;
        // Upright, so the session does not turn these frames for portrait.
        d.frameOrientation = CaptureFrameOrientation::upright;
        devices.push_back(d);
    }
    return devices;
}

std::unique_ptr<FrameSource> OpenCvCamera::openSource(const CaptureDeviceDescription&, std::string& error) {
    cv::VideoCapture capture;
    const bool index = isIndex(settings_.source);
    // `rfind(prefix, 0) == 0` is a prefix test: "/dev/…" paths are devices, anything else is a
    // file.
    const bool device = index || settings_.source.rfind("/dev/", 0) == 0;
    try {
        // The backend is named: OpenCV's probing of every backend (GStreamer among them) prints
        // warnings and is slow. V4L2 for cameras, FFmpeg for files.
        if (index) {
            capture.open(std::stoi(settings_.source), cv::CAP_V4L2);
        } else {
            capture.open(settings_.source, device ? cv::CAP_V4L2 : cv::CAP_FFMPEG);
        }
    } catch (const cv::Exception&) {
        // OpenCV throws for some malformed files; treated like any file that does not open.
    }
    if (!capture.isOpened()) {
        error = index ? "the webcam does not open" : "the video source does not open";
        return nullptr;
    }
    // Looping and file pacing apply only when the source is not a device.
    return std::make_unique<OpenCvSource>(std::move(capture), !device, settings_.loop);
}

}  // namespace kyrel::platform
