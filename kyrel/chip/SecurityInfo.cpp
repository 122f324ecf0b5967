/*
 * Turns the entries of a dumped SET OF SecurityInfo into typed objects, and answers the name,
 * cipher and key-length lookups for them. listFrom dumps the bytes into an ASN1Item tree and hands
 * each top-level entry to getInstance, together with the original bytes. getInstance reads the
 * identifier, version and optional number from the entry's children. It then picks a class by
 * trying, in order, the two public-key identifiers, the chip-authentication table, the PACE
 * identifiers and the active-authentication identifier. The chip-authentication lookups all read
 * kCaSuites and throw ChipReaderError for an identifier not in it, while the name lookups fall
 * back to the identifier itself.
 */
#include "kyrel/chip/SecurityInfo.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/chip/PACEInfo.h"
#include "kyrel/chip/SimpleASN1DumpParser.h"

namespace kyrel::nfc {
namespace {

constexpr const char* kPkDh = "0.4.0.127.0.7.2.2.1.1";
constexpr const char* kPkEcdh = "0.4.0.127.0.7.2.2.1.2";

// One chip-authentication suite: its dotted identifier, the name toProtocolOIDString gives it, and
// the values that toKeyAgreementAlgorithm, toCipherAlgorithm and toKeyLength return.
struct CaSuite {
    const char* oid;
    const char* name;
    const char* agreement;
    const char* cipher;
    int keyLength;
};

constexpr std::array<CaSuite, 8> kCaSuites{{
    {"0.4.0.127.0.7.2.2.3.1.1", "id-CA-DH-3DES-CBC-CBC", "DH", "DESede", 128},
    {"0.4.0.127.0.7.2.2.3.1.2", "id-CA-DH-AES-CBC-CMAC-128", "DH", "AES", 128},
    {"0.4.0.127.0.7.2.2.3.1.3", "id-CA-DH-AES-CBC-CMAC-192", "DH", "AES", 192},
    {"0.4.0.127.0.7.2.2.3.1.4", "id-CA-DH-AES-CBC-CMAC-256", "DH", "AES", 256},
    {"0.4.0.127.0.7.2.2.3.2.1", "id-CA-ECDH-3DES-CBC-CBC", "ECDH", "DESede", 128},
    {"0.4.0.127.0.7.2.2.3.2.2", "id-CA-ECDH-AES-CBC-CMAC-128", "ECDH", "AES", 128},
    {"0.4.0.127.0.7.2.2.3.2.3", "id-CA-ECDH-AES-CBC-CMAC-192", "ECDH", "AES", 192},
    {"0.4.0.127.0.7.2.2.3.2.4", "id-CA-ECDH-AES-CBC-CMAC-256", "ECDH", "AES", 256},
}};

// Linear search by exact string match; nullptr for any identifier not in the table, which
// checkRequiredIdentifier turns into false.
const CaSuite* caSuite(const std::string& oid) {
    for (const CaSuite& s : kCaSuites)
        if (oid == s.oid) return &s;
    return nullptr;
}

// The failure text becomes the detail of the thrown InvalidDataPassed error, so each lookup names
// itself in the message.
const CaSuite& requireCaSuite(const std::string& oid, const char* failure) {
    if (const CaSuite* s = caSuite(oid)) return *s;
    throw ChipReaderError::InvalidDataPassed(failure);
}

/// A signed number in the given base; none for empty text or text that is not such a number.
std::optional<int> readNumber(const std::string& text, int base) {
    if (text.empty()) return std::nullopt;
    std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    // A bare sign gives none, and so does more than 8 characters after the sign.
    if (i == text.size() || text.size() - i > 8) return std::nullopt;
    for (std::size_t j = i; j < text.size(); ++j) {
        const char c = text[j];
        const bool digit =
            (c >= '0' && c <= '9') || (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!digit) return std::nullopt;
    }
    // Every character was checked above, so strtol consumes the whole text and no end pointer is
    // needed; "0D" gives 13 in base 16, while in base 10 the loop has already returned none.
    return static_cast<int>(std::strtol(text.c_str(), nullptr, base));
}

}  // namespace

std::shared_ptr<SecurityInfo> SecurityInfo::getInstance(const ASN1Item& object, ByteView body) {
    const auto& elements = object.children();
    // An entry needs the identifier and at least one more element; an identifier alone or an empty
    // SEQUENCE yields none.
    if (elements.size() < 2) return nullptr;
    // The dump names an OID that OpenSSL's object table knows (a library in the host
    // process may have registered the BSI identifiers): compare its dotted form.
    const std::string oid = OpenSSLUtils::dottedOID(elements[0]->value);
    const ASN1Item& required = *elements[1];
    // The optional element counts only when there are exactly three children; with four, none of
    // the extra elements is read.
    const ASN1Item* optional = elements.size() == 3 ? elements[2].get() : nullptr;
    // The optional number is read as hex and the version as decimal; a version that is not
    // decimal, such as "0A", becomes -1 instead of rejecting the entry.
    const std::optional<int> optionalNumber = optional ? readNumber(optional->value, 16) : std::nullopt;
    const int version = readNumber(required.value, 10).value_or(-1);

    if (oid == kPkDh || oid == kPkEcdh) {
        // For the public-key identifiers the required element is the key structure itself, so its
        // raw DER is cut from body, starting at the item's position and spanning header plus
        // content length; a negative field means the dump line could not be read.
        if (required.pos < 0 || required.headerLen < 0 || required.length < 0) return nullptr;
        const std::size_t start = static_cast<std::size_t>(required.pos);
        const std::size_t size =
            static_cast<std::size_t>(required.headerLen) + static_cast<std::size_t>(required.length);
        // Written as a subtraction so that start + size cannot overflow; an item reaching past the
        // end of body yields none.
        if (start > body.size() || size > body.size() - start) return nullptr;
        EvpPkey key = OpenSSLUtils::readPublicKey(body.subspan(start, size));
        // A key OpenSSL cannot read, such as a point that is not on its curve, drops the entry
        // instead of throwing.
        if (!key) return nullptr;
        return std::make_shared<ChipAuthenticationPublicKeyInfo>(oid, std::move(key), optionalNumber);
    }
    if (ChipAuthenticationInfo::checkRequiredIdentifier(oid))
        return std::make_shared<ChipAuthenticationInfo>(oid, version, optionalNumber);
    const auto& paceIds = PACEInfo::allowedIdentifiers();
    if (std::find(paceIds.begin(), paceIds.end(), oid) != paceIds.end())
        return std::make_shared<PACEInfo>(oid, version, optionalNumber);
    if (oid == ID_AA_OID) {
        std::optional<std::string> algorithm;
        // The algorithm is kept as the raw value text of the third element, with no conversion.
        if (optional) algorithm = optional->value;
        return std::make_shared<ActiveAuthenticationInfo>(oid, version, algorithm);
    }
    return nullptr;
}

bool ChipAuthenticationInfo::checkRequiredIdentifier(const std::string& oid) {
    return caSuite(oid) != nullptr;
}

std::string ChipAuthenticationInfo::toKeyAgreementAlgorithm(const std::string& oid) {
    return requireCaSuite(oid, "Unable to lookup key agreement algorithm - invalid oid").agreement;
}
std::string ChipAuthenticationInfo::toCipherAlgorithm(const std::string& oid) {
    return requireCaSuite(oid, "Unable to lookup cipher algorithm - invalid oid").cipher;
}
int ChipAuthenticationInfo::toKeyLength(const std::string& oid) {
    return requireCaSuite(oid, "Unable to get key length - invalid oid").keyLength;
}
// Unlike the other lookups, an unknown identifier is returned unchanged instead of throwing.
std::string ChipAuthenticationInfo::toProtocolOIDString(const std::string& oid) {
    const CaSuite* s = caSuite(oid);
    return s ? s->name : oid;
}

std::string ChipAuthenticationPublicKeyInfo::getProtocolOIDString() const {
    if (oid == kPkDh) return "id-PK-DH";
    if (oid == kPkEcdh) return "id-PK-ECDH";
    return oid;
}

std::string ActiveAuthenticationInfo::getProtocolOIDString() const {
    return oid == ID_AA_OID ? "id-AA" : oid;
}

std::optional<std::string> ActiveAuthenticationInfo::getSignatureAlgorithmOIDString() const {
    return toSignatureAlgorithmOIDString(signatureAlgorithmOID);
}

std::optional<std::string> ActiveAuthenticationInfo::toSignatureAlgorithmOIDString(
    const std::optional<std::string>& oid) {
    if (!oid) return std::nullopt;
    static const std::pair<const char*, const char*> names[] = {
        {"0.4.0.127.0.7.1.1.4.1.1", "ecdsa-plain-SHA1"},
        {"0.4.0.127.0.7.1.1.4.1.2", "ecdsa-plain-SHA224"},
        {"0.4.0.127.0.7.1.1.4.1.3", "ecdsa-plain-SHA256"},
        {"0.4.0.127.0.7.1.1.4.1.4", "ecdsa-plain-SHA384"},
        {"0.4.0.127.0.7.1.1.4.1.5", "ecdsa-plain-SHA512"},
        {"0.4.0.127.0.7.1.1.4.1.6", "ecdsa-plain-RIPEMD160"},
    };
    // An absent identifier and an unknown one both give none.
    for (const auto& [id, name] : names)
        if (*oid == id) return std::string(name);
    return std::nullopt;
}

std::vector<std::shared_ptr<SecurityInfo>> SecurityInfo::listFrom(ByteView set,
                                                                  std::shared_ptr<ASN1Item>* asn1) {
    // parse throws for bytes that cannot be dumped, so in that case no list is returned and asn1
    // is left untouched.
    std::shared_ptr<ASN1Item> tree = SimpleASN1DumpParser().parse(set);
    std::vector<std::shared_ptr<SecurityInfo>> infos;
    for (const auto& child : tree->children())
        if (auto info = getInstance(*child, set)) infos.push_back(std::move(info));
    // Moved out only after the loop, which still iterates over the tree's children.
    if (asn1) *asn1 = std::move(tree);
    return infos;
}

}  // namespace kyrel::nfc
