#include "kyrel/platform/vision/FaceLandmarkDetector.h"

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "kyrel/base/Log.h"
#include "kyrel/platform/camera/PixelBufferCv.h"

namespace kyrel::platform {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr const char* kModelPath = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";

// A generic face in millimetre-like units, camera axes (x right, y down, z away from the
// camera), nose tip at the origin: the six dlib points the pose is solved from.
const std::array<int, 6> kPoseLandmarks = {30, 8, 36, 45, 48, 54};
const std::array<cv::Point3d, 6> kPoseModel = {
    cv::Point3d(0, 0, 0),          // nose tip
    cv::Point3d(0, 330, 65),       // chin
    cv::Point3d(-225, -170, 135),  // outer corner of the image-left eye
    cv::Point3d(225, -170, 135),   // outer corner of the image-right eye
    cv::Point3d(-150, 150, 125),   // image-left mouth corner
    cv::Point3d(150, 150, 125),    // image-right mouth corner
};

double stepped(double angle) {
    return std::round(angle / (kPi / 4)) * (kPi / 4) + 0.0;  // + 0.0 turns −0 into 0
}

}  // namespace

std::optional<HeadPose> estimateHeadPose(const std::vector<ImagePoint>& points68, int width, int height) {
    if (points68.size() != 68 || width <= 0 || height <= 0) return std::nullopt;
    std::vector<cv::Point2d> image;
    for (int index : kPoseLandmarks) image.emplace_back(points68[index].x, points68[index].y);
    // Landmarks bunched together (a failed fit) carry no pose.
    if (cv::norm(image[2] - image[3]) < 2 || cv::norm(image[0] - image[1]) < 2) return std::nullopt;
    const double focal = width;
    const cv::Matx33d camera(focal, 0, width / 2.0, 0, focal, height / 2.0, 0, 0, 1);
    cv::Mat rvec, tvec;
    // Start in front of the camera, facing it, so the solver does not land on the mirror pose.
    rvec = cv::Mat::zeros(3, 1, CV_64F);
    tvec = (cv::Mat_<double>(3, 1) << 0, 0, 1000);
    try {
        if (!cv::solvePnP(std::vector<cv::Point3d>(kPoseModel.begin(), kPoseModel.end()), image, camera, cv::noArray(),
                          rvec, tvec, true, cv::SOLVEPNP_ITERATIVE)) {
            return std::nullopt;
        }
    } catch (const cv::Exception&) {
        return std::nullopt;  // degenerate points
    }
    cv::Matx33d r;
    cv::Rodrigues(rvec, r);
    // R = Rz(roll) · Ry(yaw) · Rx(pitch) in camera axes.
    HeadPose pose;
    const double yawCamera = std::asin(std::clamp(-r(2, 0), -1.0, 1.0));
    pose.roll = std::atan2(r(1, 0), r(0, 0));
    pose.pitch = std::atan2(r(2, 1), r(2, 2));
    // A turn about the camera's y axis by +θ moves the nose to the image's left, which is the
    // person's own right in an unmirrored frame: the reported yaw has the opposite sign.
    pose.yaw = -yawCamera;
    if (!std::isfinite(pose.yaw) || !std::isfinite(pose.roll)) return std::nullopt;
    return pose;
}

double eyeAspectRatio(const std::array<ImagePoint, 6>& eye) {
    auto dist = [&](int a, int b) { return std::hypot(eye[a].x - eye[b].x, eye[a].y - eye[b].y); };
    const double width = dist(0, 3);
    if (width <= 0) return 0;
    return (dist(1, 5) + dist(2, 4)) / (2 * width);
}

FaceObservation makeFaceObservation(const std::vector<ImagePoint>& points68, double boxLeft, double boxTop,
                                    double boxWidth, double boxHeight, int width, int height) {
    FaceObservation o;
    o.boundingBox = {boxLeft / width, 1.0 - (boxTop + boxHeight) / height, boxWidth / width, boxHeight / height};
    if (points68.size() != 68 || boxWidth <= 0 || boxHeight <= 0) return o;
    auto inBox = [&](ImagePoint p) {
        return NormalizedPoint{(p.x - boxLeft) / boxWidth, (boxTop + boxHeight - p.y) / boxHeight};
    };
    auto centre = [&](int from) {
        ImagePoint c;
        for (int i = from; i < from + 6; ++i) {
            c.x += points68[i].x / 6;
            c.y += points68[i].y / 6;
        }
        return c;
    };
    o.allPoints.resize(76);
    for (int i = 0; i < 68; ++i) o.allPoints[i] = inBox(points68[i]);
    const std::array<int, 5> covered = {40, 46, 50, 59, 60};
    for (int i = 0; i < 5; ++i) o.allPoints[68 + i] = inBox(points68[covered[i]]);
    o.allPoints[73] = inBox(centre(36));
    o.allPoints[74] = inBox(centre(42));
    o.allPoints[40] = o.allPoints[75] = inBox(points68[0]);
    o.allPoints[50] = o.allPoints[59] = inBox(points68[16]);
    o.allPoints[46] = o.allPoints[60] = inBox(points68[27]);
    if (auto pose = estimateHeadPose(points68, width, height)) {
        o.yaw = stepped(pose->yaw);
        o.roll = stepped(pose->roll);
    }
    return o;
}

// ---- a grey view of a colour frame, for dlib -----------------------------------------------

namespace {

// The shape predictor reads a few hundred pixels near the face at each of its stages, each as
// its grey level: a view that turns just those pixels grey spares it a grey copy of the face's
// part of the frame, which at 4K cost an eighth of a whole detection. One pixel of a four-byte
// frame (red, green and blue at bytes R, G, B), grey by OpenCV's 8-bit weights and rounding, so
// the predictor reads the very bytes cv::cvtColor would give it.
template <int R, int G, int B>
struct GreyOf {
    std::uint8_t bytes[4];
    operator unsigned char() const {
        return static_cast<unsigned char>((bytes[R] * 9798 + bytes[G] * 19235 + bytes[B] * 3735 + (1 << 14)) >> 15);
    }
};

// The whole frame as a dlib image of GreyOf pixels (read only; no copy).
template <class Pixel>
struct GreyView {
    const PixelBuffer* frame;
};
template <class Pixel>
long num_rows(const GreyView<Pixel>& view) {
    return view.frame->height();
}
template <class Pixel>
long num_columns(const GreyView<Pixel>& view) {
    return view.frame->width();
}
template <class Pixel>
long width_step(const GreyView<Pixel>& view) {
    return static_cast<long>(view.frame->bytesPerRow());
}
template <class Pixel>
const void* image_data(const GreyView<Pixel>& view) {
    return view.frame->baseAddress();
}

}  // namespace
}  // namespace kyrel::platform

namespace dlib {
template <int R, int G, int B>
struct pixel_traits<kyrel::platform::GreyOf<R, G, B>> : grayscale_pixel_traits<unsigned char> {};
template <class Pixel>
struct image_traits<kyrel::platform::GreyView<Pixel>> {
    using pixel_type = Pixel;
};
}  // namespace dlib

namespace kyrel::platform {

// ---- dlib ----------------------------------------------------------------------------------

struct DlibFaceLandmarkDetector::Impl {
    std::once_flag loaded;
    std::optional<std::string> loadError;
    dlib::frontal_face_detector detector;
    dlib::shape_predictor predictor;
    // The shape every placement starts from, in the unit square that stands for the face's box
    // ((0, 0) its top-left corner, (1, 1) its bottom-right one); empty when it cannot be read.
    std::vector<ImagePoint> meanShape;
    std::mutex mutex;  // the detector keeps scratch state

    void load() {
        try {
            detector = dlib::get_frontal_face_detector();
            dlib::deserialize(kModelPath) >> predictor;
        } catch (const std::exception&) {
            loadError = "the face landmarks model does not load (install libdlib-data)";
            logLine("FaceLandmarkDetector: " + *loadError);
            return;
        }
        // dlib keeps the mean shape to itself; the model file begins with it (after a version
        // number), so the first few hundred bytes give it without a second copy of the model.
        try {
            std::ifstream in(kModelPath, std::ios::binary);
            int version = 0;
            dlib::matrix<float, 0, 1> shape;
            dlib::deserialize(version, in);
            dlib::deserialize(shape, in);
            if (version == 1 && shape.size() == 2 * 68) {
                for (long i = 0; i < 68; ++i) meanShape.push_back({shape(2 * i), shape(2 * i + 1)});
            }
        } catch (const std::exception&) {
            meanShape.clear();  // the points are then placed once, from the box given
        }
    }
};

std::shared_ptr<DlibFaceLandmarkDetector> DlibFaceLandmarkDetector::shared() {
    static auto* instance = new std::shared_ptr<DlibFaceLandmarkDetector>(new DlibFaceLandmarkDetector());
    return *instance;
}

namespace {
DlibFaceLandmarkDetector::Impl& impl() {
    static auto* instance = new DlibFaceLandmarkDetector::Impl();
    return *instance;
}
}  // namespace

namespace {

// The loaded detector, or the reason it does not load.
DlibFaceLandmarkDetector::Impl* loaded(FaceDetectionOutput& out) {
    DlibFaceLandmarkDetector::Impl& d = impl();
    std::call_once(d.loaded, [&] { d.load(); });
    if (d.loadError) {
        out.error = d.loadError;
        return nullptr;
    }
    return &d;
}

std::vector<ImagePoint> pointsOf(const dlib::full_object_detection& shape, double factor, double dx, double dy) {
    std::vector<ImagePoint> points;
    if (shape.num_parts() != 68) return points;
    for (unsigned i = 0; i < 68; ++i) points.push_back({shape.part(i).x() / factor + dx, shape.part(i).y() / factor + dy});
    return points;
}

// Within this distance of the open-eye threshold, the eye ratio of points placed from a box
// other than dlib's own may fall on the other side of it than dlib's: the box found on the copy
// moved the ratio by up to about 0.05 (closed eyes read 0.140 against dlib's 0.107 at 720 × 1280,
// 0.150 against 0.125 at 540 × 720), and dlib's own reading of one face moves by about 0.02 from
// one frame shape to the next (its box sits on a coarse grid too), so the band takes both.
// Clearly open eyes (0.28 and more, as most are) and clearly closed ones keep their one placement.
constexpr double kUncertainEyeRatio = 0.08;

}  // namespace

// The verdict hangs on the less open eye (both must be open), so that eye alone decides: a
// clearly open one beside it must not spare it the second placement, and a clearly closed one
// settles the verdict whatever the other reads.
bool eyeVerdictUncertain(const std::vector<ImagePoint>& points) {
    auto ratio = [&](int from) {
        std::array<ImagePoint, 6> eye;
        std::copy(points.begin() + from, points.begin() + from + 6, eye.begin());
        return eyeAspectRatio(eye);
    };
    return std::abs(std::min(ratio(36), ratio(42)) - kOpenEyeAspectRatio) < kUncertainEyeRatio;
}

namespace {

struct Box {
    double left, top, width, height;
};

// The square box that maps the mean shape onto `points` best (least squares over one scale and
// a shift: dlib's boxes are upright squares), in the form pointsOnFrame takes. The mean shape's
// unit square spans a box's corner pixels, so the box is one pixel wider than the scale.
Box boxFittedTo(const std::vector<ImagePoint>& points, const std::vector<ImagePoint>& mean) {
    const double n = static_cast<double>(points.size());
    ImagePoint p0, m0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        p0.x += points[i].x / n, p0.y += points[i].y / n;
        m0.x += mean[i].x / n, m0.y += mean[i].y / n;
    }
    double across = 0, spread = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double mx = mean[i].x - m0.x, my = mean[i].y - m0.y;
        across += mx * (points[i].x - p0.x) + my * (points[i].y - p0.y);
        spread += mx * mx + my * my;
    }
    const double scale = across / spread;
    return {p0.x - scale * m0.x, p0.y - scale * m0.y, scale + 1, scale + 1};
}

// dlib's 68 points for the face in the box (pixels of the frame, top-left origin), predicted on
// the frame itself through a grey view of its colour pixels; placed again from the box fitted
// to them when the eyes' verdict could hang on the box they started from. Empty when neither
// the box nor a margin of half its size around it touches the frame. Call with the detector's
// lock held.
std::vector<ImagePoint> pointsOnFrame(DlibFaceLandmarkDetector::Impl& d, const PixelBuffer& frame, double left,
                                      double top, double width, double height) {
    const cv::Rect near = cv::Rect(static_cast<int>(std::floor(left - width / 2)),
                                   static_cast<int>(std::floor(top - height / 2)),
                                   static_cast<int>(std::ceil(2 * width)) + 1, static_cast<int>(std::ceil(2 * height)) + 1) &
                          cv::Rect(0, 0, frame.width(), frame.height());
    if (near.empty() || !frame.valid()) return {};
    auto place = [&](const Box& b) {
        const dlib::rectangle box(std::lround(b.left), std::lround(b.top), std::lround(b.left + b.width) - 1,
                                  std::lround(b.top + b.height) - 1);
        switch (frame.pixelFormat()) {
            case PixelFormat::k32RGBA: return pointsOf(d.predictor(GreyView<GreyOf<0, 1, 2>>{&frame}, box), 1.0, 0, 0);
            case PixelFormat::k32ARGB: return pointsOf(d.predictor(GreyView<GreyOf<1, 2, 3>>{&frame}, box), 1.0, 0, 0);
            default: return pointsOf(d.predictor(GreyView<GreyOf<2, 1, 0>>{&frame}, box), 1.0, 0, 0);
        }
    };
    std::vector<ImagePoint> points = place({left, top, width, height});
    if (points.size() != 68 || d.meanShape.size() != 68 || !eyeVerdictUncertain(points)) return points;
    const Box fitted = boxFittedTo(points, d.meanShape);
    if (!(fitted.width > 1)) return points;  // points bunched into one spot: no face to fit
    return place(fitted);
}

// Faces on a grey image; their landmarks on that image, or on `frame` when the image is a
// shrunk copy of it (boxes scaled up to the frame).
FaceDetectionOutput detectOnGrey(const cv::Mat& grey, const PixelBuffer* frame = nullptr) {
    FaceDetectionOutput out;
    DlibFaceLandmarkDetector::Impl* d = loaded(out);
    if (!d) return out;
    if (grey.empty()) {
        out.error = "the frame has no pixels";
        return out;
    }
    std::lock_guard lock(d->mutex);
    dlib::cv_image<unsigned char> view(grey);
    std::vector<dlib::rectangle> found = d->detector(view);
    double factor = 1.0;
    cv::Mat larger;
    dlib::cv_image<unsigned char> upsampled;
    if (found.empty()) {
        // HOG looks at 80-pixel windows: smaller faces need a larger picture.
        cv::resize(grey, larger, cv::Size(), 2.0, 2.0, cv::INTER_LINEAR);
        upsampled = dlib::cv_image<unsigned char>(larger);
        found = d->detector(upsampled);
        factor = 2.0;
    }
    std::sort(found.begin(), found.end(), [](const dlib::rectangle& a, const dlib::rectangle& b) { return a.area() > b.area(); });
    for (const auto& box : found) {
        double left = box.left() / factor, top = box.top() / factor;
        double width = box.width() / factor, height = box.height() / factor;
        int imageWidth = grey.cols, imageHeight = grey.rows;
        std::vector<ImagePoint> points;
        if (frame) {
            const double sx = static_cast<double>(frame->width()) / grey.cols;
            const double sy = static_cast<double>(frame->height()) / grey.rows;
            left *= sx, width *= sx, top *= sy, height *= sy;
            imageWidth = frame->width(), imageHeight = frame->height();
            points = pointsOnFrame(*d, *frame, left, top, width, height);
        } else {
            points = pointsOf(factor == 1.0 ? d->predictor(view, box) : d->predictor(upsampled, box), factor, 0, 0);
        }
        if (points.empty()) continue;
        out.faces.push_back(makeFaceObservation(points, left, top, width, height, imageWidth, imageHeight));
    }
    return out;
}

}  // namespace

FaceDetectionOutput DlibFaceLandmarkDetector::detect(const PixelBuffer& frame) {
    return detectOnGrey(toGray(frame));
}

FaceDetectionOutput DlibFaceLandmarkDetector::detectScaled(const PixelBuffer& frame, int width, int height) {
    return detectOnGrey(toGraySampled(frame, cv::Size(width, height)), &frame);
}

FaceDetectionOutput DlibFaceLandmarkDetector::landmarksInBox(const PixelBuffer& frame, const NormalizedRect& box) {
    FaceDetectionOutput out;
    DlibFaceLandmarkDetector::Impl* d = loaded(out);
    if (!d) return out;
    if (!frame.valid()) {
        out.error = "the frame has no pixels";
        return out;
    }
    const double left = box.x * frame.width(), width = box.width * frame.width();
    const double top = (1.0 - box.y - box.height) * frame.height(), height = box.height * frame.height();
    if (!(width > 0 && height > 0)) return out;
    std::lock_guard lock(d->mutex);
    std::vector<ImagePoint> points = pointsOnFrame(*d, frame, left, top, width, height);
    if (points.empty()) return out;
    out.faces.push_back(makeFaceObservation(points, left, top, width, height, frame.width(), frame.height()));
    out.faces.back().boundingBox = box;
    return out;
}

FaceDetectionOutput FaceLandmarkDetecting::landmarksInBox(const PixelBuffer& frame, const NormalizedRect&) {
    FaceDetectionOutput out = detect(frame);
    if (out.faces.size() > 1) out.faces.resize(1);
    return out;
}

FaceDetectionOutput FaceLandmarkDetecting::detectScaled(const PixelBuffer& frame, int width, int height) {
    auto copy = PixelBuffer::create(width, height, frame.pixelFormat());
    const cv::Mat from = matView(frame);
    if (!copy || from.empty()) return {{}, "the analysis copy of the frame cannot be made"};
    cv::Mat to(height, width, CV_8UC4, copy->lockForWriting(), copy->bytesPerRow());
    cv::resize(from, to, to.size(), 0, 0, cv::INTER_AREA);
    return detect(*copy);
}

// ---- scripted ------------------------------------------------------------------------------

void ScriptedFaceLandmarkDetector::add(FaceDetectionOutput output) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(output));
}

FaceDetectionOutput ScriptedFaceLandmarkDetector::detect(const PixelBuffer&) {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (next_ >= script_.size()) return {};
    return script_[next_++];
}

int ScriptedFaceLandmarkDetector::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace kyrel::platform
