/*
 * Turns an ISO 7816-4 status word, the bytes sw1 and sw2 that end a response APDU, into readable
 * text. Three sw1 values that carry a count or a fixed meaning are answered first. Every other
 * pair is looked up in a nested map keyed by sw1 and then sw2. An unmatched pair yields an
 * unknown-error string showing both bytes in hex.
 */
#include "kyrel/chip/ResponseAPDU.h"

#include <cstdio>
#include <map>

namespace kyrel::nfc {

namespace {
using Table = std::map<std::uint8_t, std::map<std::uint8_t, const char*>>;

// Allocated once and never freed, so the map is never destroyed and stays usable for callers
// running late in program shutdown.
const Table& table() {
    static const auto* t = new Table{
        {0x62,
         {{0x00, "No information given"},
          {0x81, "Part of returned data may be corrupted"},
          {0x82, "End of file/record reached before reading Le bytes"},
          {0x83, "Selected file invalidated"},
          {0x84, "FCI not formatted according to ISO7816-4 section 5.1.5"}}},
        {0x63,
         {{0x0C, "Counter provided by X (valued from 0 to 15) (exact meaning depending on the command)"},
          {0x81, "File filled up by the last write"},
          {0x82, "Card Key not supported"},
          {0x83, "Reader Key not supported"},
          {0x84, "Plain transmission not supported"},
          {0x85, "Secured Transmission not supported"},
          {0x86, "Volatile memory not available"},
          {0x87, "Non Volatile memory not available"},
          {0x88, "Key number not valid"},
          {0x89, "Key length is not correct"}}},
        {0x65, {{0x00, "No information given"}, {0x81, "Memory failure"}}},
        {0x67, {{0x00, "Wrong length"}}},
        {0x68,
         {{0x00, "No information given"},
          {0x81, "Logical channel not supported"},
          {0x82, "Secure messaging not supported"},
          {0x83, "Last command of the chain expected"},
          {0x84, "Command chaining not supported"}}},
        {0x69,
         {{0x00, "No information given"},
          {0x81, "Command incompatible with file structure"},
          {0x82, "Security status not satisfied"},
          {0x83, "Authentication method blocked"},
          {0x84, "Referenced data invalidated"},
          {0x85, "Conditions of use not satisfied"},
          {0x86, "Command not allowed (no current EF)"},
          {0x87, "Expected SM data objects missing"},
          {0x88, "SM data objects incorrect"}}},
        {0x6A,
         {{0x00, "No information given"},
          {0x80, "Incorrect parameters in the data field"},
          {0x81, "Function not supported"},
          {0x82, "File not found"},
          {0x83, "Record not found"},
          {0x84, "Not enough memory space in the file"},
          {0x85, "Lc inconsistent with TLV structure"},
          {0x86, "Incorrect parameters P1-P2"},
          {0x87, "Lc inconsistent with P1-P2"},
          {0x88, "Referenced data not found"}}},
        {0x6B, {{0x00, "Wrong parameter(s) P1-P2]"}}},
        {0x6D, {{0x00, "Instruction code not supported or invalid"}}},
        {0x6E, {{0x00, "Class not supported"}}},
        {0x6F, {{0x00, "No precise diagnosis"}}},
        {0x90, {{0x00, "Success"}}},
    };
    return *t;
}
}  // namespace

// Each return builds a new std::string, from a table literal or from the local buffer.
std::string statusWordText(std::uint8_t sw1, std::uint8_t sw2) {
    // For 0x6C and 0x61, sw2 is a count rather than a code, so it is printed in decimal; e.g. 0x61
    // 0x10 gives "(16 bytes still available)". 0x64 returns one fixed text whatever sw2 is.
    if (sw1 == 0x6C)
        return "Wrong length Le: SW2 indicates the exact length - (exact length :" + std::to_string(sw2) +
               ")";
    if (sw1 == 0x64) return "State of non-volatile memory unchanged (SW2=00, other values are RFU)";
    if (sw1 == 0x61)
        return "SW2 indicates the number of response bytes still available - (" + std::to_string(sw2) +
               " bytes still available)";
    const auto& t = table();
    // Both levels must match: e.g. sw1 0x6A with sw2 0x90 finds the row but no cell and falls
    // through to the unknown text, just as an unknown sw1 does.
    if (auto row = t.find(sw1); row != t.end()) {
        if (auto cell = row->second.find(sw2); cell != row->second.end()) return cell->second;
    }
    // 64 bytes holds the fixed text plus two two-digit hex values with room to spare, and snprintf
    // truncates rather than overflowing; e.g. 0x6A 0x90 yields "Unknown error - sw1: 0x6A, sw2 -
    // 0x90 ".
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "Unknown error - sw1: 0x%02X, sw2 - 0x%02X ", sw1, sw2);
    return buffer;
}

}  // namespace kyrel::nfc
