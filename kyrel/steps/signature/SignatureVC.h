#pragma once
// The signature pad: `SignatureVC`, a screen-sized container that loads the "SignatureVC"
// layout into the host's area and renders itself to an image on confirmation, and `Canvas`,
// the drawing view inside it that turns finger movements into strokes.
//
// Threads: main thread only (touches, drawing and the step's calls). The canvas tells its
// delegate (the screen, held weakly) after every movement; the screen passes that on to the
// host's confirm-button callback.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kyrel/config/AppConfigModel.h"
#include "kyrel/platform/media/Image.h"
#include "kyrel/platform/ui/Line.h"
#include "kyrel/platform/ui/View.h"

namespace kyrel {

class SignatureDelegate {
  public:
    virtual ~SignatureDelegate() = default;
    /// The user has drawn (called after every movement).
    virtual void signatureDone() = 0;
};

class Canvas : public platform::View {
  public:
    explicit Canvas(const platform::Rect& frame = {});

    platform::Color strokeColor = platform::Color::black();
    float strokeWidth = 3;
    std::weak_ptr<SignatureDelegate> delegate;
    /// Strokes since the last clear, oldest first.
    const std::vector<platform::Line>& lines() const { return lines_; }

    /// Removes every stroke and asks for a redraw.
    void clear();

    void touchesBegan(const std::vector<platform::Touch>& touches) override;
    void touchesMoved(const std::vector<platform::Touch>& touches) override;
    void draw(platform::GraphicsContext& context, const platform::Rect& rect) override;

  private:
    std::vector<platform::Line> lines_;
};

class SignatureVC : public platform::View, public SignatureDelegate {
  public:
    explicit SignatureVC(const platform::Rect& frame = {});

    /// The step's capture callback: the step calls it with snapshot() and false.
    std::function<void(const platform::Image&, bool)> completion;
    std::optional<DocumentVersion> documentVersion;
    /// The host's confirm-button callback, told of every drawing movement.
    std::function<void()> confirmCB;
    std::optional<std::int64_t> currentAttempt;
    std::weak_ptr<platform::View> view;
    std::weak_ptr<Canvas> signCanvas;

    /// Keeps the version and attempt, then initialSetup(viewArea). False when the pad cannot be
    /// built (see initialSetup).
    bool bind(const DocumentVersion& version, std::int64_t attempt, const platform::Rect& viewArea);
    /// Loads the "SignatureVC" layout into `viewArea` (screen coordinates). False, with a log
    /// line, when the layout is missing or does not connect the canvas; nothing is added then.
    bool initialSetup(const platform::Rect& viewArea);
    /// The screen rendered at the main screen's scale; unpainted areas stay transparent. An
    /// empty image when it cannot be rendered.
    platform::Image snapshot();

    void signatureDone() override;
};

}  // namespace kyrel
