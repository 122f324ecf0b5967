/*
 * Runs PACE with the MRZ as password against a chip through a TagReader, and on success installs a
 * new secure-messaging session on that reader. doPACE reads the suite from the card's PACEInfo
 * into the public fields and derives the password key. It then sends MSE:Set AT and chains the
 * four GENERAL AUTHENTICATE steps: the decrypted nonce feeds the generic mapping, the mapped
 * domain feeds the ephemeral key exchange, and the two key pairs feed the shared secret, the
 * session keys and the token check. Step 3 keeps both public values exactly as exchanged, for the
 * tokens of step 4. Any error ends the run by exception before paceCompleted, the only method that
 * writes tagReader->secureMessaging; keyPairGenerator, when set, replaces the reader's random
 * keys.
 */
#include "kyrel/chip/PACEHandler.h"

#include "kyrel/base/Crypto.h"
#include "kyrel/chip/BlockCiphers.h"
#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/chip/Log.h"
#include "kyrel/chip/SecureMessaging.h"
#include "kyrel/chip/SecureMessagingSessionKeyGenerator.h"
#include "kyrel/chip/TLV.h"
#include "kyrel/chip/TagReader.h"
#include "kyrel/chip/Utils.h"

namespace kyrel::nfc {
namespace {

using C = ChipReaderError::Case;

// The chip answers steps 2 and 3 with one public value of the domain inside two data
// objects (7C, then 82 or 84): at most 8 bytes around it, as long as the value we
// sent. An answer beyond 256 bytes (2048-bit DH) is asked for with the extended
// Le 00 00, "as much as there is" (ISO/IEC 7816-4); 01 00 would be refused by a
// card that holds the answer to Le.
int expectedLengthForPublicValue(std::size_t ourValueLength) {
    // Worked values: a 65-byte uncompressed P-256 point gives 73 and Le 256; a 128-byte 1024-bit
    // DH value gives 136 and Le 256; a 256-byte 2048-bit DH value gives 264 and the extended
    // 65536.
    return ourValueLength + 8 > 256 ? 65536 : 256;
}

// Builds the standard domain that the reader's mapping key is made on when keyPairGenerator is
// set. Any agreement other than "DH" is taken as elliptic. There a spec of 2 or less gives an
// empty key, which readerKeyPair passes through and doPACEStep2GM reports as "Unable to create EC
// mapping key".
AgreementKey standardDomain(const std::string& agreement, int parameterSpec) {
    if (agreement == "DH") return AgreementKey(OpenSSLUtils::dhDomainParameters(parameterSpec));
    return AgreementKey(parameterSpec > 2 ? OpenSSLUtils::ecDomainParameters(parameterSpec) : nullptr);
}

}  // namespace

// paceInfo is copied from the card-access data before the check, so any handler that exists holds
// one.
PACEHandler::PACEHandler(const CardAccess& cardAccess, std::shared_ptr<TagReader> reader)
    : tagReader(std::move(reader)), paceInfo(cardAccess.paceInfo()) {
    // Because this throws, isPACESupported is true in every constructed handler; doPACE still
    // checks it because the field is public.
    if (!paceInfo) throw ChipReaderError::NotYetSupported("PACE not supported");
    isPACESupported = true;
}

void PACEHandler::doPACE(const std::string& mrzKey) {
    if (!isPACESupported) throw ChipReaderError::NotYetSupported("PACE not supported");
    Log::info([&] { return "Performing PACE with " + PACEInfo::toProtocolOIDString(paceInfo->oid); });

    // The suite fields are set again on each call, so a second doPACE derives everything afresh. A
    // missing parameter id reaches getParameterSpec as -1, and the tests show that lookup failing
    // with InvalidDataPassed before any command is sent.
    paceOID = paceInfo->oid;
    parameterSpec = PACEInfo::getParameterSpec(paceInfo->parameterId.value_or(-1));
    mappingType = PACEInfo::toMappingType(paceOID);
    agreementAlg = PACEInfo::toKeyAgreementAlgorithm(paceOID);
    cipherAlg = PACEInfo::toCipherAlgorithm(paceOID);
    digestAlg = PACEInfo::toDigestAlgorithm(paceOID);
    keyLength = PACEInfo::toKeyLength(paceOID);
    // Passed to sendMSESetATMutualAuth as the password reference; 1 is the only value set here.
    paceKeyType = 1;  // the MRZ

    // The password key is derived from the SHA-1 of the MRZ key text in the generator's PACE mode,
    // at the suite's cipher and key length. The intermediate hash is wiped once the key is held in
    // SecretBytes.
    Bytes seed = calcSHA1Hash(asBytes(mrzKey));
    paceKey = SecretBytes(SecureMessagingSessionKeyGenerator().deriveKey(seed, cipherAlg, keyLength,
                                                                         std::nullopt, SMSMode::PACE));
    secureWipe(seed);

    Log::verbose([] { return std::string("doPace - inpit parameters"); });
    Log::verbose([&] { return "paceOID - " + paceOID; });
    Log::verbose([&] { return "parameterSpec - " + std::to_string(parameterSpec); });
    Log::verbose([&] { return "mappingType - " + toString(*mappingType); });
    Log::verbose([&] { return "agreementAlg - " + agreementAlg; });
    Log::verbose([&] { return "cipherAlg - " + cipherAlg; });
    Log::verbose([&] { return "digestAlg - " + digestAlg; });
    Log::verbose([&] { return "keyLength - " + std::to_string(keyLength); });
    Log::verbose([] { return std::string("paceKey - "); });

    // MSE:Set AT must come before step 1 so that the chip knows which suite and password the
    // GENERAL AUTHENTICATE chain uses.
    tagReader->sendMSESetATMutualAuth(paceOID, paceKeyType);
    // Each step consumes the previous one's result. The nonce is wiped as soon as step 2 has
    // mapped the domain, and the mapped parameters are moved into step 3, which drops them once
    // its key pair exists.
    Bytes nonce = doStep1();
    AgreementKey mapped = doStep2(nonce);
    secureWipe(nonce);
    auto [pcdKeyPair, passportPublicKey] = doStep3KeyExchange(std::move(mapped));
    auto [ksEnc, ksMac] = doStep4KeyAgreement(pcdKeyPair, passportPublicKey);
    // Reached only after the chip's token verified in step 4, so secure messaging is replaced only
    // after a complete run.
    paceCompleted(ksEnc, ksMac);
    Log::debug([] { return std::string("PACE SUCCESSFUL"); });
}

Bytes PACEHandler::doStep1() {
    Log::debug([] { return std::string("Doing PACE Step1..."); });
    // Step 1 sends empty authentication data with Le 256; unwrapDO extracts the encrypted nonce
    // from object 80 of the answer.
    ResponseAPDU response = tagReader->sendGeneralAuthenticate({}, 256, false);
    const Bytes encryptedNonce = unwrapDO(0x80, response.data);
    Log::verbose([] { return std::string("Encrypted nonce - "); });
    Bytes decrypted;
    // The nonce is decrypted with the password key under an all-zero IV of the cipher's block
    // size, 8 bytes for 3DES and 16 for AES. Any other cipher name ends the run before step 2.
    if (cipherAlg == "DESede") {
        decrypted = tripleDESDecrypt(paceKey.view(), encryptedNonce, Bytes(8, 0));
    } else if (cipherAlg == "AES") {
        decrypted = AESDecrypt(paceKey.view(), encryptedNonce, Bytes(16, 0));
    } else {
        throw ChipReaderError(C::UnsupportedCipherAlgorithm);
    }
    // A nonce that is no whole number of cipher blocks cannot be decrypted.
    if (decrypted.empty()) throw ChipReaderError::PACEError("Step1", "Unable to decrypt passport nonce");
    Log::verbose([] { return std::string("Decrypted nonce - "); });
    return decrypted;
}

AgreementKey PACEHandler::doStep2(ByteView passportNonce) {
    Log::debug([] { return std::string("Doing PACE Step2..."); });
    if (!mappingType) throw ChipReaderError::PACEError("Step2GM", "Unsupported Mapping Type");
    // GM and CAM share the generic-mapping computation. IM is logged and then refused, after MSE
    // and step 1 have already reached the chip.
    switch (*mappingType) {
        case PACEMappingType::GM:
        case PACEMappingType::CAM:
            Log::debug([] { return std::string("   Using General Mapping (GM)..."); });
            return doPACEStep2GM(passportNonce);
        case PACEMappingType::IM:
            Log::debug([] { return std::string("   Using Integrated Mapping (IM)..."); });
            throw ChipReaderError::PACEError("Step2IM", "IM not yet implemented");
    }
    // Covers an enum value outside the listed cases.
    throw ChipReaderError::PACEError("Step2GM", "Unsupported Mapping Type");
}

// An empty domain gives an empty key, so each caller reports its own error text. Without
// keyPairGenerator a random pair is made. With one, generateFullLengthKeyPair keeps asking the
// generator until the DH public value is as long as the prime, so an injected short key is
// consumed and skipped.
AgreementKey PACEHandler::readerKeyPair(const AgreementKey& domain) {
    if (!domain) return AgreementKey();
    if (!keyPairGenerator) return OpenSSLUtils::generateKeyPair(domain);
    return OpenSSLUtils::generateFullLengthKeyPair([&] { return keyPairGenerator(domain); });
}

AgreementKey PACEHandler::doPACEStep2GM(ByteView passportNonce) {
    AgreementKey mappingKey;
    // The mapping key is a pair on the suite's standard domain when keys are injected; otherwise
    // PACEInfo creates it. Its public value goes out under object 81, the chip's mapping value
    // comes back under 82, and the nonce then combines with both to give the mapped domain.
    if (keyPairGenerator) {
        mappingKey = readerKeyPair(standardDomain(agreementAlg, parameterSpec));
        if (!mappingKey)
            throw ChipReaderError::InvalidDataPassed(
                agreementAlg == "DH" ? "Unable to create DH mapping key" : "Unable to create EC mapping key");
    } else {
        mappingKey = AgreementKey(paceInfo->createMappingKey());
    }
    auto publicMapping = OpenSSLUtils::getPublicKeyData(mappingKey);
    if (!publicMapping || publicMapping->empty())
        throw ChipReaderError::PACEError("Step2GM", "Unable to get public key from mapping key");
    Log::verbose([] { return std::string("public mapping key - "); });
    Log::debug([] { return std::string("Sending public mapping key to passport.."); });

    // Le follows expectedLengthForPublicValue, so a 2048-bit DH answer is asked for with extended
    // Le.
    ResponseAPDU response = tagReader->sendGeneralAuthenticate(
        wrapDO(0x81, *publicMapping), expectedLengthForPublicValue(publicMapping->size()), false);
    const Bytes passportMapping = unwrapDO(0x82, response.data);
    Log::debug([] { return std::string("Received passports public mapping key"); });
    Log::verbose([] { return std::string("   public mapping key - "); });

    // The nonce is checked only here, after the mapping exchange has already taken place.
    if (passportNonce.empty())
        throw ChipReaderError::PACEError("Step2GM", "Unable to convert picc nonce to bignum");
    // agreementAlg picks the mapping. Any value other than "DH" or "ECDH" ends step 2 after the
    // exchange.
    if (agreementAlg == "DH") {
        Log::debug([] { return std::string("Doing DH Mapping agreement"); });
        return doDHMappingAgreement(mappingKey, passportMapping, passportNonce);
    }
    if (agreementAlg == "ECDH") {
        Log::debug([] { return std::string("Doing ECDH Mapping agreement"); });
        return doECDHMappingAgreement(mappingKey, passportMapping, passportNonce);
    }
    throw ChipReaderError::PACEError("Step2GM", "Unsupported agreement algorithm");
}

AgreementKey PACEHandler::doDHMappingAgreement(const AgreementKey& mappingKey, ByteView passportPublicKeyData,
                                               ByteView nonce) {
    // Works on the raw EVP key. When OpenSSLUtils returns no parameters, its failure text becomes
    // the PACEHandlerError reason, which lets callers tell mapping failures from ChipReaderError
    // ones.
    MappingResult result = OpenSSLUtils::mapDHGeneric(mappingKey.evp(), passportPublicKeyData, nonce);
    if (!result.parameters)
        throw PACEHandlerError(PACEHandlerError::Case::DHKeyAgreementError, result.failure);
    return AgreementKey(std::move(result.parameters));
}

AgreementKey PACEHandler::doECDHMappingAgreement(const AgreementKey& mappingKey,
                                                 ByteView passportPublicKeyData, ByteView nonce) {
    // Same contract for ECDH; the tests show that a chip mapping point altered in one bit ends
    // here with ECDHKeyAgreementError.
    AgreementMapping result = OpenSSLUtils::mapECDHGeneric(mappingKey, passportPublicKeyData, nonce);
    if (!result.parameters)
        throw PACEHandlerError(PACEHandlerError::Case::ECDHKeyAgreementError, result.failure);
    return std::move(result.parameters);
}

std::pair<AgreementKey, AgreementKey> PACEHandler::doStep3KeyExchange(AgreementKey ephemeralParams) {
    Log::debug([] { return std::string("Doing PACE Step3 - Key Exchange"); });
    // The ephemeral pair is made on the mapped domain, not the standard one, so both sides' values
    // lie in the group that the nonce chose.
    AgreementKey keyPair = readerKeyPair(ephemeralParams);
    if (!keyPair) throw ChipReaderError::PACEError("Step3 KeyEx", "Unable to get create ephermeral key pair");
    Log::debug([] { return std::string("Generated Ephemeral key pair"); });
    // Releases the mapped parameters now that the key pair carries the domain.
    ephemeralParams = AgreementKey();

    auto publicValue = OpenSSLUtils::getPublicKeyData(keyPair);
    if (!publicValue || publicValue->empty())
        throw ChipReaderError::PACEError("Step3 KeyEx", "Unable to get public key from ephermeral key pair");
    Log::verbose([] { return std::string("Ephemeral public key - "); });
    Log::debug([] { return std::string("Sending ephemeral public key to passport"); });

    // The reader's ephemeral value goes out under 83, and the chip's returns under 84.
    ResponseAPDU response = tagReader->sendGeneralAuthenticate(
        wrapDO(0x83, *publicValue), expectedLengthForPublicValue(publicValue->size()), false);
    const Bytes passportValue = unwrapDO(0x84, response.data);
    // The chip's value must be a valid element of the mapped domain, and not our own.
    AgreementKey passportKey = passportValue == *publicValue
                                   ? AgreementKey()
                                   : OpenSSLUtils::decodePublicKeyFromBytes(passportValue, keyPair);
    // decodePublicKeyFromBytes is given our key pair so that the chip's bytes are read on the same
    // mapped domain. An echo of our own value becomes an empty key and is reported through this
    // same error.
    if (!passportKey)
        throw ChipReaderError::PACEError("Step3 KeyEx", "Unable to decode passports ephemeral key");
    // The tokens are computed over each key exactly as its owner sent it: chips differ
    // in whether a DH value keeps leading zero octets, and re-encoding would guess.
    pcdPublicKeyData_ = std::move(*publicValue);
    passportPublicKeyData_ = passportValue;
    Log::verbose([] { return std::string("Received passports ephemeral public key - "); });
    // Returned as (reader key pair, chip public key), the argument order doStep4KeyAgreement
    // takes.
    return {std::move(keyPair), std::move(passportKey)};
}

std::pair<SecretBytes, SecretBytes> PACEHandler::doStep4KeyAgreement(const AgreementKey& pcdKeyPair,
                                                                     const AgreementKey& passportPublicKey) {
    Log::debug([] { return std::string("Doing PACE Step4 Key Agreement..."); });
    Log::debug([] { return std::string("Computing shared secret..."); });
    // The secret moves into SecretBytes at once. ENC and MAC keys are both derived from it with
    // the suite's cipher and key length and differ only in the SMS mode.
    auto shared = OpenSSLUtils::computeSharedSecret(pcdKeyPair, passportPublicKey);
    if (!shared) throw ChipReaderError::PACEError("Step3 KeyAgreement", "Unable to compute shared secret");
    SecretBytes secret(std::move(*shared));
    Log::verbose([] { return std::string("Shared secret - "); });
    Log::debug([] { return std::string("Deriving ksEnc and ksMac keys from shared secret"); });

    SecureMessagingSessionKeyGenerator generator;
    SecretBytes ksEnc(generator.deriveKey(secret.view(), cipherAlg, keyLength, std::nullopt, SMSMode::ENC));
    SecretBytes ksMac(generator.deriveKey(secret.view(), cipherAlg, keyLength, std::nullopt, SMSMode::MAC));
    Log::verbose([] { return std::string("encKey - "); });
    Log::verbose([] { return std::string("macKey - "); });
    Log::debug([] { return std::string("Generating authentication token"); });

    Bytes pcdToken;
    try {
        // Our token is the MAC over the chip's ephemeral key as the chip sent it. Any exception
        // from encoding or MAC becomes this one PACEError text.
        pcdToken = generateAuthenticationToken(passportPublicKey, passportPublicKeyData_, ksMac);
    } catch (...) {
        throw ChipReaderError::PACEError(
            "Step3 KeyAgreement", "Unable to generate authentication token using passports public key");
    }
    Log::verbose([] { return std::string("authentication token - "); });
    Log::debug([] { return std::string("Sending auth token to passport"); });

    // The token travels in the last command of the chain, the only GENERAL AUTHENTICATE sent with
    // the final flag true.
    ResponseAPDU response = tagReader->sendGeneralAuthenticate(wrapDO(0x85, pcdToken), 256, true);
    auto records = BERTLVRecord::sequenceOfRecordsFromData(response.data);
    // An answer with no parseable record ends the run. A first record under a tag other than 86
    // only draws a warning, and its value is still compared.
    if (!records || records->empty()) throw ChipReaderError(C::InvalidASN1Value);
    const BERTLVRecord& first = records->front();
    if (first.tag() != 0x86)
        Log::warning([&] { return "Was expecting tag 0x86, found: " + std::to_string(first.tag()); });

    // The chip's token mirrors ours: the MAC over the reader's own ephemeral key as the reader
    // sent it, under the same ksMac.
    const Bytes expected = generateAuthenticationToken(pcdKeyPair, pcdPublicKeyData_, ksMac);
    Log::verbose([] { return std::string("Expecting authentication token from passport - "); });
    Log::verbose([] { return std::string("Received authentication token from passport - "); });
    // The comparison runs in constant time; our side is always the 8 bytes that
    // generateAuthenticationToken returns.
    if (!crypto::constantTimeEquals(first.value(), expected)) {
        // The tokens are MACs under the session key: only the fact is logged.
        const std::string reason = "Error PICC Token mismatch!";
        Log::error([&] { return reason; });
        throw ChipReaderError::PACEError("Step3 KeyAgreement", reason);
    }
    Log::debug([] { return std::string("Auth token from passport matches expected token!"); });
    // ksEnc first, then ksMac, as doPACE unpacks them.
    return {std::move(ksEnc), std::move(ksMac)};
}

Bytes PACEHandler::generateAuthenticationToken(const AgreementKey& publicKey, ByteView sentValue,
                                               const SecretBytes& macKey) {
    // For 3DES the encoded key is padded to 8-byte blocks before the DES MAC, while AES goes
    // straight to CMAC. A tag shorter than 8 bytes is an error either way, so each token is
    // exactly 8 bytes.
    Bytes data = encodePublicKey(paceOID, publicKey, sentValue);
    if (cipherAlg == "DESede") data = pad(data, 8);
    Log::verbose([] { return std::string("Generating Authentication Token"); });
    Log::verbose([] { return std::string("EncodedPubKey = "); });
    Log::verbose([] { return std::string("macKey = "); });
    Bytes mac = cipherAlg == "DESede" ? desMAC(macKey.view(), data)
                                      : OpenSSLUtils::generateAESCMAC(macKey.view(), data);
    if (mac.size() < 8)
        throw ChipReaderError::PACEError("Step3 KeyAgreement", "Unable to generate authentication token");
    // The token is the tag's first 8 bytes; the rest of an AES tag is sent nowhere, so it is
    // wiped rather than left in the vector's spare room.
    Bytes token(mac.begin(), mac.begin() + 8);
    secureWipe(mac);
    Log::verbose([] { return std::string("Generated authToken = "); });
    return token;
}

// Builds the 7F49 public-key object: the suite OID record, then the public value under 84 for a DH
// key or 86 otherwise. An empty sentValue falls back to encoding the value from the key.
Bytes PACEHandler::encodePublicKey(const std::string& oid, const AgreementKey& key, ByteView sentValue) {
    const Bytes encodedOid = OpenSSLUtils::asn1EncodeOID(oid);
    auto value = sentValue.empty() ? OpenSSLUtils::getPublicKeyData(key)
                                   : std::optional<Bytes>(Bytes(sentValue.begin(), sentValue.end()));
    if (!value || value->empty()) {
        Log::error(
            [] { return std::string("PACEHandler: encodePublicKey() - Unable to get public key data"); });
        throw ChipReaderError::InvalidDataPassed("Unable to get public key data");
    }
    auto oidRecord = BERTLVRecord::recordFromData(encodedOid);
    // The OID's DER bytes must parse back as a single record before they can be nested.
    if (!oidRecord) throw ChipReaderError(C::InvalidASN1Value);
    const std::uint64_t tag = OpenSSLUtils::isDHKey(key) ? 0x84 : 0x86;
    return BERTLVRecord(0x7F49, {*oidRecord, BERTLVRecord(tag, *value)}).data();
}

void PACEHandler::paceCompleted(const SecretBytes& ksEnc, const SecretBytes& ksMac) {
    // The new session's send sequence counter starts as 8 zero bytes.
    const Bytes ssc(8, 0);
    // Matched by prefix, so any name beginning "DESede" or "AES" picks that algorithm. The new
    // session replaces whatever the reader held; an unknown name throws and leaves the reader as
    // it was.
    if (cipherAlg.rfind("DESede", 0) == 0) {
        Log::info([] { return std::string("Restarting secure messaging using DESede encryption"); });
        tagReader->secureMessaging = std::make_shared<SecureMessaging>(
            SecureMessagingSupportedAlgorithms::DES, ksEnc.bytes(), ksMac.bytes(), ssc);
    } else if (cipherAlg.rfind("AES", 0) == 0) {
        Log::info([] { return std::string("Restarting secure messaging using AES encryption"); });
        tagReader->secureMessaging = std::make_shared<SecureMessaging>(
            SecureMessagingSupportedAlgorithms::AES, ksEnc.bytes(), ksMac.bytes(), ssc);
    } else {
        throw ChipReaderError::PACEError(
            "PACECompleted",
            "Not restarting secure messaging as unsupported cipher algorithm requested - " + cipherAlg);
    }
}

}  // namespace kyrel::nfc
