/*
 * Holds the loaded tree as a shared pointer to const, swapped under a mutex. Readers copy the
 * pointer and keep their snapshot while setAppConfiguration replaces it.
 */
#include "kyrel/config/AppConfigStore.h"

namespace kyrel {

AppConfigStore& AppConfigStore::shared() {
    // Allocated once on the first call and never deleted, so it stays usable during static
    // destruction.
    static AppConfigStore* store = new AppConfigStore;
    return *store;
}

std::shared_ptr<const AppConfigModel> AppConfigStore::appConfiguration() const {
    std::lock_guard lock(mutex_);
    return config_;
}

void AppConfigStore::setAppConfiguration(AppConfigModel config) {
    // The tree is moved into shared storage before the lock is taken, so the locked section is
    // only a pointer swap.
    auto next = std::make_shared<const AppConfigModel>(std::move(config));
    std::shared_ptr<const AppConfigModel> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(config_, std::move(next));
    }
    // The old tree is released outside the lock (readers may still hold it).
}

std::optional<DocumentVersionMatch> AppConfigStore::findDocumentVersion(std::string_view type) const {
    auto snapshot = appConfiguration();
    if (!snapshot) return std::nullopt;
    // The lookup runs on the snapshot taken above, so a concurrent replacement cannot change its
    // result midway; countAsEmpty passes over documents without versions.
    return kyrel::findDocumentVersion(*snapshot, std::string(type), MissingVersions::countAsEmpty);
}

void AppConfigStore::resetForTesting() {
    std::lock_guard lock(mutex_);
    config_.reset();
}

}  // namespace kyrel
