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

/// The thrown value: one case, comparable and hashable through `value`.
struct Errors : std::exception {
    ErrorsCase value;

    Errors(ErrorsCase c) : value(c) {}  // NOLINT(google-explicit-constructor): reads as the case

    static constexpr ErrorsCase NfcWithoutNvi = ErrorsCase::NfcWithoutNvi;
    static constexpr ErrorsCase typeNotSetted = ErrorsCase::typeNotSetted;
    static constexpr ErrorsCase mrzNotParsed = ErrorsCase::mrzNotParsed;
    static constexpr ErrorsCase adressDontHaveView = ErrorsCase::adressDontHaveView;
    static constexpr ErrorsCase viewAreaMustGiven = ErrorsCase::viewAreaMustGiven;
    static constexpr ErrorsCase enableCallbackMustSet = ErrorsCase::enableCallbackMustSet;
    static constexpr ErrorsCase setInfoMustCalledFirst = ErrorsCase::setInfoMustCalledFirst;
    static constexpr ErrorsCase ParentViewMustSetted = ErrorsCase::ParentViewMustSetted;

    /// The case's position in the enumeration (0..7), as the platform's default error code.
    constexpr int code() const { return static_cast<int>(value); }
    /// The case name.
    const char* what() const noexcept override;

    bool operator==(const Errors& other) const { return value == other.value; }
};

}  // namespace kyrel

template <>
struct std::hash<kyrel::Errors> {
    std::size_t operator()(const kyrel::Errors& e) const noexcept { return std::hash<int>{}(e.code()); }
};
