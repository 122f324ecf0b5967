#pragma once
// The one line of text the NFC sheet shows while a chip is read: the request
// to present the document, a five-cell progress bar during authentication and
// file reads, and the success and error texts. Success and error texts come
// from the loaded app configuration's general section and fall back to
// built-in texts; the bar's two glyphs can be replaced by the host.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/lds/DataGroupId.h"

namespace kyrel::nfc {

class NFCViewDisplayMessage {
  public:
    enum class Kind {
        authenticatingWithPassport,
        readingDataGroupProgress,
        error,
        requestPresentPassport,
        activeAuthentication,
        successfulRead,
    };

    static NFCViewDisplayMessage authenticatingWithPassport(int progress);
    static NFCViewDisplayMessage readingDataGroupProgress(DataGroupId group, int progress);
    static NFCViewDisplayMessage error(ChipReaderError error);
    static NFCViewDisplayMessage requestPresentPassport();
    static NFCViewDisplayMessage activeAuthentication();
    static NFCViewDisplayMessage successfulRead();

    Kind kind() const { return kind_; }
    int progress() const { return progress_; }
    DataGroupId dataGroup() const { return group_; }
    /// The carried error (only for Kind::error).
    const std::optional<ChipReaderError>& chipError() const { return error_; }

    /// The sheet text. Reads the configuration and the glyphs at every call.
    std::string description() const;
    /// Five cells, filled = progress / 20 (limited to 0..5), each cell followed by one space.
    static std::string handleProgress(int percentualProgress);

    /// The glyphs of a filled and an empty cell ("🟢" and "⚪️" unless replaced).
    /// The provider is called at every bar drawn; none restores the defaults. Thread-safe.
    using ProgressIconProvider = std::function<std::pair<std::string, std::string>()>;
    static void setProgressIconProvider(ProgressIconProvider provider);

  private:
    explicit NFCViewDisplayMessage(Kind kind) : kind_(kind) {}
    Kind kind_;
    int progress_ = 0;
    DataGroupId group_ = DataGroupId::Unknown;
    std::optional<ChipReaderError> error_;
};

}  // namespace kyrel::nfc
