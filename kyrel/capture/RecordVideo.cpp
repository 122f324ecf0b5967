#include "kyrel/capture/RecordVideo.h"

#include <condition_variable>
#include <set>
#include <mutex>
#include <system_error>

#include "kyrel/base/Log.h"
#include "kyrel/platform/dispatch/DispatchQueue.h"
#include "kyrel/platform/media/Mp4VideoWriter.h"

namespace kyrel {

namespace {
constexpr int kMaxWaitingFrames = 2;  // real-time input: beyond this a frame is dropped

std::mutex& capabilityMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::optional<bool>& forcedHevc() {
    static auto* value = new std::optional<bool>;
    return *value;
}

// The files some recorder holds (from its session's start until the file is finished or
// abandoned): one writer per file.
struct Holders {
    std::mutex mutex;
    std::condition_variable released;
    std::set<std::filesystem::path> held;
};
Holders& holders() {
    static auto* h = new Holders;
    return *h;
}
std::filesystem::path holderKey(const std::filesystem::path& file) {
    std::error_code ignored;
    auto absolute = std::filesystem::absolute(file, ignored);
    return (absolute.empty() ? file : absolute).lexically_normal();
}
bool tryHold(const std::filesystem::path& key) {
    auto& h = holders();
    std::lock_guard lock(h.mutex);
    return h.held.insert(key).second;
}
void release(const std::filesystem::path& key) {
    auto& h = holders();
    {
        std::lock_guard lock(h.mutex);
        h.held.erase(key);
    }
    h.released.notify_all();
}
}  // namespace

bool RecordVideo::waitForPendingWrites(const std::filesystem::path& file, std::chrono::milliseconds timeout) {
    auto& h = holders();
    const auto key = holderKey(file);
    std::unique_lock lock(h.mutex);
    return h.released.wait_for(lock, timeout, [&] { return h.held.count(key) == 0; });
}

// Everything the encoding queue touches. Blocks hold it, so they may outlive the recorder.
struct RecordVideo::State {
    enum class Phase { ready, writing, finished };

    std::mutex mutex;  // guards the fields below against the owner's threads
    Phase phase = Phase::ready;
    int waiting = 0;  // frames queued for encoding
    platform::MediaTime start{0};

    // Only on the queue:
    std::unique_ptr<platform::Mp4VideoWriter> writer;
    std::optional<platform::MediaTime> lastTime;
    std::optional<bool> outcome;  // set once the recording ended
    std::string openError;        // why the writer did not open
    std::filesystem::path heldKey;  // the URL this recorder holds (empty: none); set before
                                    // the queue sees it, released when the outcome is set

    // On the queue: records the outcome once and lets go of the URL.
    void end(bool ok) {
        if (outcome) return;
        outcome = ok;
        writer.reset();
        if (!heldKey.empty()) release(heldKey);
    }

    platform::DispatchQueue queue{"RecordVideo"};
};

bool RecordVideo::isHEVCSupported() {
    {
        std::lock_guard lock(capabilityMutex());
        if (forcedHevc()) return *forcedHevc();
    }
    return platform::Mp4VideoWriter::encoderAvailable(platform::VideoCodec::hevc);
}

void RecordVideo::setHEVCSupportedForTesting(std::optional<bool> supported) {
    std::lock_guard lock(capabilityMutex());
    forcedHevc() = supported;
}

RecordVideo::RecordVideo(std::filesystem::path VideoOutputURL, bool rotated)
    : fileUrl_(std::move(VideoOutputURL)), rotated_(rotated), state_(std::make_shared<State>()) {
    logLine("settingup");
    if (rotated_) {
        width_ = 1280;
        height_ = 720;
    }
    // The previous recorder of this URL may still be writing its last frames and the movie
    // index: its file is not ours to delete until it lets go.
    if (!waitForPendingWrites(fileUrl_, kPendingWait)) {
        logLine("RecordVideo: the video file is still being written by another recorder; it is left alone");
        return;
    }
    std::error_code error;
    if (!std::filesystem::remove(fileUrl_, error)) {
        logLine(error ? "RecordVideo: the old video file could not be removed: " + error.message()
                      : "RecordVideo: there was no old video file to remove");
    }
}

RecordVideo::~RecordVideo() {
    // An unstopped recording is abandoned: the writer's partial file goes with it. Waiting for
    // that (at most the two frames still being encoded) means no file is left behind once the
    // recorder is gone.
    auto state = state_;
    auto abandon = [state] { state->end(false); };
    if (state->queue.isCurrent()) {
        abandon();
    } else {
        state->queue.sync(abandon);
    }
}

void RecordVideo::startSession(const platform::SampleBuffer& sampleBuffer) {
    if (!sampleBuffer.imageBuffer || !sampleBuffer.imageBuffer->valid()) {
        logLine("RecordVideo: the first frame has no pixels; the recording does not start");
        return;
    }
    const bool portrait = sampleBuffer.imageBuffer->height() >= sampleBuffer.imageBuffer->width();
    {
        std::lock_guard lock(state_->mutex);
        if (state_->phase != State::Phase::ready) return;
        const auto key = holderKey(fileUrl_);
        if (!tryHold(key)) {
            logLine("RecordVideo: another recorder is still writing this file; the recording does not start");
            return;
        }
        state_->heldKey = key;
        state_->phase = State::Phase::writing;
        state_->start = sampleBuffer.presentationTimeStamp;
    }
    // A portrait picture is stored upright; only a landscape one needs the display turn.
    width_ = portrait ? 720 : 1280;
    height_ = portrait ? 1280 : 720;
    recording_ = true;

    platform::Mp4VideoWriterSettings settings;
    settings.file = fileUrl_;
    settings.width = width_;
    settings.height = height_;
    settings.displayRotationDegrees = portrait ? 0 : 90;
    if (isHEVCSupported()) {
        settings.codec = platform::VideoCodec::hevc;
        settings.averageBitRate = 100000;
    } else {
        settings.codec = platform::VideoCodec::h264;
        settings.averageBitRate = 400000;
    }
    auto state = state_;
    state->queue.async([state, settings] {
        if (state->outcome) return;  // stopped before the writer could open
        std::string error;
        state->writer = platform::Mp4VideoWriter::open(settings, error);
        if (!state->writer) {
            state->openError = error;
            logLine("Error: " + error);
        }
    });
}

void RecordVideo::startRecording(const platform::SampleBuffer& sampleBuffer) {
    if (!recording_) return;
    if (!sampleBuffer.imageBuffer || !sampleBuffer.imageBuffer->valid()) return;  // nothing to write
    platform::MediaTime time;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->phase != State::Phase::writing || state_->waiting >= kMaxWaitingFrames) return;
        ++state_->waiting;
        time = sampleBuffer.presentationTimeStamp - state_->start;
    }
    auto state = state_;
    state->queue.async([state, frame = *sampleBuffer.imageBuffer, time] {
        {
            std::lock_guard lock(state->mutex);
            --state->waiting;
        }
        if (!state->writer || state->outcome) return;
        if (time <= platform::MediaTime{0} || (state->lastTime && time <= *state->lastTime)) {
            logLine("RecordVideo: a frame whose time does not rise was dropped");
            return;
        }
        std::string error;
        if (!state->writer->append(frame, time, error)) {
            logLine("RecordVideo: a frame was not written: " + error);
            return;
        }
        state->lastTime = time;
    });
}

void RecordVideo::flush(std::function<void()> done) {
    if (done) state_->queue.async(std::move(done));
}

void RecordVideo::stopRecording(StopCompletion completion) {
    recording_ = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->phase = State::Phase::finished;
    }
    auto state = state_;
    const std::string url = fileUrl_.string();
    state->queue.async([state, url, completion = std::move(completion)] {
        if (!state->outcome) {
            std::string error;
            if (!state->writer) {
                error = state->openError.empty() ? "the recording was never started" : state->openError;
                state->end(false);
            } else {
                state->end(state->writer->finish(error));
            }
            logLine(*state->outcome ? "Video recording completed. Output URL: " + url : "Error: " + error);
        }
        if (completion) completion(*state->outcome);
    });
}

}  // namespace kyrel
