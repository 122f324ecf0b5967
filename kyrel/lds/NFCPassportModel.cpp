/*
 * Holds the files read from one chip, keyed by group id, and derives the holder's details from
 * them. DG1 values are looked up by their tag text. Where both DG1 and DG11 carry a field, DG11
 * takes precedence. COM supplies the version and the list of groups present. Each derived value is
 * computed on its first call and stored in a Cache slot that is never reset, so groups added after
 * a value was read do not change it. dumpPassportData and the dump constructor form a Base64 round
 * trip, and the constructor also reruns active authentication.
 */
#include "kyrel/lds/NFCPassportModel.h"

#include "kyrel/base/Base64.h"
#include "kyrel/chip/Log.h"
#include "kyrel/chip/OpenSSLUtils.h"
#include "kyrel/lds/COM.h"
#include "kyrel/lds/DataGroup1.h"
#include "kyrel/lds/DataGroup11.h"
#include "kyrel/lds/DataGroup15.h"
#include "kyrel/lds/DataGroup7.h"
#include "kyrel/lds/DataGroupParser.h"

namespace kyrel::nfc {

// Returns the what() text of whichever of the three error types the variant holds.
std::string describe(const VerificationError& error) {
    return std::visit([](const auto& e) { return std::string(e.what()); }, error);
}

// Each outer optional records whether a value has been computed yet. For the optional-valued
// fields, the inner optional is the value itself. An absent place of birth is therefore cached as
// computed and empty, and is not looked up again.
struct NFCPassportModel::Cache {
    std::optional<std::string> documentType, documentSubType, documentNumber, issuingAuthority,
        documentExpiryDate, dateOfBirth, gender, nationality, lastName, firstName, passportMRZ,
        personalNumber, LDSVersion;
    std::optional<std::vector<std::string>> names, dataGroupsPresent;
    std::optional<std::optional<std::string>> placeOfBirth, residenceAddress, phoneNumber;
    std::optional<std::optional<FaceImageInfo>> faceImageInfo;
};

NFCPassportModel::NFCPassportModel() : cache_(std::make_unique<Cache>()) {}
NFCPassportModel::~NFCPassportModel() = default;

void NFCPassportModel::addDataGroup(DataGroupId id, std::shared_ptr<DataGroup> dataGroup) {
    dataGroupsRead_[id] = std::move(dataGroup);
    // Adding the same id twice replaces the stored group but appends the id to dataGroupsAvailable
    // a second time.
    if (id != DataGroupId::COM && id != DataGroupId::SOD) dataGroupsAvailable_.push_back(id);
}

std::shared_ptr<DataGroup> NFCPassportModel::getDataGroup(DataGroupId id) const {
    auto it = dataGroupsRead_.find(id);
    return it == dataGroupsRead_.end() ? nullptr : it->second;
}

std::optional<std::string> NFCPassportModel::dg1Element(const std::string& key) const {
    // Returns none when DG1 was not read, is not a DataGroup1, or lacks the key.
    auto dg1 = group<DataGroup1>(DataGroupId::DG1);
    if (!dg1) return std::nullopt;
    auto it = dg1->elements().find(key);
    if (it == dg1->elements().end()) return std::nullopt;
    return it->second;
}

namespace {

// Computes the value once into the slot and returns a reference that stays valid for the model's
// lifetime. If compute throws, the slot stays empty and the next call tries again.
template <typename T, typename F>
const T& cached(std::optional<T>& slot, F compute) {
    if (!slot) slot = compute();
    return *slot;
}

std::string removeFillers(std::string text) {
    // Drops MRZ filler characters, so "AB12<<" gives "AB12".
    std::erase(text, '<');
    return text;
}

std::string fillersToSpaces(std::string text) {
    for (char& c : text) {
        if (c == '<') c = ' ';
    }
    return text;
}

std::string trim(const std::string& text) {
    const char* blanks = " \t\n\r";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Splits at every double filler and keeps empty pieces, so the result always has at least one
// element. "DOE<<JANE<ANN" gives "DOE" and "JANE<ANN", and "" gives one empty string.
std::vector<std::string> splitAtDoubleFiller(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        auto at = text.find("<<", start);
        if (at == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 2;
    }
}

// The first character of a text (as UTF-8), or none.
std::optional<std::string> firstCharacter(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::size_t length = 1;
    while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) ++length;
    return text.substr(0, length);
}

std::optional<std::string> lastCharacter(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return text.substr(start);
}

}  // namespace

const std::string& NFCPassportModel::documentType() const {
    return cached(cache_->documentType, [&] {
        // The 5F03 value's first character is the type and its last is the subtype, so "ID" gives
        // "I" and "D". A one-character code gives the same letter for both, and a missing value
        // gives "?".
        auto code = dg1Element("5F03");
        return code ? firstCharacter(*code).value_or("?") : std::string("?");
    });
}

const std::string& NFCPassportModel::documentSubType() const {
    return cached(cache_->documentSubType, [&] {
        auto code = dg1Element("5F03");
        return code ? lastCharacter(*code).value_or("?") : std::string("?");
    });
}

const std::string& NFCPassportModel::documentNumber() const {
    // Only this DG1 field has its fillers removed; the other tag lookups return the value as
    // stored.
    return cached(cache_->documentNumber, [&] { return removeFillers(dg1Element("5A").value_or("?")); });
}

const std::string& NFCPassportModel::issuingAuthority() const {
    return cached(cache_->issuingAuthority, [&] { return dg1Element("5F28").value_or("?"); });
}

const std::string& NFCPassportModel::documentExpiryDate() const {
    return cached(cache_->documentExpiryDate, [&] { return dg1Element("59").value_or("?"); });
}

const std::string& NFCPassportModel::dateOfBirth() const {
    return cached(cache_->dateOfBirth, [&] { return dg1Element("5F57").value_or("?"); });
}

const std::string& NFCPassportModel::gender() const {
    return cached(cache_->gender, [&] { return dg1Element("5F35").value_or("?"); });
}

const std::string& NFCPassportModel::nationality() const {
    return cached(cache_->nationality, [&] { return dg1Element("5F2C").value_or("?"); });
}

const std::vector<std::string>& NFCPassportModel::names() const {
    return cached(cache_->names, [&] {
        auto dg11 = group<DataGroup11>(DataGroupId::DG11);
        // A DG11 full name takes precedence over DG1's 5B field. The "?" fallback splits into the
        // single name "?".
        if (dg11 && dg11->fullName()) return splitAtDoubleFiller(*dg11->fullName());
        return splitAtDoubleFiller(dg1Element("5B").value_or("?"));
    });
}

const std::string& NFCPassportModel::lastName() const {
    // front() always exists because splitting yields at least one piece.
    return cached(cache_->lastName, [&] { return fillersToSpaces(names().front()); });
}

const std::string& NFCPassportModel::firstName() const {
    return cached(cache_->firstName, [&] {
        std::string accumulator;
        const auto& all = names();
        // Later pieces are joined by single spaces and trimmed. For example, "DOE<<JANE<<<<"
        // splits into DOE, JANE and two empty pieces, which gives "JANE   " and then "JANE" after
        // trimming.
        for (std::size_t i = 1; i < all.size(); ++i) accumulator += trim(fillersToSpaces(all[i])) + " ";
        return trim(accumulator);
    });
}

const std::string& NFCPassportModel::passportMRZ() const {
    return cached(cache_->passportMRZ, [&] { return dg1Element("5F1F").value_or("NOT FOUND"); });
}

const std::optional<std::string>& NFCPassportModel::placeOfBirth() const {
    return cached(cache_->placeOfBirth, [&] {
        auto dg11 = group<DataGroup11>(DataGroupId::DG11);
        return dg11 ? dg11->placeOfBirth() : std::nullopt;
    });
}

const std::optional<std::string>& NFCPassportModel::residenceAddress() const {
    return cached(cache_->residenceAddress, [&] {
        auto dg11 = group<DataGroup11>(DataGroupId::DG11);
        return dg11 ? dg11->address() : std::nullopt;
    });
}

const std::optional<std::string>& NFCPassportModel::phoneNumber() const {
    return cached(cache_->phoneNumber, [&] {
        auto dg11 = group<DataGroup11>(DataGroupId::DG11);
        return dg11 ? dg11->telephone() : std::nullopt;
    });
}

const std::string& NFCPassportModel::personalNumber() const {
    return cached(cache_->personalNumber, [&] {
        auto dg11 = group<DataGroup11>(DataGroupId::DG11);
        // DG11's number is returned as stored; only the DG1 fallback has its fillers removed.
        if (dg11 && dg11->personalNumber()) return *dg11->personalNumber();
        return removeFillers(dg1Element("53").value_or("?"));
    });
}

const std::optional<FaceImageInfo>& NFCPassportModel::faceImageInfo() const {
    // The explicit return type lets both branches yield the same optional type.
    return cached(cache_->faceImageInfo, [&]() -> std::optional<FaceImageInfo> {
        auto dg2 = group<DataGroup2>(DataGroupId::DG2);
        if (!dg2) return std::nullopt;
        return FaceImageInfo::from(*dg2);
    });
}

// Returns shared ownership of a certificate stored by passive authentication; it is null until
// then. countrySigningCertificate returns the issuer certificate.
std::shared_ptr<X509Wrapper> NFCPassportModel::documentSigningCertificate() const {
    return documentSigningCertificate_;
}
std::shared_ptr<X509Wrapper> NFCPassportModel::countrySigningCertificate() const {
    return issuerSigningCertificate_;
}

const std::string& NFCPassportModel::LDSVersion() const {
    return cached(cache_->LDSVersion, [&] {
        auto com = group<COM>(DataGroupId::COM);
        return com ? com->version() : std::string("Unknown");
    });
}

const std::vector<std::string>& NFCPassportModel::dataGroupsPresent() const {
    return cached(cache_->dataGroupsPresent, [&] {
        auto com = group<COM>(DataGroupId::COM);
        return com ? com->dataGroupsPresent() : std::vector<std::string>{};
    });
}

// The image accessors are not cached; each call asks the group again.
std::optional<ChipImage> NFCPassportModel::passportImage() const {
    auto dg2 = group<DataGroup2>(DataGroupId::DG2);
    return dg2 ? dg2->getImage() : std::nullopt;
}

std::optional<ChipImage> NFCPassportModel::signatureImage() const {
    auto dg7 = group<DataGroup7>(DataGroupId::DG7);
    return dg7 ? dg7->getImage() : std::nullopt;
}

bool NFCPassportModel::activeAuthenticationSupported() const {
    auto dg15 = group<DataGroup15>(DataGroupId::DG15);
    // Supported means DG15 was read and holds either an EC or an RSA public key.
    return dg15 && (dg15->ecdsaPublicKey() || dg15->rsaPublicKey());
}

std::map<std::string, std::string> NFCPassportModel::dumpPassportData(
    const std::vector<DataGroupId>& selectedDataGroups, bool includeActiveAuthenticationData) const {
    std::map<std::string, std::string> dump;
    for (DataGroupId id : selectedDataGroups) {
        // Ids that were not read are skipped. Each value is the group's data() as Base64, keyed by
        // the name from getName.
        if (auto dataGroup = getDataGroup(id)) dump[getName(id)] = base64Encode(dataGroup->data());
    }
    // The stored challenge and signature are written as they are, even if active authentication
    // has not filled them.
    if (includeActiveAuthenticationData && activeAuthenticationSupported()) {
        dump["AAChallenge"] = base64Encode(activeAuthenticationChallenge_);
        dump["AASignature"] = base64Encode(activeAuthenticationSignature_);
    }
    return dump;
}

// Delegates to the default constructor so the cache exists before any group is added.
NFCPassportModel::NFCPassportModel(const std::map<std::string, std::string>& dump) : NFCPassportModel() {
    std::optional<Bytes> challenge;
    std::optional<Bytes> signature;
    for (const auto& entry : dump) {
        const std::string& key = entry.first;
        auto bytes = base64Decode(entry.second);
        // Entries whose value does not decode as Base64 are skipped without a log line.
        if (!bytes) continue;
        if (key == "AASignature") {
            signature = std::move(*bytes);
            continue;
        }
        if (key == "AAChallenge") {
            challenge = std::move(*bytes);
            continue;
        }
        try {
            // The group's id comes from the dump key, not from the parsed content.
            auto dataGroup = DataGroupParser::parseDG(*bytes);
            addDataGroup(getIDFromName(key), std::move(dataGroup));
        } catch (const ChipReaderError& e) {
            // Key names are fixed group names; the dump's contents are never logged.
            Log::error(
                [&] { return "Failed to import Datagroup - " + key + " from dump - " + e.printedForm(); });
        } catch (const std::exception& e) {
            // Any other exception from parsing is logged with its what() text, and the loop goes
            // on with the next key.
            Log::error([&] {
                return "Failed to import Datagroup - " + key + " from dump - " + std::string(e.what());
            });
        }
    }
    // Runs after the loop, once the groups parsed from the dump are stored whatever their key
    // order, and only when both entries were present and decoded.
    if (challenge && signature) verifyActiveAuthentication(*challenge, *signature);
}

std::map<DataGroupId, Bytes> NFCPassportModel::getHashesForDatagroups(std::string_view hashAlgorythm) const {
    std::map<DataGroupId, Bytes> hashes;
    // Only these five names are accepted; any other name returns an empty map without hashing
    // anything.
    if (hashAlgorythm != "SHA1" && hashAlgorythm != "SHA224" && hashAlgorythm != "SHA256" &&
        hashAlgorythm != "SHA384" && hashAlgorythm != "SHA512") {
        return hashes;
    }
    for (const auto& [id, dataGroup] : dataGroupsRead_) {
        // Every read group is hashed over its body(), COM and SOD included. A group whose digest
        // fails is left out of the map.
        if (auto digest = OpenSSLUtils::digest(hashAlgorythm, dataGroup->body())) hashes[id] = *digest;
    }
    return hashes;
}

}  // namespace kyrel::nfc
