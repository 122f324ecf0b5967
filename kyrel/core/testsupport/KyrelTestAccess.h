#pragma once
// Tests only: reaches the facade's internal calls, which are no part of what a host sees.

#include "kyrel/core/Kyrel.h"

namespace kyrel {

struct KyrelTestAccess {
    /// Drops the facade's service, delegates, pinning and customer (the session stores stay).
    static void reset() { Kyrel::sharedInstance().resetForTesting(); }
    /// Hands a decoded push message to the facade as the push channel would.
    template <class Message>
    static void push(const Message& message) {
        Kyrel::sharedInstance().handleData(message);
    }
};

}  // namespace kyrel
