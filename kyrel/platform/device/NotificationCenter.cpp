/*
 * Keeps named observers in a mutex-guarded list and calls them when a name is posted. post first
 * drops entries whose owner has expired and copies the matching ones, then, for each copy,
 * rechecks under the lock that it is still registered and pins its owner, and calls the block with
 * the lock released. That recheck is what lets a callback remove itself or later observers within
 * the same post.
 */
#include "kyrel/platform/device/NotificationCenter.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace kyrel::platform {

struct NotificationCenter::State {
    struct Entry {
        ObserverId id;
        std::string name;
        // Separates observers with no owner from those whose owner expired: an empty weak_ptr also
        // reads as expired, so unowned entries must never be checked for expiry.
        bool owned;
        std::weak_ptr<const void> owner;
        // Shared, so copying entries into post's snapshot does not copy the callable.
        std::shared_ptr<Block> block;
    };
    mutable std::mutex mutex;
    std::vector<Entry> entries;
    // Starts at 1, so 0 is never handed out as an id.
    ObserverId nextId = 1;

    bool isRegistered(ObserverId id) const {
        return std::any_of(entries.begin(), entries.end(), [id](const Entry& e) { return e.id == id; });
    }
};

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    static auto* center = new NotificationCenter;
    return *center;
}

NotificationCenter::ObserverId NotificationCenter::addObserver(const std::string& name,
                                                               std::weak_ptr<const void> owner, Block block) {
    std::lock_guard lock(state_->mutex);
    const ObserverId id = state_->nextId++;
    state_->entries.push_back({id, name, true, std::move(owner), std::make_shared<Block>(std::move(block))});
    return id;
}

NotificationCenter::ObserverId NotificationCenter::addObserver(const std::string& name, Block block) {
    std::lock_guard lock(state_->mutex);
    const ObserverId id = state_->nextId++;
    state_->entries.push_back({id, name, false, {}, std::make_shared<Block>(std::move(block))});
    return id;
}

void NotificationCenter::removeObserver(ObserverId id) {
    std::lock_guard lock(state_->mutex);
    auto& e = state_->entries;
    e.erase(std::remove_if(e.begin(), e.end(), [id](const State::Entry& x) { return x.id == id; }), e.end());
}

void NotificationCenter::removeObserver(const std::weak_ptr<const void>& owner) {
    std::lock_guard lock(state_->mutex);
    auto& e = state_->entries;
    e.erase(std::remove_if(e.begin(), e.end(),
                           [&](const State::Entry& x) {
                               // Two weak pointers with neither ordered before the other share one
                               // control block, and that comparison still works after the owner is
                               // destroyed.
                               return x.owned && !x.owner.owner_before(owner) && !owner.owner_before(x.owner);
                           }),
            e.end());
}

void NotificationCenter::post(const std::string& name) {
    std::vector<State::Entry> snapshot;
    {
        std::lock_guard lock(state_->mutex);
        auto& e = state_->entries;
        // Observers whose owner is gone are dropped here, never called.
        e.erase(std::remove_if(e.begin(), e.end(), [](const State::Entry& x) { return x.owned && x.owner.expired(); }),
                e.end());
        for (const auto& entry : e) {
            if (entry.name == name) snapshot.push_back(entry);
        }
    }
    const Notification notification{name};
    for (const auto& entry : snapshot) {
        std::shared_ptr<const void> owner;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->isRegistered(entry.id)) continue;  // removed by an earlier callback
            if (entry.owned) {
                // The locked owner stays alive until this loop step ends, covering the call below.
                owner = entry.owner.lock();
                if (!owner) continue;
            }
        }
        if (*entry.block) (*entry.block)(notification);
    }
}

std::size_t NotificationCenter::observerCount(const std::string& name) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<std::size_t>(std::count_if(state_->entries.begin(), state_->entries.end(), [&](const auto& e) {
        // Counts without pruning: an expired owned entry is left in place but not counted.
        return e.name == name && (!e.owned || !e.owner.expired());
    }));
}

}  // namespace kyrel::platform
