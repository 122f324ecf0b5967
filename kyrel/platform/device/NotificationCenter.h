#pragma once
// Application notifications by name: the window posts the application's activity changes
// (resign active, become active, enter background); a host without the window posts them
// itself. Screens observe them, like a phone's default notification centre.
//
//     auto id = NotificationCenter::defaultCenter().addObserver(
//         NotificationCenter::kWillResignActive, weakScreen, [](const Notification&) { ... });
//
// Guarantees: an observer removed before or during a post is not called from then on
// (removal inside a callback is safe, also of other observers); an observer whose owner is
// gone is never called and is dropped; the owner is kept alive for the length of its call.
//
// Threads: any. Observers run synchronously on the posting thread (the window posts on the
// main thread), outside the centre's lock, in the order they were added.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kyrel::platform {

struct Notification {
    std::string name;
};

class NotificationCenter {
  public:
    using ObserverId = std::uint64_t;
    using Block = std::function<void(const Notification&)>;

    static constexpr const char* kWillResignActive = "UIApplicationWillResignActiveNotification";
    static constexpr const char* kDidBecomeActive = "UIApplicationDidBecomeActiveNotification";
    static constexpr const char* kDidEnterBackground = "UIApplicationDidEnterBackgroundNotification";

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    /// The process-wide centre (created on first use, never destroyed).
    static NotificationCenter& defaultCenter();

    /// Calls `block` for each post of `name` while `owner` lives (and until removed).
    ObserverId addObserver(const std::string& name, std::weak_ptr<const void> owner, Block block);
    /// Calls `block` for each post of `name` until removed.
    ObserverId addObserver(const std::string& name, Block block);
    /// Nothing happens for an unknown or already removed id.
    void removeObserver(ObserverId id);
    /// Removes every observation of `owner` (by identity; also once the owner is gone).
    void removeObserver(const std::weak_ptr<const void>& owner);

    void post(const std::string& name);

    /// Diagnostics and tests: observations still registered for `name`.
    std::size_t observerCount(const std::string& name) const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kyrel::platform
