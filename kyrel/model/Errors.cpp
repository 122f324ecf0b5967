/*
 * Gives each usage-error case the text that what() returns, which is the case name spelled as in
 * the enumeration.
 */
#include "kyrel/model/Errors.h"

namespace kyrel {

const char* Errors::what() const noexcept {
    switch (value) {
        case ErrorsCase::NfcWithoutNvi:
            return "NfcWithoutNvi";
        case ErrorsCase::typeNotSetted:
            return "typeNotSetted";
        case ErrorsCase::mrzNotParsed:
            return "mrzNotParsed";
        case ErrorsCase::adressDontHaveView:
            return "adressDontHaveView";
        case ErrorsCase::viewAreaMustGiven:
            return "viewAreaMustGiven";
        case ErrorsCase::enableCallbackMustSet:
            return "enableCallbackMustSet";
        case ErrorsCase::setInfoMustCalledFirst:
            return "setInfoMustCalledFirst";
        case ErrorsCase::ParentViewMustSetted:
            return "ParentViewMustSetted";
    }
    // This line is reached only for a value outside the eight named cases, such as one cast from
    // an int.
    return "Errors";
}

}  // namespace kyrel
