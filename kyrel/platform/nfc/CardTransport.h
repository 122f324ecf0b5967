#pragma once
// The wire to one contactless card: the simulated chip in process, or a card
// on a PC/SC reader. Calls come from one thread at a time (the tag's queue).

#include <string>

#include "kyrel/base/Bytes.h"

namespace kyrel::platform {

class CardTransport {
  public:
    virtual ~CardTransport() = default;

    /// Opens the connection; throws NFCReaderError when the card cannot be reached.
    virtual void connect() = 0;
    /// Exchanges one command APDU for the response APDU (data, SW1, SW2).
    /// Throws NFCReaderError (connection lost, no or malformed answer).
    virtual Bytes transmit(ByteView command) = 0;
    virtual void disconnect() = 0;
    /// True for ISO/IEC 7816-4 cards (ISO 14443-4), the only kind read.
    virtual bool isISO7816() const { return true; }
    /// A printable name for logs (reader name, "simulated chip").
    virtual std::string name() const = 0;
};

}  // namespace kyrel::platform
