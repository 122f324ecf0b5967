#pragma once
// Records the frames of a capture screen into one MP4 file (video only).
//
// Use: construct with the file and, with the same first frame, call startSession(); hand every
// later frame to startRecording() while isRecording() is true; call stopRecording() at the end.
// The first frame opens the session at its time and is not itself written.
//
// The track is sized from the first frame: a portrait frame gives a 720 × 1280 track shown as
// stored; a landscape frame a 1280 × 720 track that players turn 90° to show upright. HEVC at
// 100 kbit/s where the platform can encode it (isHEVCSupported()), else H.264 at 400 kbit/s.
//
// Threads: startSession() and startRecording() come from the owner's frame queue and return at
// once; encoding runs on the recorder's own serial queue, holding each frame (shared pixels,
// never reused). A frame arriving while two are still waiting to be encoded is dropped, as is a
// frame without pixels or whose time does not rise. stopRecording() may come from any thread,
// also before the start or twice; its completion runs once per call on the recorder's queue,
// after everything handed in before it, with the outcome. No half-written file is ever left
// at the URL: a failed or abandoned recording (the recorder destroyed unstopped) leaves none;
// the destructor waits for the frames still being encoded, then removes the partial file.
//
// One writer per file: from startSession() until its file is finished or abandoned a recorder
// holds its URL. A new recorder for the same URL first waits (bounded) for the previous one to
// let go before it removes the old file, and does not start while another still holds it, so
// it never deletes or clobbers a file that is being finished. Owners that hand the file on
// (a screen's completion, an upload) wait with waitForPendingWrites().

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "kyrel/platform/camera/PixelBuffer.h"

namespace kyrel {

class RecordVideo {
  public:
    using StopCompletion = std::function<void(bool completed)>;

    /// Prints "settingup", waits (up to kPendingWait) for a recorder still finishing this URL,
    /// removes any file at the URL (a failure, also "no such file", is printed and ignored; a
    /// file still held by another recorder is left alone) and gets the recorder ready. Never
    /// throws. Blocks only while another recorder of the same URL is finishing.
    RecordVideo(std::filesystem::path VideoOutputURL, bool rotated);
    ~RecordVideo();
    RecordVideo(const RecordVideo&) = delete;
    RecordVideo& operator=(const RecordVideo&) = delete;

    /// How long a new recorder waits for the previous writer of its URL.
    static constexpr std::chrono::seconds kPendingWait{10};
    /// Waits until no recorder holds `file` (its recording finished or was abandoned); false
    /// when one still does after `timeout`. Any thread but a recorder's own queue.
    static bool waitForPendingWrites(const std::filesystem::path& file, std::chrono::milliseconds timeout);

    /// True when the platform encodes HEVC (FFmpeg has an encoder), unless a test decided.
    static bool isHEVCSupported();
    /// Tests: force the capability (nullopt: ask FFmpeg again).
    static void setHEVCSupportedForTesting(std::optional<bool> supported);

    /// Opens the session at this frame's time. Nothing starts (logged) when the frame has no
    /// pixels or another recorder still holds the URL.
    void startSession(const platform::SampleBuffer& sampleBuffer);
    void startRecording(const platform::SampleBuffer& sampleBuffer);
    void stopRecording(StopCompletion completion = nullptr);

    /// Runs `done` on the recorder's queue once every frame handed in so far is written or
    /// dropped (for owners, and tests, that must know the file has them).
    void flush(std::function<void()> done);

    bool isRecording() const { return recording_.load(); }
    const std::filesystem::path& fileUrl() const { return fileUrl_; }
    bool rotated() const { return rotated_; }
    /// The track size: 720 × 1280 until the first frame decides (1280 × 720 when `rotated`).
    int width() const { return width_.load(); }
    int height() const { return height_.load(); }

    struct State;

  private:
    const std::filesystem::path fileUrl_;
    const bool rotated_;
    std::atomic<bool> recording_{false};
    std::atomic<int> width_{720};
    std::atomic<int> height_{1280};
    std::shared_ptr<State> state_;
};

}  // namespace kyrel
