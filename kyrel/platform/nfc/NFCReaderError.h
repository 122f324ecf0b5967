#pragma once
// Errors of the NFC platform: the end of a tag-reader session and transport
// failures of a command exchange.

#include <exception>
#include <string>

namespace kyrel::platform {

class NFCReaderError : public std::exception {
  public:
    enum Code : int {
        readerErrorUnsupportedFeature = 1,
        readerTransceiveErrorTagConnectionLost = 100,
        readerTransceiveErrorRetryExceeded = 101,
        readerTransceiveErrorTagResponseError = 102,
        readerTransceiveErrorSessionInvalidated = 103,
        readerTransceiveErrorTagNotConnected = 104,
        readerSessionInvalidationErrorUserCanceled = 200,
        readerSessionInvalidationErrorSessionTimeout = 201,
        readerSessionInvalidationErrorSessionTerminatedUnexpectedly = 202,
        readerSessionInvalidationErrorSystemIsBusy = 203,
    };

    explicit NFCReaderError(Code code, std::string detail = {});

    Code code() const { return code_; }
    /// The platform's text for the code ("Tag connection lost", "Session invalidated", ...).
    std::string localizedDescription() const;
    /// Extra text from the transport (never shown to the user; may be empty).
    const std::string& detail() const { return detail_; }
    const char* what() const noexcept override { return what_.c_str(); }

  private:
    Code code_;
    std::string detail_;
    std::string what_;
};

}  // namespace kyrel::platform
