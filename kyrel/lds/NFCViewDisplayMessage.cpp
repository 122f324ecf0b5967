/*
 * Builds the sheet messages of NFCViewDisplayMessage and turns them into text. Each factory sets
 * only the fields its kind uses. description picks a progress bar, a fixed prompt, or a configured
 * text chosen through a pointer to a GeneralConfig field. The bar's glyphs come from one
 * process-wide provider guarded by a mutex, which setProgressIconProvider can replace at any time.
 */
#include "kyrel/lds/NFCViewDisplayMessage.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "kyrel/config/AppConfigStore.h"

namespace kyrel::nfc {

namespace {

// Allocated once and never deleted, so the mutex is never destroyed and stays usable by calls made
// during program exit.
std::mutex& iconMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
// Kept the same way as the mutex. An empty function means the built-in glyphs.
NFCViewDisplayMessage::ProgressIconProvider& iconProvider() {
    static auto* provider = new NFCViewDisplayMessage::ProgressIconProvider;
    return *provider;
}

// The provider is copied under the lock and called after the lock is released. A provider that
// itself calls setProgressIconProvider therefore cannot deadlock, and a slow one does not block
// other threads.
std::pair<std::string, std::string> progressIcons() {
    NFCViewDisplayMessage::ProgressIconProvider provider;
    {
        std::lock_guard lock(iconMutex());
        provider = iconProvider();
    }
    if (provider) return provider();
    return {"🟢", "⚪️"};
}

// The configured text of a general-section field, or the built-in text when
// no configuration is loaded, it has no general section or the field is absent.
std::string configured(std::optional<std::string> GeneralConfig::*field, const char* builtIn) {
    const auto config = AppConfigStore::shared().appConfiguration();
    if (config && config->generalconfigs) {
        // field is a pointer to a member, so this one helper serves every optional text of the
        // general section.
        const auto& value = (*config->generalconfigs).*field;
        if (value) return *value;
    }
    return builtIn;
}

}  // namespace

NFCViewDisplayMessage NFCViewDisplayMessage::authenticatingWithPassport(int progress) {
    NFCViewDisplayMessage message(Kind::authenticatingWithPassport);
    message.progress_ = progress;
    return message;
}

NFCViewDisplayMessage NFCViewDisplayMessage::readingDataGroupProgress(DataGroupId group, int progress) {
    NFCViewDisplayMessage message(Kind::readingDataGroupProgress);
    message.group_ = group;
    message.progress_ = progress;
    return message;
}

NFCViewDisplayMessage NFCViewDisplayMessage::error(ChipReaderError error) {
    NFCViewDisplayMessage message(Kind::error);
    message.error_ = std::move(error);
    return message;
}

NFCViewDisplayMessage NFCViewDisplayMessage::requestPresentPassport() {
    return NFCViewDisplayMessage(Kind::requestPresentPassport);
}
NFCViewDisplayMessage NFCViewDisplayMessage::activeAuthentication() {
    return NFCViewDisplayMessage(Kind::activeAuthentication);
}
NFCViewDisplayMessage NFCViewDisplayMessage::successfulRead() {
    return NFCViewDisplayMessage(Kind::successfulRead);
}

void NFCViewDisplayMessage::setProgressIconProvider(ProgressIconProvider provider) {
    std::lock_guard lock(iconMutex());
    iconProvider() = std::move(provider);
}

std::string NFCViewDisplayMessage::handleProgress(int percentualProgress) {
    // Uses integer division: 59 gives 2 filled cells ("🟢 🟢 ⚪️ ⚪️ ⚪️ "). -30 gives -1 and 150 gives
    // 7, which are clamped to 0 and 5.
    const int filled = std::clamp(percentualProgress / 20, 0, 5);
    const auto [read, blank] = progressIcons();
    std::string bar;
    // Every cell, the last one too, gets a trailing space.
    for (int cell = 0; cell < 5; ++cell) bar += (cell < filled ? read : blank) + " ";
    return bar;
}

std::string NFCViewDisplayMessage::description() const {
    using C = ChipReaderError::Case;
    switch (kind_) {
        case Kind::requestPresentPassport:
            return "Hold your iPhone near an NFC enabled passport.";
        case Kind::authenticatingWithPassport:
        case Kind::readingDataGroupProgress:
            // Both kinds show only the bar; the group carried by readingDataGroupProgress is not
            // part of the text.
            return handleProgress(progress_);
        case Kind::activeAuthentication:
            return {};
        case Kind::successfulRead:
            return configured(&GeneralConfig::nfcReadsuccessfullyDescription, "Başarılı şekilde okundu");
        case Kind::error:
            // Only the error kind leaves the first switch; every other kind has already returned.
            // A message without a stored error maps to UnexpectedError and so to the generic text.
            break;
    }
    // Chosen by the error's case, never by its (translatable) text.
    switch (error_ ? error_->errorCase() : C::UnexpectedError) {
        case C::ResponseError:
            return configured(&GeneralConfig::nfcResponseError, "Hata oluştu");
        case C::TagNotValid:
            return configured(&GeneralConfig::nfcTagNotValid, "Geçersiz kart");
        case C::ConnectionError:
            return configured(&GeneralConfig::nfcConnectionError, "Bağlantı hatası");
        case C::InvalidMRZKey:
            return configured(&GeneralConfig::mrzKeyNotValidText, "Mrz değeri hatalı");
        case C::MoreThanOneTagFound:
            return configured(&GeneralConfig::nfcMoreThanOneTagFound, "Birden fazla kart okutulamaz");
        // Any other case, UnexpectedError included, gets the generic text.
        default:
            return configured(&GeneralConfig::nfcSomethingGoesWrongText, "Birşeyler ters gitti");
    }
}

}  // namespace kyrel::nfc
