#pragma once
// Usage errors thrown by the steps' `start` operations (a step that was not configured).

#include <cstddef>
#include <exception>
#include <functional>
#include <string_view>

namespace kyrel {

enum class ErrorsCase {
    NfcWithoutNvi,
    typeNotSetted,  // the step's document type was not set with setType
    mrzNotParsed,
    adressDontHaveView,
    viewAreaMustGiven,      // signature step without a drawing area
    enableCallbackMustSet,  // signature step without its enable callback
    setInfoMustCalledFirst,
    ParentViewMustSetted,
};

/// The thrown value: one case, comparable and hashable; `value` tells the case for a switch.
struct Errors : std::exception {
    ErrorsCase value;

    Errors(ErrorsCase c) : value(c) {}  // NOLINT(google-explicit-constructor): reads as the case

    static const Errors NfcWithoutNvi;
    static const Errors typeNotSetted;
    static const Errors mrzNotParsed;
    static const Errors adressDontHaveView;
    static const Errors viewAreaMustGiven;
    static const Errors enableCallbackMustSet;
    static const Errors setInfoMustCalledFirst;
    static const Errors ParentViewMustSetted;

    /// The case's position in the enumeration (0..7), as the platform's default error code.
    constexpr int code() const { return static_cast<int>(value); }
    /// The case name.
    const char* what() const noexcept override;

    bool operator==(const Errors& other) const { return value == other.value; }
};

// The cases as thrown values: `throw Errors::typeNotSetted;` throws an Errors.
inline const Errors Errors::NfcWithoutNvi{ErrorsCase::NfcWithoutNvi};
inline const Errors Errors::typeNotSetted{ErrorsCase::typeNotSetted};
inline const Errors Errors::mrzNotParsed{ErrorsCase::mrzNotParsed};
inline const Errors Errors::adressDontHaveView{ErrorsCase::adressDontHaveView};
inline const Errors Errors::viewAreaMustGiven{ErrorsCase::viewAreaMustGiven};
inline const Errors Errors::enableCallbackMustSet{ErrorsCase::enableCallbackMustSet};
inline const Errors Errors::setInfoMustCalledFirst{ErrorsCase::setInfoMustCalledFirst};
inline const Errors Errors::ParentViewMustSetted{ErrorsCase::ParentViewMustSetted};

}  // namespace kyrel

template <>
struct std::hash<kyrel::Errors> {
    std::size_t operator()(const kyrel::Errors& e) const noexcept { return std::hash<int>{}(e.code()); }
};
