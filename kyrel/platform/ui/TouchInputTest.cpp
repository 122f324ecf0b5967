/*
 * Drives small view trees through TouchInput and checks what buttons, a recording canvas, pan and
 * tap recognisers and an alert receive. The button table builds a fresh ButtonScreen and
 * TouchInput per case, so press counts never carry over. The other tests build their own roots.
 * They check locations converted into the receiving view's coordinates, and that a recognising pan
 * cuts the view off.
 */
#include "kyrel/platform/ui/TouchInput.h"

#include <gtest/gtest.h>

#include "kyrel/platform/testsupport/Artifacts.h"
#include "kyrel/platform/testsupport/FontconfigLeaks.h"
#include "kyrel/platform/ui/AlertController.h"
#include "kyrel/platform/ui/Button.h"
#include "kyrel/platform/ui/GestureRecognizer.h"
#include "kyrel/platform/ui/Label.h"
#include "kyrel/platform/ui/Renderer.h"
#include "kyrel/platform/ui/View.h"

namespace kyrel::platform {
namespace {

/// A drawing surface that records what reaches it, like the signature canvas.
class RecordingCanvas : public View {
  public:
    using View::View;
    // Each entry is a phase and the touch's location in this canvas's own coordinates.
    std::vector<std::pair<TouchPhase, Point>> events;
    void touchesBegan(const std::vector<Touch>& t) override { record(TouchPhase::began, t); }
    void touchesMoved(const std::vector<Touch>& t) override { record(TouchPhase::moved, t); }
    void touchesEnded(const std::vector<Touch>& t) override { record(TouchPhase::ended, t); }
    void touchesCancelled(const std::vector<Touch>& t) override { record(TouchPhase::cancelled, t); }

  private:
    // Only the first touch is recorded; TouchInput always sends one touch per call.
    void record(TouchPhase phase, const std::vector<Touch>& t) { events.emplace_back(phase, t.front().location(*this)); }
};

// The button's frame in root coordinates is (145, 620, 100, 60): the container's origin (100, 600)
// plus the button's (45, 20).
struct ButtonScreen {
    std::shared_ptr<View> root = std::make_shared<View>(Rect{0, 0, 390, 844});
    std::shared_ptr<View> container = std::make_shared<View>(Rect{100, 600, 190, 100});
    std::shared_ptr<Button> button = std::make_shared<Button>(Rect{45, 20, 100, 60});
    int presses = 0;
    ButtonScreen() {
        root->addSubview(container);
        container->addSubview(button);
        // The action captures `this`, so the screen must stay where it was constructed while the
        // button can fire.
        button->addAction([this](Button&) { ++presses; });
    }
};

TEST(TouchInput, ButtonTable) {
    struct Case {
        const char* name;
        std::function<void(ButtonScreen&)> change;
        std::function<void(TouchInput&)> touch;
        int presses;
    };
    // The button's centre in root coordinates: 145 + 100/2 = 195 and 620 + 60/2 = 650.
    const Point centre{195, 650};
    // The covering view spans y 500 to 800 over the button and is added last, so hit testing
    // reaches it first. The label case expects the tap to reach the button anyway. The drag case
    // goes down on the button and lifts at (10,10), outside it.
    const Case cases[] = {
        {"a visible button runs its action once per tap", [](ButtonScreen&) {},
         [&](TouchInput& in) { in.tap(centre); }, 1},
        {"two taps, two presses", [](ButtonScreen&) {},
         [&](TouchInput& in) {
             in.tap(centre);
             in.tap(centre);
         },
         2},
        {"hidden button: nothing", [](ButtonScreen& s) { s.button->setHidden(true); },
         [&](TouchInput& in) { in.tap(centre); }, 0},
        {"hidden container: nothing", [](ButtonScreen& s) { s.container->setHidden(true); },
         [&](TouchInput& in) { in.tap(centre); }, 0},
        {"covered by another view: nothing",
         [](ButtonScreen& s) { s.root->addSubview(std::make_shared<View>(Rect{0, 500, 390, 300})); },
         [&](TouchInput& in) { in.tap(centre); }, 0},
        {"covered by a label: the tap passes through",
         [](ButtonScreen& s) { s.root->addSubview(std::make_shared<Label>(Rect{0, 500, 390, 300})); },
         [&](TouchInput& in) { in.tap(centre); }, 1},
        {"disabled: nothing", [](ButtonScreen& s) { s.button->setEnabled(false); },
         [&](TouchInput& in) { in.tap(centre); }, 0},
        {"lifted outside: nothing", [](ButtonScreen&) {},
         [&](TouchInput& in) { in.drag(centre, {10, 10}); }, 0},
        {"cancelled touch: nothing", [](ButtonScreen&) {},
         [&](TouchInput& in) {
             // Identifier 3 is not touch 0: any identifier works, and a cancel without a lift
             // gives no press.
             in.touchDown(3, centre);
             in.touchCancel(3);
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ButtonScreen screen;
        c.change(screen);
        TouchInput input(screen.root);
        // Hit testing happens at touchDown, after `change` has altered the tree.
        c.touch(input);
        EXPECT_EQ(screen.presses, c.presses);
    }
}

TEST(TouchInput, PanReportsBeganChangedEndedInViewPoints) {
    auto root = std::make_shared<View>(Rect{0, 0, 390, 844});
    auto imageArea = std::make_shared<View>(Rect{10, 100, 370, 400});
    root->addSubview(imageArea);
    std::vector<std::pair<GestureState, Point>> seen;
    auto pan = std::make_shared<PanGestureRecognizer>([&](GestureRecognizer& g) {
        seen.emplace_back(g.state(), g.location(imageArea.get()));
    });
    // Limits the pan to one touch at a time.
    pan->setMaximumNumberOfTouches(1);
    imageArea->addGestureRecognizer(pan);

    TouchInput input(root);
    input.drag({50, 150}, {90, 250}, 2);
    ASSERT_EQ(seen.size(), 4u);
    // The locations are root points minus imageArea's origin (10,100). The down point (50,150)
    // becomes (40,50). The two moves (70,200) and (90,250) become (60,100) and (80,150). The
    // translation (40,100) is the end minus the start.
    EXPECT_EQ(seen[0], (std::pair{GestureState::began, Point{40, 50}}));  // where it went down
    EXPECT_EQ(seen[1], (std::pair{GestureState::changed, Point{60, 100}}));
    EXPECT_EQ(seen[2], (std::pair{GestureState::changed, Point{80, 150}}));
    EXPECT_EQ(seen[3], (std::pair{GestureState::ended, Point{80, 150}}));
    EXPECT_EQ(pan->translation(imageArea.get()), (Point{40, 100}));

    // A second finger beyond the maximum is ignored; a touch that never moves makes no pan.
    seen.clear();
    // Touch 0 was lifted when the drag ended, so touch 1 is the only touch down. It never moves,
    // so the pan stays possible and its action never runs.
    input.touchDown(1, {50, 150});
    input.touchUp(1, {50, 150});
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(pan->state(), GestureState::possible);
}

TEST(TouchInput, TouchesReachACanvasAndAPanCancelsThem) {
    auto root = std::make_shared<View>(Rect{0, 0, 390, 844});
    auto canvas = std::make_shared<RecordingCanvas>(Rect{20, 300, 350, 200});
    root->addSubview(canvas);
    TouchInput input(root);
    // With canvas origin (20,300), the points (30,310), (40,320) and (50,330) become (10,10),
    // (20,20) and (30,30). The unchecked events[2] is the second move.
    input.drag({30, 310}, {50, 330}, 2);
    ASSERT_EQ(canvas->events.size(), 4u);
    EXPECT_EQ(canvas->events[0], (std::pair{TouchPhase::began, Point{10, 10}}));
    EXPECT_EQ(canvas->events[1], (std::pair{TouchPhase::moved, Point{20, 20}}));
    EXPECT_EQ(canvas->events[3], (std::pair{TouchPhase::ended, Point{30, 30}}));

    // A pan on an ancestor takes the touch over at its first movement.
    canvas->events.clear();
    int pans = 0;
    // Added to root, an ancestor of the canvas. touchDown gathers recognisers from the hit view
    // upward, so the pan sees every touch that lands on the canvas.
    root->addGestureRecognizer(std::make_shared<PanGestureRecognizer>([&](GestureRecognizer&) { ++pans; }));
    input.drag({30, 310}, {50, 330}, 2);
    ASSERT_EQ(canvas->events.size(), 2u);
    EXPECT_EQ(canvas->events[0].first, TouchPhase::began);
    EXPECT_EQ(canvas->events[1].first, TouchPhase::cancelled);
    // The same two-step drag gives four pan callbacks, as in the previous test.
    EXPECT_EQ(pans, 4);
}

TEST(TouchInput, TapRecognizerFiresOnLiftWithinReach) {
    auto root = std::make_shared<View>(Rect{0, 0, 100, 100});
    int taps = 0;
    root->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer& g) {
        EXPECT_EQ(g.state(), GestureState::ended);
        ++taps;
    }));
    TouchInput input(root);
    input.tap({50, 50});
    // The default of 4 steps moves the touch from (10,10) to (60,60), a diagonal of about 71
    // points. The third call shows the recogniser taps again after this failed drag.
    input.drag({10, 10}, {60, 60});  // too far for a tap
    input.tap({20, 20});
    EXPECT_EQ(taps, 2);
}

TEST(TouchInput, AlertActionRunsOncePerPressAndNeverAfterDismissal) {
    testing::suppressFontconfigLeaks();
    auto root = std::make_shared<View>(Rect{0, 0, 390, 844});
    auto screen = std::make_shared<View>(Rect{0, 0, 390, 844});
    root->addSubview(screen);
    int retries = 0, cancels = 0;
    auto alert = AlertController::make("Error", "Try again");
    alert->addAction({"Cancel", AlertActionStyle::cancel, [&](const AlertAction&) { ++cancels; }});
    alert->addAction({"Try again", AlertActionStyle::defaultStyle, [&](const AlertAction&) { ++retries; }});
    alert->present(*screen);
    ASSERT_EQ(AlertController::presentedAlerts().size(), 1u);
    // The overlay goes on the root, not on the screen it was presented from, so it covers the
    // whole tree.
    EXPECT_EQ(alert->overlay()->superview(), root.get());  // laid over the whole tree
    screen->setBackgroundColor(Color{0.2, 0.4, 0.6, 1});
    // Renders at 2× and saves a PNG if one was produced; the image content is not checked.
    auto shown = Renderer::render(*root, RenderOptions::atScale(2));
    ASSERT_TRUE(shown.ok());
    if (auto png = shown->pngData()) testing::saveArtifact("alert.png", *png);

    // Pressed by a tap on its button, through the screen's touches.
    auto button = alert->overlay()->viewWithIdentifier("alert.action.1");
    ASSERT_TRUE(button);
    // Passing nullptr converts into root coordinates, which is what TouchInput expects.
    const Point centre = button->convert(button->bounds().center(), nullptr);
    TouchInput input(root);
    input.tap(centre);
    EXPECT_EQ(retries, 1);
    EXPECT_FALSE(alert->isPresented());
    EXPECT_TRUE(AlertController::presentedAlerts().empty());
    // A second tap at the same point after dismissal must not run the action again, and pressing
    // by index fails.
    input.tap(centre);
    EXPECT_FALSE(alert->press(0));
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(cancels, 0);

    // Presented again with no window anywhere: recorded, pressed by name.
    alert->present(*screen);
    ASSERT_EQ(AlertController::presentedAlerts().size(), 1u);
    // With no window showing the alert, it is still listed among presented alerts and can be
    // pressed by its title.
    EXPECT_TRUE(AlertController::presentedAlerts().front()->press("Cancel"));
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(Renderer::render(*root, RenderOptions::atScale(1)).ok());
}

}  // namespace
}  // namespace kyrel::platform
