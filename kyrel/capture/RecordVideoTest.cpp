/*
 * Records synthetic camera frames with the real encoder, then reads each file back through
 * libavformat to check the codec, track size, display rotation, packet count and whether the movie
 * index comes before the media data. The helpers pace frames one at a time through flush() and
 * wait on stop completions with a bounded latch. The tests cover sizing from the first frame,
 * skipped frames, early and repeated stops, abandoned recordings, and one writer per file across
 * recorders of the same path.
 */
#include "kyrel/capture/RecordVideo.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <condition_variable>
#include <fstream>
#include <opencv2/imgproc.hpp>

#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/capture/testsupport/CardFrames.h"
#include "kyrel/platform/testsupport/TempFolder.h"

namespace kyrel {
namespace {

using platform::PixelBuffer;
using platform::SampleBuffer;
using namespace std::chrono_literals;

// What libavformat reads back from a file.
struct Probe {
    bool opened = false;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0, height = 0;
    double rotation = 0;  // clockwise degrees players turn the picture
    int frames = 0;
    bool indexFirst = false;  // the movie index ("moov") comes before the media data ("mdat")
};

// Fills the probe only when the file opens with exactly one stream; the frame count is the number
// of packets that av_read_frame yields, and a file that fails to open leaves every field at its
// default.
Probe probe(const std::filesystem::path& file) {
    Probe p;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return p;
    if (avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams == 1) {
        p.opened = true;
        const AVStream* stream = format->streams[0];
        p.codec = stream->codecpar->codec_id;
        p.width = stream->codecpar->width;
        p.height = stream->codecpar->height;
        if (const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
            // av_display_rotation_get gives counter-clockwise degrees, so the value is negated to
            // fit the clockwise rotation field; a landscape track shown upright reads 90.
            p.rotation = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
        }
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(format, packet) >= 0) {
            ++p.frames;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&format);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the first occurrence of each four-byte tag in the raw bytes is compared; if either tag
    // is missing, the index does not count as first.
    const auto moov = bytes.find("moov"), mdat = bytes.find("mdat");
    p.indexFirst = moov != std::string::npos && mdat != std::string::npos && moov < mdat;
    return p;
}

// Waits for one callback (bounded, generous for a loaded machine).
class Latch {
  public:
    void open() {
        std::lock_guard lock(mutex_);
        ++count_;
        signal_.notify_all();
    }
    // Returns false if fewer than `count` opens arrive within 60 s, so a callback that never comes
    // fails the test instead of hanging it.
    bool wait(int count = 1) {
        std::unique_lock lock(mutex_);
        return signal_.wait_for(lock, 60s, [&] { return count_ >= count; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable signal_;
    int count_ = 0;
};

class RecordVideoTest : public ::testing::Test {
  protected:
    // The forced HEVC capability is process-wide static state; clearing it keeps one test's value
    // out of the next.
    void TearDown() override { RecordVideo::setHEVCSupportedForTesting(std::nullopt); }

    // Hands the frames in one by one, each written before the next (a real camera would pace them).
    static void record(RecordVideo& recorder, const std::vector<SampleBuffer>& samples) {
        recorder.startSession(samples.front());
        for (std::size_t i = 1; i < samples.size(); ++i) {
            ASSERT_TRUE(recorder.isRecording());
            recorder.startRecording(samples[i]);
            // Waiting on flush() after each frame keeps at most one frame queued, so the
            // two-waiting-frame limit never drops a frame here.
            Latch written;
            recorder.flush([&] { written.open(); });
            ASSERT_TRUE(written.wait());
        }
    }
    static std::optional<bool> stop(RecordVideo& recorder) {
        Latch done;
        std::optional<bool> outcome;
        // The completion runs on the recorder's queue; the latch's mutex orders the write of
        // `outcome` before it is read here, and a timeout returns nullopt.
        recorder.stopRecording([&](bool ok) {
            outcome = ok;
            done.open();
        });
        EXPECT_TRUE(done.wait());
        return outcome;
    }
    static std::vector<SampleBuffer> frames(int count, int width, int height) {
        const cv::Mat scene = testing::renderTable({width, height}, 5);
        std::vector<SampleBuffer> out;
        for (int i = 0; i < count; ++i) {
            cv::Mat moved;
            const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 4.0 * i, 0, 1, 0);
            cv::warpAffine(scene, moved, shift, scene.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
            out.push_back(testing::sampleOf(testing::bufferOf(moved), i));
        }
        return out;
    }

    testing::TempFolder folder;
};

TEST_F(RecordVideoTest, TrackIsSizedFromTheFirstFrameAndReadsBackWhole) {
    struct Case {
        const char* name;
        bool hevc;
        bool rotated;  // what the owner asked for; the first frame decides
        int frameWidth, frameHeight;
        AVCodecID codec;
        int width, height;
        double rotation;
    };
    // In both cases `rotated` is the opposite of the frame's shape: portrait 1080 × 1920 frames
    // give a 720 × 1280 track at 0°, and landscape 1280 × 720 frames give a 1280 × 720 track at
    // 90°.
    const Case cases[] = {
        {"portrait frames, H.264", false, true, 1080, 1920, AV_CODEC_ID_H264, 720, 1280, 0},
        {"landscape frames, HEVC", true, false, 1280, 720, AV_CODEC_ID_HEVC, 1280, 720, 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordVideo::setHEVCSupportedForTesting(c.hevc);
        const auto file = folder / (std::string(c.hevc ? "hevc" : "h264") + ".mp4");
        {
            // Scoped so the recorder's destructor has run before the file is probed.
            RecordVideo recorder(file, c.rotated);
            record(recorder, frames(8, c.frameWidth, c.frameHeight));
            EXPECT_EQ(recorder.width(), c.width);
            EXPECT_EQ(recorder.height(), c.height);
            testing::LogCapture log;
            EXPECT_EQ(stop(recorder), true);
            EXPECT_TRUE(log.contains("Video recording completed. Output URL: " + file.string()));
            EXPECT_FALSE(recorder.isRecording());
        }
        const Probe p = probe(file);
        ASSERT_TRUE(p.opened);
        EXPECT_EQ(p.codec, c.codec);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_NEAR(p.rotation, c.rotation, 0.01);
        EXPECT_EQ(p.frames, 7) << "the first frame only opens the session";
        EXPECT_TRUE(p.indexFirst);
    }
    // Nothing but the finished files is left in the folder.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.path())) ++entries;
    // Exactly the two finished files: neither recording leaves a temporary or partial file.
    EXPECT_EQ(entries, 2);
}

TEST_F(RecordVideoTest, FramesWithoutPixelsOrWithTimeGoingBackAreSkipped) {
    RecordVideo::setHEVCSupportedForTesting(false);
    const auto file = folder / "skips.mp4";
    auto samples = frames(6, 360, 640);
    // Of frames 0–5, frame 0 only opens the session, and frames 2 and 4 are dropped on the
    // encoding queue; the frame without pixels is refused before it is ever queued.
    samples[2].presentationTimeStamp = samples[1].presentationTimeStamp;  // time stands still
    samples[4].presentationTimeStamp = platform::MediaTime(1);            // time goes back
    SampleBuffer noPixels;
    noPixels.presentationTimeStamp = platform::MediaTime(900000);
    samples.push_back(noPixels);
    // A frame whose rows are padded (an odd stride) is written like any other.
    const PixelBuffer plain = *samples[5].imageBuffer;
    // Each row is copied into rows 12 bytes wider than the source's, so the writer has to follow
    // bytesPerRow instead of assuming packed rows.
    const std::size_t stride = plain.bytesPerRow() + 12;
    Bytes padded(stride * plain.height());
    for (int row = 0; row < plain.height(); ++row) {
        std::copy_n(plain.baseAddress() + row * plain.bytesPerRow(), plain.bytesPerRow(), padded.begin() + row * stride);
    }
    samples.push_back(testing::sampleOf(*PixelBuffer::wrap(plain.width(), plain.height(), stride, padded), 30));
    RecordVideo recorder(file, false);
    testing::LogCapture log;
    record(recorder, samples);
    EXPECT_EQ(stop(recorder), true);
    EXPECT_TRUE(log.contains("RecordVideo: a frame whose time does not rise was dropped"));
    EXPECT_EQ(probe(file).frames, 4) << "frames 1, 3, 5 and the padded one";
}

TEST_F(RecordVideoTest, EveryStopReportsOnceAndNoBadFileIsLeft) {
    RecordVideo::setHEVCSupportedForTesting(false);
    const auto file = folder / "stops.mp4";
    {
        SCOPED_TRACE("stop before the start");
        RecordVideo recorder(file, true);
        testing::LogCapture log;
        // With no session the writer never opened, so the stop reports false and nothing is
        // created at the URL.
        EXPECT_EQ(stop(recorder), false);
        EXPECT_TRUE(log.contains("Error: the recording was never started"));
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    {
        SCOPED_TRACE("stopped twice");
        RecordVideo recorder(file, true);
        record(recorder, frames(3, 360, 640));
        Latch done;
        std::vector<bool> outcomes;
        std::mutex m;
        for (int i = 0; i < 2; ++i) {
            // The first stop finishes the file; the second finds the outcome already recorded and
            // reports the same true through its own completion.
            recorder.stopRecording([&](bool ok) {
                std::lock_guard lock(m);
                outcomes.push_back(ok);
                done.open();
            });
        }
        ASSERT_TRUE(done.wait(2));
        Latch drained;
        recorder.flush([&] { drained.open(); });
        ASSERT_TRUE(drained.wait());
        EXPECT_EQ(outcomes, (std::vector<bool>{true, true}));
        EXPECT_EQ(probe(file).frames, 2);
    }
    {
        SCOPED_TRACE("only the first frame: nothing to write");
        RecordVideo recorder(file, true);
        EXPECT_FALSE(std::filesystem::exists(file)) << "the old file is removed when a recorder is made";
        record(recorder, frames(1, 360, 640));
        // The one frame only opened the session, so nothing is written; the stop reports false and
        // no file remains.
        EXPECT_EQ(stop(recorder), false);
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    {
        SCOPED_TRACE("abandoned without a stop");
        {
            RecordVideo recorder(file, true);
            record(recorder, frames(4, 360, 640));
        }
        // Destroying the recorder unstopped runs the abandon on its queue; afterwards the folder
        // must be empty.
        EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "neither the file nor its partial form";
    }
}

TEST_F(RecordVideoTest, OneWriterPerFileAndANewRecorderWaitsForTheFinish) {
    RecordVideo::setHEVCSupportedForTesting(false);
    const auto file = folder / "one.mp4";
    const auto samples = frames(6, 360, 640);

    // A recorder made while another holds the file does not start writing it.
    RecordVideo first(file, true);
    // Made before any session, this recorder holds nothing yet; its start below is refused because
    // `first` then holds the path.
    RecordVideo early(file, true);
    record(first, samples);
    EXPECT_FALSE(RecordVideo::waitForPendingWrites(file, 20ms)) << "the first recorder holds the file";
    early.startSession(samples[0]);
    EXPECT_FALSE(early.isRecording());

    // Stopped, the first one finishes; a recorder made meanwhile waits for that before it
    // removes the old file, and then writes its own.
    Latch finished;
    std::optional<bool> firstOutcome;
    first.stopRecording([&](bool ok) {
        firstOutcome = ok;
        finished.open();
    });
    // The constructor blocks (up to kPendingWait) until `first`'s queue finishes and releases the
    // path, then removes that finished file, so a 0 ms wait already finds the path free.
    RecordVideo second(file, true);
    EXPECT_TRUE(RecordVideo::waitForPendingWrites(file, 0ms)) << "made only once the first let go";
    ASSERT_TRUE(finished.wait());
    EXPECT_EQ(firstOutcome, true);
    EXPECT_FALSE(std::filesystem::exists(file)) << "the finished old file is removed by the new recorder";
    record(second, std::vector<SampleBuffer>(samples.begin(), samples.begin() + 3));
    EXPECT_EQ(stop(second), true);
    EXPECT_EQ(probe(file).frames, 2);
    // An abandoned recording lets go of the file too.
    {
        // `second` let go of the path when its stop ended, so this recorder removes that file and
        // takes the path; destroying it without a stop releases the path again.
        RecordVideo third(file, true);
        record(third, samples);
    }
    EXPECT_TRUE(RecordVideo::waitForPendingWrites(file, 0ms));
}

}  // namespace
}  // namespace kyrel
