/*
 * Builds the files of a simulated electronic passport as tagged byte strings and signs them into
 * an EF.SOD with OpenSSL. Each makeX function returns one whole file, with its outer tag, length
 * and value. build collects the data groups in a map keyed by number and lists their outer tags in
 * EF.COM. It hashes all groups not left out into an LDSSecurityObject and wraps that in a CMS
 * SignedData signed by the test PKI's document signer. SodOptions switch on broken variants by
 * changing single steps of makeSod; the DG1 variant needs build to apply the same change to the
 * stored DG1 after signing.
 */
#include "sandbox/chip/document/SimulatedDocument.h"

#include <fstream>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "sandbox/chip/document/DerWriter.h"

namespace kyrel::simchip {

// Used as DocumentOptions' default mrz, so it goes unchanged into DG1's 0x5F1F element.
const char* const kSpecimenMrz =
    "P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<"
    "L898902C36UTO7408122F1204159ZE184226B<<<<<10";

namespace {

// OIDs used inside the SOD: the eContentType of the encapsulated LDSSecurityObject, the CMS
// SignedData content type, and the two signed attributes every SignerInfo here carries.
constexpr const char* kLdsSecurityObjectOid = "2.23.136.1.1.1";
constexpr const char* kSignedDataOid = "1.2.840.113549.1.7.2";
constexpr const char* kContentTypeOid = "1.2.840.113549.1.9.3";
constexpr const char* kMessageDigestOid = "1.2.840.113549.1.9.4";

// Turns a failed OpenSSL step into std::runtime_error prefixed with "simulated document: ", so
// callers can tell from the text which step failed.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("simulated document: ") + what);
}

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Writes the low `width` bytes of value, most significant first, filling from the right; e.g.
// bigEndian(0x1234, 3) gives {0x00, 0x12, 0x34}, and bits above width*8 are dropped.
Bytes bigEndian(std::uint64_t value, int width) {
    Bytes out(static_cast<std::size_t>(width));
    for (int i = width - 1; i >= 0; --i, value >>= 8)
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    return out;
}

// Digest AlgorithmIdentifier OID for the LDSSecurityObject and the SignerInfo; a value outside the
// enum falls through to the SHA-256 OID.
const char* digestOid(AaDigest digest) {
    switch (digest) {
        case AaDigest::SHA1:
            return "1.3.14.3.2.26";
        case AaDigest::SHA224:
            return "2.16.840.1.101.3.4.2.4";
        case AaDigest::SHA256:
            return "2.16.840.1.101.3.4.2.1";
        case AaDigest::SHA384:
            return "2.16.840.1.101.3.4.2.2";
        case AaDigest::SHA512:
            return "2.16.840.1.101.3.4.2.3";
    }
    return "2.16.840.1.101.3.4.2.1";
}

// RSA keys get the sha*WithRSAEncryption OID followed by NULL parameters; any other key is taken
// as ECDSA, and its OID stands alone with no parameters field.
Bytes signatureAlgorithm(EVP_PKEY* key, AaDigest digest) {
    bool rsa = EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
    const char* oid = nullptr;
    switch (digest) {
        case AaDigest::SHA1:
            oid = rsa ? "1.2.840.113549.1.1.5" : "1.2.840.10045.4.1";
            break;
        case AaDigest::SHA224:
            oid = rsa ? "1.2.840.113549.1.1.14" : "1.2.840.10045.4.3.1";
            break;
        case AaDigest::SHA256:
            oid = rsa ? "1.2.840.113549.1.1.11" : "1.2.840.10045.4.3.2";
            break;
        case AaDigest::SHA384:
            oid = rsa ? "1.2.840.113549.1.1.12" : "1.2.840.10045.4.3.3";
            break;
        case AaDigest::SHA512:
            oid = rsa ? "1.2.840.113549.1.1.13" : "1.2.840.10045.4.3.4";
            break;
    }
    return rsa ? der::sequence({der::oid(oid), der::null()}) : der::sequence({der::oid(oid)});
}

// Hashes in one call into a buffer of the largest digest size, then trims it to the real length,
// e.g. 20 bytes for SHA-1 or 64 for SHA-512.
Bytes digestOf(AaDigest digest, ByteView data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    check(EVP_Digest(data.data(), data.size(), out.data(), &length, evpDigest(digest), nullptr) == 1,
          "digest");
    out.resize(length);
    return out;
}

// Two-pass EVP_DigestSign: the first call, with a null buffer, only reports the largest signature
// size, and the second writes the signature. The resize matters for ECDSA, whose DER signatures
// vary in length. The context is freed before check, so a failure throws without leaking it.
Bytes sign(EVP_PKEY* key, AaDigest digest, ByteView data) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t length = 0;
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, evpDigest(digest), nullptr, key) == 1 &&
              EVP_DigestSign(ctx, nullptr, &length, data.data(), data.size()) == 1;
    Bytes signature(length);
    ok = ok && EVP_DigestSign(ctx, signature.data(), &length, data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    check(ok, "SOD signature");
    signature.resize(length);
    return signature;
}

// Encodes the issuer Name and serial INTEGER with i2d, which allocates its output when handed a
// null pointer, and puts them in a SEQUENCE for the SignerInfo's sid; makeSod's SignerInfo version
// 1 goes with this form.
Bytes issuerAndSerialNumber(X509* cert) {
    unsigned char* name = nullptr;
    int nameLength = i2d_X509_NAME(X509_get_issuer_name(cert), &name);
    unsigned char* serial = nullptr;
    int serialLength = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert), &serial);
    check(nameLength > 0 && serialLength > 0, "issuer and serial number");
    Bytes out = der::sequence({ByteView(name, static_cast<std::size_t>(nameLength)),
                               ByteView(serial, static_cast<std::size_t>(serialLength))});
    OPENSSL_free(name);
    OPENSSL_free(serial);
    return out;
}

}  // namespace

// EF.COM: two fixed version elements and a 0x5C element holding the one-byte outer tags of the
// present data groups, in the order the caller gives them.
Bytes makeCom(const Bytes& tags) {
    return der::tlv(0x60, der::concat({der::tlv(0x5F01, bytesOf("0107")), der::tlv(0x5F36, bytesOf("040000")),
                                       der::tlv(0x5C, tags)}));
}

// The whole encoding, both tags included, is what the SOD hashes for DG1.
Bytes makeDG1(const std::string& mrz) {
    return der::tlv(0x61, der::tlv(0x5F1F, bytesOf(mrz)));
}

// DG2 nests one biometric template: the group template 0x7F61 holds a count and a 0x7F60 template,
// whose 0xA1 header precedes the 0x5F2E facial-record block.
Bytes makeDG2(const Bytes& image, FaceFormat format) {
    Bytes imageInfo = der::concat({
        Bytes{0x01},  // face image type: full frontal
        Bytes{static_cast<std::uint8_t>(format == FaceFormat::Jpeg2000 ? 1 : 0)},  // image data type
        bigEndian(kFaceWidth, 2), bigEndian(kFaceHeight, 2), Bytes{0x01},          // colour space: RGB 24
        Bytes{0x02},                       // source: digital still camera
        bigEndian(0, 2), bigEndian(0, 2),  // device type, quality
    });
    Bytes facialInformation = der::concat({
        bigEndian(0, 2),         // feature points
        Bytes{0x02},             // gender: female
        Bytes{0x03},             // eye colour: brown
        Bytes{0x04},             // hair colour: brown
        bigEndian(0x000001, 3),  // features are specified, none present
        bigEndian(1, 2),         // expression: neutral
        bigEndian(0, 3),
        bigEndian(0, 3),
    });
    // Record length counting its own 4-byte length field: facialInformation is 16 bytes and
    // imageInfo 12, so a 1000-byte image gives 4 + 16 + 12 + 1000 = 1032.
    std::size_t facialRecordLength = 4 + facialInformation.size() + imageInfo.size() + image.size();
    // Block header: two 4-byte strings (each literal's terminating zero taken as the fourth byte),
    // the total length, a record count of 1 and the record length. That is 14 header bytes, so the
    // 1032-byte record gives a total of 1046.
    Bytes block = der::concat({
        bytesOf(std::string("FAC", 4)),
        bytesOf(std::string("010", 4)),
        bigEndian(14 + facialRecordLength, 4),
        bigEndian(1, 2),
        bigEndian(facialRecordLength, 4),
        facialInformation,
        imageInfo,
        image,
    });
    Bytes header = der::concat({der::tlv(0x80, Bytes{0x01, 0x01}), der::tlv(0x81, Bytes{0x02}),
                                der::tlv(0x82, Bytes{0x00}), der::tlv(0x87, Bytes{0x01, 0x01}),
                                der::tlv(0x88, Bytes{0x00, 0x08})});
    Bytes bit = der::tlv(0x7F60, der::concat({der::tlv(0xA1, header), der::tlv(0x5F2E, block)}));
    // The 0x02 element inside 0x7F61 is the number of templates that follow, one here; adding a
    // template means changing this byte too.
    return der::tlv(0x75, der::tlv(0x7F61, der::concat({der::tlv(0x02, Bytes{0x01}), bit})));
}

// DG7 holds one displayed image: the 0x02 count of 1 followed by the image under 0x5F43.
Bytes makeDG7(const Bytes& image) {
    return der::tlv(0x67, der::concat({der::tlv(0x02, Bytes{0x01}), der::tlv(0x5F43, image)}));
}

// The 0x5C list names the two-byte tags of the elements that follow, in the same order; adding or
// dropping an element means editing that list as well.
Bytes makeDG11() {
    return der::tlv(
        0x6B,
        der::concat({
            der::tlv(0x5C, Bytes{0x5F, 0x0E, 0x5F, 0x10, 0x5F, 0x2B, 0x5F, 0x11, 0x5F, 0x42, 0x5F, 0x12}),
            der::tlv(0x5F0E, bytesOf("ERIKSSON<<ANNA<MARIA")),
            der::tlv(0x5F10, bytesOf("123456789")),
            der::tlv(0x5F2B, bytesOf("19740812")),
            der::tlv(0x5F11, bytesOf("ZENITH<UTOPIA")),
            der::tlv(0x5F42, bytesOf("1 MAIN STREET<ZENITH<UTOPIA")),
            der::tlv(0x5F12, bytesOf("+1 555 0100")),
        }));
}

// As in DG11, the 0x5C list must name the three elements that follow; 0x5F26 is raw bytes rather
// than text.
Bytes makeDG12() {
    return der::tlv(0x6C, der::concat({
                              der::tlv(0x5C, Bytes{0x5F, 0x19, 0x5F, 0x26, 0x5F, 0x55}),
                              der::tlv(0x5F19, bytesOf("UTOPIA PASSPORT OFFICE")),
                              der::tlv(0x5F26, Bytes{0x20, 0x12, 0x04, 0x16}),
                              der::tlv(0x5F55, bytesOf("20120416093000")),
                          }));
}

// i2d_PUBKEY writes only the SubjectPublicKeyInfo, so build can pass the private
// active-authentication key and DG15 still carries only its public half.
Bytes makeDG15(EVP_PKEY* publicKey) {
    unsigned char* spki = nullptr;
    int length = i2d_PUBKEY(publicKey, &spki);
    check(length > 0, "DG15 key");
    Bytes out = der::tlv(0x6F, ByteView(spki, static_cast<std::size_t>(length)));
    OPENSSL_free(spki);
    return out;
}

namespace {

// The map iterates in ascending data-group number, so the hash list comes out sorted. Each entry
// is SEQUENCE { INTEGER number, OCTET STRING hash of the whole file }, and numbers in
// groupsLeftOut are skipped. The result is SEQUENCE { version 0, digest AlgorithmIdentifier, hash
// list }.
Bytes ldsSecurityObjectOf(const std::map<int, Bytes>& dataGroups, const SodOptions& options) {
    Bytes hashList;
    for (const auto& [number, file] : dataGroups) {
        if (options.groupsLeftOut.count(number)) continue;
        Bytes h = der::sequence({der::integer(number), der::octetString(digestOf(options.digest, file))});
        hashList.insert(hashList.end(), h.begin(), h.end());
    }
    Bytes algorithm = der::sequence({der::oid(digestOid(options.digest))});
    return der::sequence({der::integer(0), algorithm, der::tlv(0x30, hashList)});
}

// The DG1 that replaces the signed one (dg1ReplacedAfterSigning).
void replaceAfterSigning(Bytes& dg1) {
    // Flips the lowest bit of the last byte, which for a DG1 from makeDG1 is the last MRZ
    // character; the file must not be empty. makeSod and build must both apply this same change.
    dg1.back() ^= 0x01;  // one MRZ character changed
}

}  // namespace

// The signature covers the signed attributes, whose messageDigest always hashes the
// LDSSecurityObject over the groups as passed, while the encapsulated content may be a rewritten
// copy; the result is ContentInfo under tag 0x77.
Bytes makeSod(const std::map<int, Bytes>& dataGroups, const SodOptions& options, const TestPki& pki) {
    Bytes algorithm = der::sequence({der::oid(digestOid(options.digest))});
    Bytes signedLdsSecurityObject = ldsSecurityObjectOf(dataGroups, options);
    Bytes ldsSecurityObject = signedLdsSecurityObject;
    // Only the encapsulated copy is rebuilt over the altered DG1. The messageDigest below still
    // hashes signedLdsSecurityObject, so the signature stays valid and only the comparison of
    // content digest with messageDigest fails.
    if (options.dg1ReplacedAfterSigning) {
        std::map<int, Bytes> listed = dataGroups;
        replaceAfterSigning(listed.at(1));
        ldsSecurityObject = ldsSecurityObjectOf(listed, options);
    }

    KeyHandle signerKey = pki.documentSignerKey;
    CertificateHandle signerCertificate = pki.documentSignerCertificate;
    std::vector<Bytes> certificates{certificateDer(pki.documentSignerCertificate.get())};
    // The rogue signer is a fresh P-256 key with a self-signed certificate (no issuer passed) and
    // serial 2, appended after the genuine one. The SignerInfo then names it and is signed by it,
    // so it does not chain to the CSCA.
    if (options.rogueSigner) {
        signerKey = generateKey(KeyKind::EcP256);
        signerCertificate =
            issueCertificate(signerKey.get(), "Kyrel Test Document Signer", false, nullptr, nullptr, 2);
        certificates.push_back(certificateDer(signerCertificate.get()));
    }

    // Signed attributes are contentType naming the LDSSecurityObject and messageDigest over it.
    // They are concatenated without an outer tag so the same content can carry two different tags
    // below.
    Bytes signedAttributesContent;
    for (const Bytes& attribute :
         {der::sequence({der::oid(kContentTypeOid), der::setOf({der::oid(kLdsSecurityObjectOid)})}),
          der::sequence({der::oid(kMessageDigestOid),
                         der::setOf({der::octetString(digestOf(options.digest, signedLdsSecurityObject))})})}) {
        signedAttributesContent.insert(signedAttributesContent.end(), attribute.begin(), attribute.end());
    }
    // Signed as SET OF; stored under the implicit [0] tag.
    Bytes signature = sign(signerKey.get(), options.digest, der::tlv(0x31, signedAttributesContent));
    // Flips one bit in the middle byte after signing, leaving every hash intact, so only signature
    // verification can catch it.
    if (options.corruptSignature) signature[signature.size() / 2] ^= 0x01;

    // SignerInfo version 1 with issuerAndSerialNumber, digest algorithm, [0] signed attributes,
    // the signature algorithm of the key actually used, and the signature.
    Bytes signerInfo = der::sequence({
        der::integer(1),
        issuerAndSerialNumber(signerCertificate.get()),
        algorithm,
        der::tlv(0xA0, signedAttributesContent),
        signatureAlgorithm(signerKey.get(), options.digest),
        der::octetString(signature),
    });
    // The certificates are concatenated DER and stored under the implicit [0] tag 0xA0; with
    // rogueSigner, the genuine signer certificate comes first.
    Bytes certificateSet;
    for (const Bytes& c : certificates) certificateSet.insert(certificateSet.end(), c.begin(), c.end());
    Bytes encapsulated = der::sequence(
        {der::oid(kLdsSecurityObjectOid), der::explicitTag(0, der::octetString(ldsSecurityObject))});
    // SignedData version 3; without includeCertificates the certificates field is dropped, so a
    // verifier must find the signer certificate elsewhere.
    Bytes signedData = options.includeCertificates
                           ? der::sequence({der::integer(3), der::setOf({algorithm}), encapsulated,
                                            der::tlv(0xA0, certificateSet), der::setOf({signerInfo})})
                           : der::sequence({der::integer(3), der::setOf({algorithm}), encapsulated,
                                            der::setOf({signerInfo})});
    Bytes contentInfo = der::sequence({der::oid(kSignedDataOid), der::explicitTag(0, signedData)});
    return der::tlv(0x77, contentInfo);
}

// Returns a pointer into files, or nullptr for an absent id; it stays valid until that entry is
// erased or the document is destroyed.
const Bytes* SimulatedDocument::file(std::uint16_t fileId) const {
    auto it = files.find(fileId);
    return it == files.end() ? nullptr : &it->second;
}

// n maps to file id 0x0100 + n, e.g. DG11 to 0x010B; an absent group throws std::out_of_range
// instead of giving null.
const Bytes& SimulatedDocument::dataGroup(int n) const {
    const Bytes* f = file(documentFile::dataGroup(n));
    if (!f) throw std::out_of_range("simulated document has no DG" + std::to_string(n));
    return *f;
}

// The simchip:: qualification is needed because this member hides the free function of the same
// name. Without a key, as when activeAuthenticationKey was None, it throws std::logic_error.
Bytes SimulatedDocument::internalAuthenticate(ByteView challenge) const {
    if (!activeAuthenticationKey)
        throw std::logic_error("simulated document has no active-authentication key");
    return simchip::internalAuthenticate(activeAuthenticationKey.get(), challenge);
}

// The file is truncated first; the stream state after writing decides whether check throws.
void SimulatedDocument::writeTrustAnchors(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << trustAnchorsPem;
    check(static_cast<bool>(out), "cannot write trust anchors");
}

SimulatedDocument SimulatedDocument::build(const DocumentOptions& options) {
    // Without an explicit PKI, every document uses the process-wide TestPki, so all their SODs
    // chain to the same CSCA.
    const TestPki& pki = options.pki ? *options.pki : TestPki::shared();
    SimulatedDocument document;
    document.mrz = options.mrz;
    document.trustAnchorsPem = pki.trustAnchorsPem();

    std::map<int, Bytes> groups;
    Bytes tags;
    // DG1 and DG2 are always present and the rest depend on options; each pushed byte must equal
    // that group's outer tag, since EF.COM lists exactly these bytes.
    groups[1] = makeDG1(options.mrz);
    tags.push_back(0x61);
    groups[2] = makeDG2(syntheticFace(options.faceFormat), options.faceFormat);
    tags.push_back(0x75);
    if (options.withDG7) {
        groups[7] = makeDG7(syntheticSignature());
        tags.push_back(0x67);
    }
    if (options.withDG11) {
        groups[11] = makeDG11();
        tags.push_back(0x6B);
    }
    if (options.withDG12) {
        groups[12] = makeDG12();
        tags.push_back(0x6C);
    }
    // DG14 is taken as a finished file and, unlike EF.CardAccess, is listed in EF.COM and hashed
    // into the SOD.
    if (options.dg14) {
        groups[14] = *options.dg14;
        tags.push_back(0x6E);
    }
    // Rsa gives a 1024-bit RSA key and Ec a P-256 key. The private key stays in the document for
    // internalAuthenticate, and DG15 carries its public part.
    if (options.activeAuthenticationKey != AaKeyKind::None) {
        document.activeAuthenticationKey = generateKey(
            options.activeAuthenticationKey == AaKeyKind::Rsa ? KeyKind::Rsa1024 : KeyKind::EcP256);
        groups[15] = makeDG15(document.activeAuthenticationKey.get());
        tags.push_back(0x6F);
    }

    // EF.COM is built after all tags are pushed and is not itself hashed into the SOD.
    document.files[documentFile::kCom] = makeCom(tags);
    // makeSod must see the groups before replaceAfterSigning runs; the stored DG1 is then altered
    // to match the rewritten hash list.
    document.files[documentFile::kSod] = makeSod(groups, options.sod, pki);
    if (options.sod.dg1ReplacedAfterSigning) replaceAfterSigning(groups.at(1));
    // Moves each group's bytes into files under 0x0100 + number; groups is not used afterwards.
    for (auto& [number, file] : groups) document.files[documentFile::dataGroup(number)] = std::move(file);
    // EF.CardAccess is stored as given, neither listed in EF.COM nor hashed.
    if (options.cardAccess) document.files[documentFile::kCardAccess] = *options.cardAccess;
    return document;
}

}  // namespace kyrel::simchip
