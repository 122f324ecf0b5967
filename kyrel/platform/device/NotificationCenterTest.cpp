/*
 * Exercises the notification centre's call order, removal during a post and owner expiry on
 * private centres, then the caches folder's choice between host setting, XDG_CACHE_HOME and HOME,
 * and the validation of the host location.
 */
#include "kyrel/platform/device/NotificationCenter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kyrel/platform/device/CachesDirectory.h"
#include "kyrel/platform/device/Location.h"
#include "kyrel/platform/testsupport/EnvironmentGuard.h"
#include "kyrel/platform/testsupport/TempFolder.h"

namespace kyrel::platform {
namespace {

constexpr const char* kResign = NotificationCenter::kWillResignActive;

TEST(NotificationCenter, ObserversRunInOrderUntilRemoved) {
    NotificationCenter center;
    std::vector<std::string> calls;
    auto a = center.addObserver(kResign, [&](const Notification& n) { calls.push_back("a:" + n.name); });
    center.addObserver(kResign, [&](const Notification&) { calls.push_back("b"); });
    center.addObserver(NotificationCenter::kDidBecomeActive, [&](const Notification&) { calls.push_back("other"); });
    center.post(kResign);
    // The observer of another name stays silent; the two for kResign run in the order added.
    EXPECT_EQ(calls, (std::vector<std::string>{std::string("a:") + kResign, "b"}));
    center.removeObserver(a);
    center.removeObserver(a);  // twice: harmless
    calls.clear();
    center.post(kResign);
    EXPECT_EQ(calls, std::vector<std::string>{"b"});
}

TEST(NotificationCenter, RemovalInsideACallbackIsSafeAndTakesEffectAtOnce) {
    NotificationCenter center;
    std::vector<std::string> calls;
    NotificationCenter::ObserverId second = 0;
    // Both ids are captured by reference, so the callback sees second as assigned after this call
    // returns.
    NotificationCenter::ObserverId first = center.addObserver(kResign, [&](const Notification&) {
        calls.push_back("first");
        center.removeObserver(first);   // itself
        center.removeObserver(second);  // and the one after it, in the same post
    });
    second = center.addObserver(kResign, [&](const Notification&) { calls.push_back("second"); });
    center.post(kResign);
    center.post(kResign);
    // second was in the first post's snapshot but is skipped by the registration recheck; the
    // second post finds no observers.
    EXPECT_EQ(calls, std::vector<std::string>{"first"});
    EXPECT_EQ(center.observerCount(kResign), 0u);
}

TEST(NotificationCenter, AnObserverWhoseOwnerIsGoneIsNeverCalled) {
    NotificationCenter center;
    int calls = 0;
    auto owner = std::make_shared<int>(7);
    center.addObserver(kResign, owner, [&](const Notification&) { ++calls; });
    center.post(kResign);
    EXPECT_EQ(calls, 1);

    // The screen unregisters only in its destructor, when the weak pointer has already expired.
    std::weak_ptr<const void> weak = owner;
    owner.reset();
    // The expired owner makes post drop this entry and skip its call.
    center.post(kResign);
    EXPECT_EQ(calls, 1);
    // By now post has already dropped the entry; removal by an expired pointer must still be
    // harmless.
    center.removeObserver(weak);
    EXPECT_EQ(center.observerCount(kResign), 0u);

    // An owner that goes away during another observer's call is not called either.
    auto doomed = std::make_shared<int>(1);
    center.addObserver(kResign, [&](const Notification&) { doomed.reset(); });
    center.addObserver(kResign, doomed, [&](const Notification&) { ++calls; });
    // The first observer releases doomed before the second is reached; the snapshot holds only a
    // weak pointer, so the second is skipped and calls stays 1.
    center.post(kResign);
    EXPECT_EQ(calls, 1);
}

TEST(CachesDirectory, HostSettingThenXdgThenHomeCreatedPrivate) {
    testing::EnvironmentGuard xdg("XDG_CACHE_HOME"), home("HOME");
    testing::TempFolder temp;
    ::setenv("HOME", (temp.path() / "home").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", "relative/cache", 1);  // not absolute: ignored
    // A relative XDG_CACHE_HOME is ignored, so the path falls back to HOME/.cache/kyrel.
    EXPECT_EQ(CachesDirectory::location(), temp.path() / "home" / ".cache" / "kyrel");
    ::setenv("XDG_CACHE_HOME", (temp.path() / "xdg").c_str(), 1);
    EXPECT_EQ(CachesDirectory::location(), temp.path() / "xdg" / "kyrel");

    auto made = CachesDirectory::ensure();
    ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(made)) << std::get<std::string>(made);
    struct stat st {};
    ASSERT_EQ(::stat(std::get<std::filesystem::path>(made).c_str(), &st), 0);
    // ensure must create the folder with owner-only permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    CachesDirectory::setLocation(temp.path() / "host");
    EXPECT_EQ(CachesDirectory::location(), temp.path() / "host");
    testing::TempFolder::write(temp.path() / "file", {});
    CachesDirectory::setLocation(temp.path() / "file");
    // A regular file at the host location makes ensure report an error text instead of a path.
    EXPECT_TRUE(std::holds_alternative<std::string>(CachesDirectory::ensure()));  // a file, not a folder
    // An empty path clears the host setting, so the environment rules apply again.
    CachesDirectory::setLocation({});

    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("HOME");
    // With no host setting, XDG_CACHE_HOME or HOME there is no location and ensure fails.
    EXPECT_FALSE(CachesDirectory::location());
    EXPECT_TRUE(std::holds_alternative<std::string>(CachesDirectory::ensure()));
}

TEST(Location, HostValueOnlyWhenValid) {
    EXPECT_TRUE(Location::setCurrent(LocationCoordinate{41.0, 29.0}));
    EXPECT_FALSE(Location::setCurrent(LocationCoordinate{std::nan(""), 29.0}));
    // Latitude 91 is out of range, so like NaN it is refused and 41, 29 stays current.
    EXPECT_FALSE(Location::setCurrent(LocationCoordinate{91, 0}));
    EXPECT_EQ(Location::current(), (LocationCoordinate{41.0, 29.0}));
    EXPECT_TRUE(Location::setCurrent(std::nullopt));
    EXPECT_FALSE(Location::current());
}

}  // namespace
}  // namespace kyrel::platform
