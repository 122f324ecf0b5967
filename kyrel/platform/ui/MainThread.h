#pragma once
// The rule of the view tree: views, layers, gestures and alerts are changed on the main
// thread only, that is the thread running the main queue (MainQueue::run/runFor/drain) or,
// while no thread runs it, the one thread that first touched the UI (a test or a host that
// builds its screens before it starts the loop). Debug builds check every change and stop the
// process on a breach, naming the call; release builds do not check.

namespace kyrel::platform {

/// True when the calling thread may change the view tree now (see above).
bool isUiThread();

namespace detail {
void reportUiThreadBreach(const char* what);
}  // namespace detail

/// Debug check of the rule above; `what` names the call in the report ("View::setFrame").
inline void checkUiThread([[maybe_unused]] const char* what) {
#ifndef NDEBUG
    if (!isUiThread()) detail::reportUiThreadBreach(what);
#endif
}

}  // namespace kyrel::platform
