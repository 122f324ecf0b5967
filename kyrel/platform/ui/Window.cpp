/*
 * Shows a view tree in an SDL2 desktop window through SDL's software renderer. open() checks the
 * arguments, starts SDL video, creates the window, renderer and a streaming texture sized to the
 * root's pixel size, and keeps everything in Impl. Each runOnce() waits briefly for events, turns
 * mouse and finger events into TouchInput calls and focus or minimise events into
 * NotificationCenter posts, drains the main queue, then redraws. A redraw happens only when the
 * tree's signature changed, an animation runs or the window was marked dirty; the Renderer draws
 * into a RenderSurface that is uploaded to the texture and presented.
 */
#include "kyrel/platform/ui/Window.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "kyrel/platform/device/NotificationCenter.h"
#include "kyrel/platform/dispatch/MainQueue.h"
#include "kyrel/platform/ui/Renderer.h"
#include "kyrel/platform/ui/TouchInput.h"
#include "kyrel/platform/ui/View.h"

namespace kyrel::platform {

namespace {

// The mouse is touch 0 and fingers start at 1000, so the two never share an identifier.
constexpr int kMouseTouch = 0;
constexpr int kFingerTouchBase = 1000;
// Caps each wait, so main-queue work and redraws still run about every 8 ms when no events arrive.
constexpr auto kMaxWait = std::chrono::milliseconds(8);

// The message is `what`, a colon, then SDL's last error text.
json::Error sdlError(const std::string& what) {
    return json::Error{what + ": " + SDL_GetError(), {}};
}

/// A number that changes whenever anything in the tree changes (layers' change counters, views
/// waiting to redraw, running animations).
std::uint64_t treeSignature(const Layer& layer, bool& animating) {
    // Mixes the change counter with a large multiplier plus the sublayer count; children fold in
    // as sum * 31 + child. Unsigned overflow wraps, which is defined, and only changes the number.
    std::uint64_t sum = layer.changeCount() * 1315423911u + layer.sublayers().size();
    // Running animations are asked for only when the layer has animation keys at all.
    if (!layer.animationKeys().empty()) animating = animating || layer.hasRunningAnimations();
    // Adding 7 makes a view waiting to redraw change the signature even when no counter moved.
    if (const View* view = layer.view(); view && view->needsDisplay()) sum += 7;
    for (const auto& sub : layer.sublayers()) sum = sum * 31 + treeSignature(*sub, animating);
    return sum;
}

/// Starts SDL's video once; it stays up for the life of the process (like the other never-destroyed
/// singletons), so the X libraries SDL loads are never unloaded while anything may refer to them.
bool startVideo() {
    static std::mutex mutex;
    static bool started = false;
    std::lock_guard lock(mutex);
    // A failed start leaves `started` false, so the next call tries again; once started it stays
    // so.
    if (!started) started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    return started;
}

}  // namespace

// Holds all window state; the SDL objects are created in open() and freed in reverse order in the
// destructor.
struct Window::Impl {
    Options options;
    std::shared_ptr<View> root;
    std::unique_ptr<TouchInput> touches;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int pixelWidth = 0, pixelHeight = 0;
    std::optional<RenderSurface> surface;
    // Atomic so that stop() can set it from a thread other than the one running the loop.
    std::atomic<bool> stopRequested{false};
    bool closed = false;
    // Set by a left press, so mouse motion is forwarded only while the button is held.
    bool mouseDown = false;
    // Guards against posting the same activity notification twice in a row.
    bool hasFocus = false;
    bool dirty = true;
    std::uint64_t lastSignature = 0;

    ~Impl() {
        if (texture) SDL_DestroyTexture(texture);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
    }

    // Returns an error or nullopt. The new surface and texture are both made before the old ones
    // are replaced, so on failure the window keeps its previous surface, texture and size.
    std::optional<json::Error> fitToRoot() {
        if (!root) return json::Error{"the window has no view", {}};
        auto size = Renderer::pixelSize(*root, options.scale);
        if (!size.ok()) return size.error();
        const auto [w, h] = *size;
        // Same pixel size and a texture already made: nothing to do.
        if (w == pixelWidth && h == pixelHeight && texture) return std::nullopt;
        auto made = RenderSurface::create(w, h);
        if (!made.ok()) return made.error();
        SDL_Texture* fresh = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (!fresh) return sdlError("SDL_CreateTexture");
        // The frame is drawn opaque over the background; copy it as it is, without blending.
        SDL_SetTextureBlendMode(fresh, SDL_BLENDMODE_NONE);
        if (texture) SDL_DestroyTexture(texture);
        texture = fresh;
        surface = std::move(*made);
        pixelWidth = w;
        pixelHeight = h;
        int shownW = 0, shownH = 0;
        SDL_GetWindowSize(window, &shownW, &shownH);
        // The window is resized only when its shown size differs from the new pixel size.
        if (shownW != w || shownH != h) SDL_SetWindowSize(window, w, h);
        // A new surface holds no frame yet, so the next pass must draw.
        dirty = true;
        return std::nullopt;
    }

    // Window pixels to points: at scale 2, pixel (200, 100) becomes point (100, 50).
    Point toPoints(double x, double y) const { return {x / options.scale, y / options.scale}; }

    void handle(const SDL_Event& e) {
        const Uint32 ours = SDL_GetWindowID(window);
        switch (e.type) {
            case SDL_QUIT:
                closed = true;
                break;
            case SDL_WINDOWEVENT:
                // Events for other SDL windows are ignored.
                if (e.window.windowID != ours) break;
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_CLOSE:
                        closed = true;
                        break;
                    case SDL_WINDOWEVENT_FOCUS_LOST:
                        if (!hasFocus) break;
                        hasFocus = false;
                        mouseDown = false;
                        // Cancelling every touch keeps none stuck down while the window has no
                        // focus, and the cleared mouseDown makes a later button-up be ignored.
                        touches->cancelAll();
                        NotificationCenter::defaultCenter().post(NotificationCenter::kWillResignActive);
                        break;
                    case SDL_WINDOWEVENT_FOCUS_GAINED:
                        if (hasFocus) break;
                        hasFocus = true;
                        NotificationCenter::defaultCenter().post(NotificationCenter::kDidBecomeActive);
                        break;
                    case SDL_WINDOWEVENT_MINIMIZED:
                        // Resign-active is posted only if focus was held; enter-background is
                        // posted on every minimise.
                        if (hasFocus) {
                            hasFocus = false;
                            touches->cancelAll();
                            NotificationCenter::defaultCenter().post(NotificationCenter::kWillResignActive);
                        }
                        NotificationCenter::defaultCenter().post(NotificationCenter::kDidEnterBackground);
                        break;
                    default:
                        break;
                }
                // Any event for this window forces the next pass to repaint.
                dirty = true;
                break;
            case SDL_MOUSEBUTTONDOWN:
                // Events SDL synthesises from touches carry SDL_TOUCH_MOUSEID and are skipped, so
                // a finger is never also seen as the mouse.
                if (e.button.windowID != ours || e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT)
                    break;
                mouseDown = true;
                touches->touchDown(kMouseTouch, toPoints(e.button.x, e.button.y));
                break;
            case SDL_MOUSEMOTION:
                if (e.motion.windowID != ours || e.motion.which == SDL_TOUCH_MOUSEID || !mouseDown) break;
                touches->touchMove(kMouseTouch, toPoints(e.motion.x, e.motion.y));
                break;
            case SDL_MOUSEBUTTONUP:
                if (e.button.windowID != ours || e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT ||
                    !mouseDown)
                    break;
                mouseDown = false;
                touches->touchUp(kMouseTouch, toPoints(e.button.x, e.button.y));
                break;
            case SDL_FINGERDOWN:
            case SDL_FINGERMOTION:
            case SDL_FINGERUP: {
                // Finger positions come normalised to the window (0...1).
                const int id = kFingerTouchBase + static_cast<int>(e.tfinger.fingerId & 0xFFFF);
                // Normalised to pixels, then to points: x 0.5 in a 780-pixel window at scale 2
                // gives 390 pixels, so 195 points.
                const Point p = toPoints(e.tfinger.x * pixelWidth, e.tfinger.y * pixelHeight);
                if (e.type == SDL_FINGERDOWN) touches->touchDown(id, p);
                else if (e.type == SDL_FINGERMOTION) touches->touchMove(id, p);
                else touches->touchUp(id, p);
                break;
            }
            default:
                break;
        }
    }

    void redrawIfNeeded() {
        if (!root) return;
        // Layout runs first, so the signature describes the tree as it will be drawn.
        root->layoutIfNeeded();
        bool animating = false;
        const std::uint64_t signature = treeSignature(root->layer(), animating);
        if (!dirty && !animating && signature == lastSignature) return;
        // If fitToRoot or the draw fails, nothing is presented and lastSignature and dirty keep
        // their values, so the next pass tries again.
        if (fitToRoot()) return;
        RenderOptions renderOptions = RenderOptions::atScale(options.scale, options.background);
        if (Renderer::draw(*root, *surface, renderOptions)) return;
        SDL_UpdateTexture(texture, nullptr, surface->data(), surface->stride());
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        bool ignored = false;
        // Without this recount, changes made by the draw itself would look new and cause a second,
        // needless redraw.
        lastSignature = treeSignature(root->layer(), ignored);  // draw() may have laid out or drawn
        dirty = false;
    }
};

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Window::~Window() = default;

json::Result<std::unique_ptr<Window>> Window::open(std::shared_ptr<View> root, const Options& options) {
    if (!root) return json::Error{"a window needs a view", {}};
    // The NaN and infinity test comes first; the scale must also lie in (0, 8].
    if (!std::isfinite(options.scale) || !(options.scale > 0) || options.scale > 8)
        return json::Error{"window scale must be a positive number", {}};
    // The host owns signals; mouse and fingers each deliver their own events, never copies.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // These two hints keep mouse and touch events separate.
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    // Keeps the desktop compositor on for this window.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // The hints are set before video starts, so they apply when it does.
    if (!startVideo()) return sdlError("SDL video could not start");
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->root = std::move(root);
    impl->touches = std::make_unique<TouchInput>(impl->root);
    // Made at its final size: the software renderer sizes its drawing area from the new window.
    auto size = Renderer::pixelSize(*impl->root, options.scale);
    if (!size.ok()) return size.error();
    const auto [width, height] = *size;
    impl->window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                    height, SDL_WINDOW_SHOWN);
    if (!impl->window) {
        return sdlError("SDL_CreateWindow");
    }
    impl->renderer = SDL_CreateRenderer(impl->window, -1, SDL_RENDERER_SOFTWARE);
    if (!impl->renderer) return sdlError("SDL_CreateRenderer");
    // Black is the colour SDL_RenderClear fills with before each frame is copied.
    SDL_SetRenderDrawColor(impl->renderer, 0, 0, 0, 255);
    // On any early return, the Impl destructor frees the window and renderer already made.
    if (auto failed = impl->fitToRoot()) return *failed;
    return std::unique_ptr<Window>(new Window(std::move(impl)));
}

void Window::setRootView(std::shared_ptr<View> root) {
    if (!root) return;
    // Touches on the old tree are cancelled before its TouchInput is replaced, so no view is left
    // with a touch still down. A null root is ignored.
    impl_->touches->cancelAll();
    impl_->root = std::move(root);
    impl_->touches = std::make_unique<TouchInput>(impl_->root);
    // The new tree is drawn on the next pass; fitToRoot resizes the window if its pixel size
    // differs.
    impl_->dirty = true;
}

std::shared_ptr<View> Window::rootView() const {
    return impl_->root;
}

bool Window::runOnce(std::chrono::milliseconds maxWait) {
    // exchange() clears the stop request, so a later run() starts again normally.
    if (impl_->closed || impl_->stopRequested.exchange(false)) return false;
    // A negative wait becomes 0 (just poll) and anything above 8 ms becomes 8 ms.
    const auto wait = std::clamp(maxWait, std::chrono::milliseconds(0), kMaxWait);
    SDL_Event event;
    // Wait for the first event (bounded), then take what else is pending without waiting.
    if (SDL_WaitEventTimeout(&event, static_cast<int>(wait.count()))) {
        // Polling stops as soon as an event closes the window.
        do {
            impl_->handle(event);
        } while (!impl_->closed && SDL_PollEvent(&event));
    }
    // Main-queue work runs on every pass, even when no event came.
    MainQueue::shared().drain();
    // The queued work may itself have closed the window; then no redraw follows.
    if (impl_->closed) return false;
    impl_->redrawIfNeeded();
    return !impl_->closed;
}

void Window::run() {
    while (runOnce(kMaxWait)) {
    }
}

void Window::stop() {
    impl_->stopRequested = true;
}

bool Window::isOpen() const {
    return !impl_->closed;
}

Image Window::lastFrame() const {
    // Empty until fitToRoot has made a surface.
    if (!impl_->surface) return {};
    return impl_->surface->toImage(impl_->options.scale);
}

std::uint64_t Window::x11WindowId() const {
    SDL_SysWMinfo info;
    // SDL requires the version to be filled in before SDL_GetWindowWMInfo.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(impl_->window, &info)) return 0;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11) return static_cast<std::uint64_t>(info.info.x11.window);
#endif
    // 0 when SDL gives no window info, the window is not on X11, or X11 support was not compiled
    // in.
    return 0;
}

TouchInput& Window::touchInput() {
    // setRootView replaces this object, so the reference is valid only until the next setRootView.
    return *impl_->touches;
}

}  // namespace kyrel::platform
