/*
 * Runs the card side of PACE and chip authentication, answering MSE:Set (INS 22) and GENERAL
 * AUTHENTICATE (INS 86) once install registers the handlers. Domain wraps a DH group or an EC
 * curve and does the card's arithmetic: scalars, public values, validation of peer values, shared
 * secrets and generic mapping. Impl holds the state of a PACE run (suite, step, ephemeral values)
 * or of a chip authentication (protocol, collected segments). manageSecurityEnvironment picks the
 * mode, and generalAuthenticate moves it forward. Each success installs a new CardSecureMessaging
 * session on the chip with keys derived from the shared secret. The constructor also builds the
 * static chip-authentication key that dg14 publishes.
 */
#include "sandbox/chip/card/CardSecurityProtocols.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <map>

#include "sandbox/chip/card/CardCrypto.h"
#include "sandbox/chip/card/CardSecureMessaging.h"
#include "sandbox/chip/card/SimulatedChip.h"

namespace kyrel::simchip {
namespace {

namespace cc = cardcrypto;

// Deleters that free OpenSSL objects on scope exit. BN_clear_free also zeroes the number's memory,
// which matters for private scalars.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct GroupFree {
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
using Point = std::unique_ptr<EC_POINT, PointFree>;
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;

// --- TLV ------------------------------------------------------------------------

Bytes tlv(std::uint16_t tag, ByteView value) {
    // Tags above 0xFF are written as two bytes, for example 7F49. Lengths use the short, 81 and 82
    // forms, so 300 bytes are encoded as 82 01 2C.
    Bytes out;
    if (tag > 0xFF) out.push_back(static_cast<std::uint8_t>(tag >> 8));
    out.push_back(static_cast<std::uint8_t>(tag));
    const std::size_t n = value.size();
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

/// One-byte-tag data objects of `data` by tag (the first of a tag counts); none when they do not parse whole.
std::optional<std::map<std::uint8_t, Bytes>> objects(ByteView data) {
    auto list = dataObjects(data);
    if (!list) return std::nullopt;
    std::map<std::uint8_t, Bytes> out;
    // emplace keeps the first value seen for a repeated tag.
    for (auto& [tag, value] : *list) out.emplace(tag, std::move(value));
    return out;
}

/// The content of the dynamic authentication data object 7C.
std::optional<Bytes> dynamicAuthenticationData(ByteView data) {
    auto outer = objects(data);
    // Exactly one object is allowed, and it must be 7C. Anything next to it rejects the whole
    // command.
    if (!outer || outer->size() != 1 || !outer->count(0x7C)) return std::nullopt;
    return outer->at(0x7C);
}

// Gives the full DER of a dotted OID, tag and length included. It sizes the buffer with a first
// call that writes nothing, then encodes. An unparsable OID gives an empty vector. Callers skip
// the first two bytes to compare content only.
Bytes oidDer(const std::string& oid) {
    ASN1_OBJECT* object = OBJ_txt2obj(oid.c_str(), 1);
    Bytes out(object ? static_cast<std::size_t>(i2d_ASN1_OBJECT(object, nullptr)) : 0);
    unsigned char* p = out.data();
    if (object) i2d_ASN1_OBJECT(object, &p);
    ASN1_OBJECT_free(object);
    return out;
}

// Minimal big-endian DER INTEGER for non-negative values. 0 gives 02 01 00, and 200 gives 02 02 00
// C8, because a leading high bit would read as negative.
Bytes integerDer(int value) {
    Bytes content;
    do {
        content.insert(content.begin(), static_cast<std::uint8_t>(value & 0xFF));
        value >>= 8;
    } while (value > 0);
    if (content[0] & 0x80) content.insert(content.begin(), 0x00);
    return tlv(0x02, content);
}

// Big-endian with leading zeros up to width. Width 0 gives the minimal encoding, and a number
// wider than width keeps all its bytes.
Bytes bnBytes(const BIGNUM* b, std::size_t width) {
    Bytes out(std::max(width, static_cast<std::size_t>(BN_num_bytes(b))));
    BN_bn2binpad(b, out.data(), static_cast<int>(out.size()));
    return out;
}

Bn bnOf(ByteView bytes) {
    return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// Null when the key lacks the parameter, for example a private value requested from a key that has
// none.
Bn pkeyBn(EVP_PKEY* key, const char* name) {
    BIGNUM* b = nullptr;
    EVP_PKEY_get_bn_param(key, name, &b);
    return Bn(b);
}

// Maps standardized domain parameter IDs 8 to 18 to OpenSSL curve NIDs. Any other ID gives
// NID_undef.
int curveNid(int parameterId) {
    switch (parameterId) {
        case 8:
            return NID_X9_62_prime192v1;
        case 9:
            return NID_brainpoolP192r1;
        case 10:
            return NID_secp224r1;
        case 11:
            return NID_brainpoolP224r1;
        case 12:
            return NID_X9_62_prime256v1;
        case 13:
            return NID_brainpoolP256r1;
        case 14:
            return NID_brainpoolP320r1;
        case 15:
            return NID_secp384r1;
        case 16:
            return NID_brainpoolP384r1;
        case 17:
            return NID_brainpoolP512r1;
        case 18:
            return NID_secp521r1;
        default:
            return NID_undef;
    }
}

// IDs 0 to 2 choose a named group as a DHX key. withKeyPair generates a fresh key pair; otherwise
// only the group parameters are loaded. Out-of-range IDs or any OpenSSL failure give null.
Pkey dhGroupKey(int group, bool withKeyPair) {
    const char* names[] = {"dh_1024_160", "dh_2048_224", "dh_2048_256"};
    if (group < 0 || group > 2) return nullptr;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(names[group]), 0),
        OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DHX", nullptr);
    EVP_PKEY* key = nullptr;
    if (withKeyPair) {
        if (EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_params(ctx, params) == 1)
            EVP_PKEY_generate(ctx, &key);
    } else if (EVP_PKEY_fromdata_init(ctx) == 1) {
        EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEY_PARAMETERS, params);
    }
    EVP_PKEY_CTX_free(ctx);
    return Pkey(key);
}

// --- Domains ----------------------------------------------------------------------

/// A DH group (p, q, g) or an EC group; the card's arithmetic on either.
class Domain {
  public:
    // IDs 0 to 2 fill p, q and g from the named DH group. Any other ID must name a curve through
    // curveNid. Null on any failure.
    static std::unique_ptr<Domain> standard(int parameterId) {
        auto d = std::make_unique<Domain>();
        if (parameterId >= 0 && parameterId <= 2) {
            Pkey params = dhGroupKey(parameterId, false);
            if (!params) return nullptr;
            d->p = pkeyBn(params.get(), OSSL_PKEY_PARAM_FFC_P);
            d->q = pkeyBn(params.get(), OSSL_PKEY_PARAM_FFC_Q);
            d->g = pkeyBn(params.get(), OSSL_PKEY_PARAM_FFC_G);
            if (!d->p || !d->q || !d->g) return nullptr;
            return d;
        }
        const int nid = curveNid(parameterId);
        if (nid == NID_undef) return nullptr;
        d->group.reset(EC_GROUP_new_by_curve_name(nid));
        return d->group ? std::move(d) : nullptr;
    }

    // Duplicates the numbers, so the caller keeps ownership of its own.
    static std::unique_ptr<Domain> ofDh(const BIGNUM* p, const BIGNUM* q, const BIGNUM* g) {
        auto d = std::make_unique<Domain>();
        d->p.reset(BN_dup(p));
        d->q.reset(BN_dup(q));
        d->g.reset(BN_dup(g));
        return d;
    }

    // A domain is EC exactly when group is set. DH domains leave it null and use p, q and g.
    bool ec() const { return group != nullptr; }
    const BIGNUM* order() const { return ec() ? EC_GROUP_get0_order(group.get()) : q.get(); }
    // Element width in bytes. For EC it is the field degree rounded up, so 256 bits give 32 and
    // 521 give 66. For DH it is the prime's length, for example 256 for a 2048-bit group.
    std::size_t elementBytes() const {
        return ec() ? static_cast<std::size_t>((EC_GROUP_get_degree(group.get()) + 7) / 8)
                    : static_cast<std::size_t>(BN_num_bytes(p.get()));
    }

    /// A private key in [1, order-1] from the chip's random bytes (taken as is when already in range).
    Bn scalar(SimulatedChip& chip) const {
        // Draws as many random bytes as the order has. Zero or a value not below the order is
        // folded to x mod (order-1) + 1, which always falls in [1, order-1].
        Bn x = bnOf(chip.randomBytes(static_cast<std::size_t>(BN_num_bytes(order()))));
        if (BN_is_zero(x.get()) || BN_cmp(x.get(), order()) >= 0) {
            Bn range(BN_dup(order()));
            BN_sub_word(range.get(), 1);
            Ctx ctx(BN_CTX_new());
            BN_mod(x.get(), x.get(), range.get(), ctx.get());
            BN_add_word(x.get(), 1);
        }
        return x;
    }

    /// The public value of `x` on the wire: an EC point uncompressed; a DH integer
    /// in the minimum number of octets, or padded to the prime's length.
    Bytes publicValue(const BIGNUM* x, bool padDh) const {
        Ctx ctx(BN_CTX_new());
        if (ec()) {
            Point point(EC_POINT_new(group.get()));
            // The EC public value is x·G, encoded uncompressed as 04 | X | Y.
            EC_POINT_mul(group.get(), point.get(), x, nullptr, nullptr, ctx.get());
            return encode(point.get());
        }
        Bn y(BN_new());
        // The DH public value is g^x mod p.
        BN_mod_exp(y.get(), g.get(), x, p.get(), ctx.get());
        return bnBytes(y.get(), padDh ? elementBytes() : 0);
    }

    /// A received public value in the encoding this chip insists on: a DH integer at the
    /// prime's length for a padding chip, without a leading zero octet otherwise.
    bool wellEncoded(ByteView value, bool padDh) const {
        // EC points are not checked here; combine validates them when they are used.
        if (ec()) return true;
        // With padding on, a 2048-bit group needs exactly 256 bytes. Without it, an empty value or
        // a leading zero byte is refused.
        return padDh ? value.size() == elementBytes() : !value.empty() && value[0] != 0;
    }

    /// A received DH value as this chip encodes integers (EC points stay as they are).
    Bytes reencoded(ByteView value, bool padDh) const {
        if (ec()) return Bytes(value.begin(), value.end());
        // Converting to a number and back drops or adds leading zeros, so a token over the peer's
        // value uses this chip's own integer encoding.
        Bn y = bnOf(value);
        return bnBytes(y.get(), padDh ? elementBytes() : 0);
    }

    /// The peer's value raised to (DH) or multiplied by (EC) `x`, as a point or an integer; validated first.
    bool combine(ByteView peer, const BIGNUM* x, Point& pointOut, Bn& integerOut) const {
        Ctx ctx(BN_CTX_new());
        if (ec()) {
            Point point(EC_POINT_new(group.get()));
            // The peer point must decode, must not be the point at infinity and must lie on the
            // curve. The product with x must not be infinity either.
            if (peer.empty() ||
                EC_POINT_oct2point(group.get(), point.get(), peer.data(), peer.size(), ctx.get()) != 1 ||
                EC_POINT_is_at_infinity(group.get(), point.get()) ||
                EC_POINT_is_on_curve(group.get(), point.get(), ctx.get()) != 1)
                return false;
            pointOut.reset(EC_POINT_new(group.get()));
            return EC_POINT_mul(group.get(), pointOut.get(), nullptr, point.get(), x, ctx.get()) == 1 &&
                   !EC_POINT_is_at_infinity(group.get(), pointOut.get());
        }
        Bn y = bnOf(peer);
        Bn pMinus1(BN_dup(p.get()));
        BN_sub_word(pMinus1.get(), 1);
        Bn check(BN_new());
        // A DH peer value must lie in 2..p-2 and satisfy y^q = 1 mod p, which places it in the
        // subgroup of order q.
        if (!y || BN_cmp(y.get(), BN_value_one()) <= 0 || BN_cmp(y.get(), pMinus1.get()) >= 0 ||
            BN_mod_exp(check.get(), y.get(), q.get(), p.get(), ctx.get()) != 1 || !BN_is_one(check.get()))
            return false;
        integerOut.reset(BN_new());
        return BN_mod_exp(integerOut.get(), y.get(), x, p.get(), ctx.get()) == 1;
    }

    /// The key-agreement secret: the x-coordinate (EC) or the integer (DH), at full width.
    std::optional<Bytes> sharedSecret(ByteView peer, const BIGNUM* x) const {
        Point point;
        Bn integer;
        if (!combine(peer, x, point, integer)) return std::nullopt;
        // The DH secret is padded to the prime's length. The EC secret is the affine x-coordinate
        // padded to the field width.
        if (!ec()) return bnBytes(integer.get(), elementBytes());
        Bn affineX(BN_new());
        Ctx ctx(BN_CTX_new());
        EC_POINT_get_affine_coordinates(group.get(), point.get(), affineX.get(), nullptr, ctx.get());
        return bnBytes(affineX.get(), elementBytes());
    }

    /// Generic mapping: the domain with generator s*G + H (EC) or g^s * h (DH).
    std::unique_ptr<Domain> mapped(ByteView nonce, ByteView peerMapping, const BIGNUM* x) const {
        // h is the combination of the card's x with the terminal's mapping value. The nonce s is
        // read as a big-endian integer.
        Point h;
        Bn hInt;
        if (!combine(peerMapping, x, h, hInt)) return nullptr;
        Bn s = bnOf(nonce);
        Ctx ctx(BN_CTX_new());
        if (ec()) {
            auto d = std::make_unique<Domain>();
            d->group.reset(EC_GROUP_dup(group.get()));
            Point generator(EC_POINT_new(group.get()));
            // One multiplication gives s on the group generator plus 1 times h, that is s*G + H.
            // The new group keeps the original order and cofactor.
            EC_POINT_mul(group.get(), generator.get(), s.get(), h.get(), BN_value_one(), ctx.get());
            if (EC_POINT_is_at_infinity(group.get(), generator.get()) ||
                EC_GROUP_set_generator(d->group.get(), generator.get(), EC_GROUP_get0_order(group.get()),
                                       EC_GROUP_get0_cofactor(group.get())) != 1)
                return nullptr;
            return d;
        }
        Bn gs(BN_new()), gMapped(BN_new());
        BN_mod_exp(gs.get(), g.get(), s.get(), p.get(), ctx.get());
        BN_mod_mul(gMapped.get(), gs.get(), hInt.get(), p.get(), ctx.get());
        // A mapped DH generator of 1 would make every later public value 1, so it is refused.
        if (BN_is_one(gMapped.get())) return nullptr;
        return ofDh(p.get(), q.get(), gMapped.get());
    }

    Bytes encode(const EC_POINT* point) const {
        // The first call returns only the encoded length, and the second writes into the buffer
        // sized from it.
        Bytes out(EC_POINT_point2oct(group.get(), point, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr));
        EC_POINT_point2oct(group.get(), point, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(),
                           nullptr);
        return out;
    }

    // EC domains use group; DH domains use p, q (the order) and g.
    Group group;
    Bn p, q, g;
};

// --- Suites -----------------------------------------------------------------------

struct Cipher {
    bool aes;
    int keyBits;
};

/// The cipher of a PACE or chip-authentication OID by its last arc (.1 3DES, .2/.3/.4 AES-128/192/256).
std::optional<Cipher> cipherOf(const std::string& oid) {
    // Only the last arc decides: .1 gives 3DES with 128 bits, .2 to .4 give AES-128, 192 and 256.
    // Any other arc, or a string without a dot, gives nothing.
    const auto dot = oid.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    const std::string last = oid.substr(dot + 1);
    if (last == "1") return Cipher{false, 128};
    if (last == "2") return Cipher{true, 128};
    if (last == "3") return Cipher{true, 192};
    if (last == "4") return Cipher{true, 256};
    return std::nullopt;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    // rfind starting at position 0 can match only at the start, so this is a prefix test.
    return text.rfind(prefix, 0) == 0;
}

// Derivation counter 1 gives the encryption key and 2 the MAC key. Every new session starts from
// an 8-byte zero counter.
std::unique_ptr<CardSecureMessaging> session(const Cipher& cipher, ByteView secret) {
    const auto kdf = cipher.aes ? cc::KdfCipher::AES : cc::KdfCipher::TripleDES;
    return std::make_unique<CardSecureMessaging>(
        cipher.aes ? CardSecureMessaging::Cipher::AES : CardSecureMessaging::Cipher::TripleDES,
        cc::deriveKey(secret, kdf, cipher.keyBits, 1), cc::deriveKey(secret, kdf, cipher.keyBits, 2),
        Bytes(8, 0));
}

/// The authentication token over a public value: MAC of 7F49 { 06 OID, 84|86 value }, 8 bytes.
Bytes token(const Cipher& cipher, ByteView macKey, const std::string& oid, ByteView publicValue, bool dh) {
    // The public value goes under tag 84 for DH and 86 for EC. Retail MAC needs the data padded to
    // 8 bytes first, while CMAC takes it unpadded.
    const Bytes data = tlv(0x7F49, join({oidDer(oid), tlv(dh ? 0x84 : 0x86, publicValue)}));
    Bytes mac = cipher.aes ? cc::cmac(macKey, data) : cc::retailMac(macKey, cc::pad(data, 8));
    mac.resize(8);
    return mac;
}

/// The chip-authentication key pair with a given private value.
Pkey fixedKey(const CardSecurityProtocols::ChipAuthentication& ca, ByteView privateKey) {
    using KeyType = CardSecurityProtocols::ChipAuthentication::KeyType;
    // Rebuilds the chip-authentication pair from a given private value. For DH it computes y = g^x
    // mod p and imports it as a DHX key pair under the group name. For EC it computes the point
    // x·G and imports it as an EC key pair under the curve's short name. Null when the domain or
    // curve cannot be built.
    Bn x = bnOf(privateKey);
    Ctx ctx(BN_CTX_new());
    std::string type;
    Bytes pub;
    const char* name = nullptr;
    if (ca.keyType == KeyType::DH) {
        auto domain = Domain::standard(ca.dhGroup);
        if (!domain) return nullptr;
        Bn y(BN_new());
        BN_mod_exp(y.get(), domain->g.get(), x.get(), domain->p.get(), ctx.get());
        static const char* const names[] = {"dh_1024_160", "dh_2048_224", "dh_2048_256"};
        name = names[ca.dhGroup];
        type = "DHX";
        OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
        OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, name, 0);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PUB_KEY, y.get());
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, x.get());
        OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
        OSSL_PARAM_BLD_free(bld);
        EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, type.c_str(), nullptr);
        EVP_PKEY* key = nullptr;
        if (pctx && EVP_PKEY_fromdata_init(pctx) == 1)
            EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_KEYPAIR, params);
        EVP_PKEY_CTX_free(pctx);
        OSSL_PARAM_free(params);
        return Pkey(key);
    }
    // The curve is looked up by its OpenSSL short name, for example prime256v1.
    Group group(EC_GROUP_new_by_curve_name(OBJ_sn2nid(ca.curve.c_str())));
    if (!group) return nullptr;
    Point point(EC_POINT_new(group.get()));
    EC_POINT_mul(group.get(), point.get(), x.get(), nullptr, nullptr, ctx.get());
    pub.resize(
        EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, ctx.get()));
    EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, pub.data(), pub.size(),
                       ctx.get());
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, ca.curve.c_str(), 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, x.get());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    OSSL_PARAM_BLD_free(bld);
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    if (pctx && EVP_PKEY_fromdata_init(pctx) == 1) EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_KEYPAIR, params);
    EVP_PKEY_CTX_free(pctx);
    OSSL_PARAM_free(params);
    return Pkey(key);
}

}  // namespace

// Mutable state shared by both handlers across commands, kept behind impl_.
struct CardSecurityProtocols::Impl {
    Options options;

    // Chip authentication: the static key pair and the key the card computes with.
    Pkey caKey;
    Bn caPrivate;  // what the card uses (another key when it does not know the real one)
    std::unique_ptr<Domain> caDomain;

    // None after every finished or failed run. Pace and ChipAuthentication tell
    // generalAuthenticate which flow the next command continues.
    enum class Mode { None, Pace, ChipAuthentication };
    Mode mode = Mode::None;

    // PACE run in progress.
    const PaceSuite* suite = nullptr;
    Cipher paceCipher{};
    // The PACE step expected next, 1 to 4. It is 0 when no run is active.
    int step = 0;
    Bytes nonce;
    // standard is the suite's domain. mapped is the domain with the generator from the generic
    // mapping of step 2.
    std::unique_ptr<Domain> standard, mapped;
    Bytes pcdEphemeral, icEphemeral, ksMac, secret;

    // Chip authentication by MSE:Set AT + GENERAL AUTHENTICATE.
    std::string caProtocol;
    // Contents of chained GENERAL AUTHENTICATE commands, gathered until the last, unchained one.
    Bytes caSegments;

    // Clears every per-run value and wipes the key material. Setting mode is left to the caller.
    void resetPace() {
        step = 0;
        suite = nullptr;
        nonce.clear();
        standard.reset();
        mapped.reset();
        pcdEphemeral.clear();
        icEphemeral.clear();
        secureWipeAll();
    }
    void secureWipeAll() {
        kyrel::secureWipe(ksMac);
        kyrel::secureWipe(secret);
    }
};

// Only shared ownership is offered, because install passes weak_from_this to the chip's handlers,
// which requires a shared_ptr owner.
std::shared_ptr<CardSecurityProtocols> CardSecurityProtocols::create(Options options) {
    return std::shared_ptr<CardSecurityProtocols>(new CardSecurityProtocols(std::move(options)));
}

CardSecurityProtocols::CardSecurityProtocols(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    if (!impl_->options.chipAuthentication) return;
    const ChipAuthentication& ca = *impl_->options.chipAuthentication;
    auto makeKey = [&]() -> Pkey {
        if (ca.keyType == ChipAuthentication::KeyType::DH) return dhGroupKey(ca.dhGroup, true);
        return Pkey(EVP_EC_gen(ca.curve.c_str()));
    };
    // A given private key fixes the pair; otherwise a fresh pair is generated. A null key makes
    // construction throw.
    impl_->caKey = ca.privateKey ? fixedKey(ca, *ca.privateKey) : makeKey();
    if (!impl_->caKey) throw std::runtime_error("chip-authentication key not made");
    // When the card must not know its key, the scalar it computes with comes from a second,
    // unrelated pair. Its secret then differs from the terminal's, while dg14 still publishes the
    // first pair's public key.
    Pkey used = ca.knowsPrivateKey ? nullptr : makeKey();
    impl_->caPrivate = pkeyBn(used ? used.get() : impl_->caKey.get(), OSSL_PKEY_PARAM_PRIV_KEY);
    // The DH domain comes from the named group. The EC domain is built from the curve's short
    // name, like the key itself.
    if (ca.keyType == ChipAuthentication::KeyType::DH) {
        impl_->caDomain = Domain::standard(ca.dhGroup);
    } else {
        impl_->caDomain = std::make_unique<Domain>();
        impl_->caDomain->group.reset(EC_GROUP_new_by_curve_name(OBJ_sn2nid(ca.curve.c_str())));
    }
}

CardSecurityProtocols::~CardSecurityProtocols() = default;

// Builds EF.CardAccess as a SET (31) holding one SEQUENCE (30) per configured suite, each with its
// OID, version 2 and parameter ID.
Bytes CardSecurityProtocols::cardAccess() const {
    Bytes entries;
    for (const PaceSuite& suite : impl_->options.pace) {
        const Bytes entry =
            tlv(0x30, join({oidDer(suite.oid), integerDer(2), integerDer(suite.parameterId)}));
        entries.insert(entries.end(), entry.begin(), entry.end());
    }
    return tlv(0x31, entries);
}

Bytes CardSecurityProtocols::dg14() const {
    // Empty when no chip-authentication key exists.
    if (!impl_->caKey) return {};
    const ChipAuthentication& ca = *impl_->options.chipAuthentication;
    unsigned char* der = nullptr;
    // Encodes the key as SubjectPublicKeyInfo. A negative length on error leaves spki empty.
    const int length = i2d_PUBKEY(impl_->caKey.get(), &der);
    const Bytes spki(der, der + std::max(length, 0));
    OPENSSL_free(der);
    const bool dh = ca.keyType == ChipAuthentication::KeyType::DH;
    // The key-info SEQUENCE holds the OID chosen by key type, the public key and an optional key
    // ID. A protocol OID adds a second SEQUENCE with version 1 and the same key ID. Everything is
    // wrapped in 31 and then 6E.
    Bytes keyInfo = join({oidDer(dh ? "0.4.0.127.0.7.2.2.1.1" : "0.4.0.127.0.7.2.2.1.2"), spki});
    if (ca.keyId) keyInfo = join({keyInfo, integerDer(*ca.keyId)});
    Bytes entries = tlv(0x30, keyInfo);
    if (ca.protocolOid) {
        Bytes info = join({oidDer(*ca.protocolOid), integerDer(1)});
        if (ca.keyId) info = join({info, integerDer(*ca.keyId)});
        entries = join({entries, tlv(0x30, info)});
    }
    return tlv(0x6E, tlv(0x31, entries));
}

void CardSecurityProtocols::install(SimulatedChip& chip) {
    // The handlers hold only a weak pointer, so once the object is gone they answer instruction
    // not supported instead of keeping it alive.
    std::weak_ptr<CardSecurityProtocols> self = weak_from_this();
    chip.setHandler(0x22, [self](SimulatedChip& c, const CommandAPDU& a) {
        auto me = self.lock();
        return me ? me->manageSecurityEnvironment(c, a) : ResponseAPDU::status(sw::kInsNotSupported);
    });
    chip.setHandler(0x86, [self](SimulatedChip& c, const CommandAPDU& a) {
        auto me = self.lock();
        return me ? me->generalAuthenticate(c, a) : ResponseAPDU::status(sw::kInsNotSupported);
    });
}

ResponseAPDU CardSecurityProtocols::manageSecurityEnvironment(SimulatedChip& chip,
                                                              const CommandAPDU& command) {
    Impl& s = *impl_;
    auto objs = objects(command.data);
    if (!objs) return ResponseAPDU::status(sw::kWrongData);
    const std::uint16_t p1p2 = static_cast<std::uint16_t>((command.p1 << 8) | command.p2);

    if (p1p2 == 0xC1A4) {  // MSE:Set AT for PACE
        // Any Set AT for PACE aborts a run in progress, even if this command fails.
        s.resetPace();
        s.mode = Impl::Mode::None;
        if (!objs->count(0x80) || !objs->count(0x83)) return ResponseAPDU::status(sw::kWrongData);
        for (const PaceSuite& suite : s.options.pace) {
            Bytes der = oidDer(suite.oid);
            // Tag 80 carries the OID content without 06 and the length. Suites are tried in
            // configured order, and the first match decides.
            if (Bytes(der.begin() + 2, der.end()) != objs->at(0x80)) continue;
            if (objs->at(0x83) != Bytes{0x01}) return ResponseAPDU::status(sw::kWrongData);  // MRZ only
            // An optional 84 must equal the suite's parameter ID as one byte.
            if (objs->count(0x84) && objs->at(0x84) != Bytes{static_cast<std::uint8_t>(suite.parameterId)})
                return ResponseAPDU::status(sw::kWrongData);
            auto cipher = cipherOf(suite.oid);
            s.standard = Domain::standard(suite.parameterId);
            if (!cipher || !s.standard) return ResponseAPDU::status(sw::kWrongData);
            // suite points into options.pace, which nothing here changes after construction.
            s.suite = &suite;
            s.paceCipher = *cipher;
            s.step = 1;
            s.mode = Impl::Mode::Pace;
            return {};
        }
        return ResponseAPDU::status(sw::kWrongData);
    }

    // Chip authentication needs a key and access already granted on the chip.
    if (!s.caKey || !chip.accessGranted()) return ResponseAPDU::status(sw::kConditionsNotSatisfied);
    const auto& ca = *s.options.chipAuthentication;
    // A missing 84 always matches. A present 84 needs a configured key ID and is accepted minimal
    // or with a leading sign zero: ID 200 as C8 or as 00 C8.
    auto keyIdMatches = [&]() {
        if (!objs->count(0x84)) return true;
        if (!ca.keyId) return false;
        Bytes expected = integerDer(*ca.keyId);
        const Bytes given = objs->at(0x84);
        Bytes content(expected.begin() + 2, expected.end());
        while (content.size() > 1 && content[0] == 0) content.erase(content.begin());
        return given == content || given == Bytes(expected.begin() + 2, expected.end());
    };
    if (!keyIdMatches()) return ResponseAPDU::status(sw::kWrongData);

    if (p1p2 == 0x41A6) {  // MSE:Set KAT: chip authentication with 3DES
        // The terminal's ephemeral public key arrives in 91, and the secret gives a 3DES session
        // with 128-bit keys.
        if (!objs->count(0x91)) return ResponseAPDU::status(sw::kWrongData);
        if (!s.caDomain->wellEncoded(objs->at(0x91), s.options.padDhPublicValues))
            return ResponseAPDU::status(sw::kWrongData);
        auto secret = s.caDomain->sharedSecret(objs->at(0x91), s.caPrivate.get());
        if (!secret) return ResponseAPDU::status(sw::kWrongData);
        // The answer goes out under the old keys; the new session takes over with the next command.
        chip.setSecureMessaging(session(Cipher{false, 128}, *secret));
        // The secret is wiped once the session keys are derived from it.
        kyrel::secureWipe(*secret);
        s.mode = Impl::Mode::None;
        ++chipAuthentications_;
        return {};
    }
    if (p1p2 == 0x41A4) {  // MSE:Set AT for chip authentication with AES
        if (!objs->count(0x80)) return ResponseAPDU::status(sw::kWrongData);
        std::string protocol;
        // The OID content is compared with six fixed protocol OIDs. Their last arc later picks the
        // AES key size through cipherOf.
        for (const char* candidate :
             {"0.4.0.127.0.7.2.2.3.1.2", "0.4.0.127.0.7.2.2.3.1.3", "0.4.0.127.0.7.2.2.3.1.4",
              "0.4.0.127.0.7.2.2.3.2.2", "0.4.0.127.0.7.2.2.3.2.3", "0.4.0.127.0.7.2.2.3.2.4"}) {
            const Bytes der = oidDer(candidate);
            if (Bytes(der.begin() + 2, der.end()) == objs->at(0x80)) protocol = candidate;
        }
        if (protocol.empty()) return ResponseAPDU::status(sw::kWrongData);
        s.caProtocol = protocol;
        s.caSegments.clear();
        s.mode = Impl::Mode::ChipAuthentication;
        return {};
    }
    // Any other P1-P2 is refused after the access and key-ID checks.
    return ResponseAPDU::status(sw::kIncorrectP1P2);
}

ResponseAPDU CardSecurityProtocols::generalAuthenticate(SimulatedChip& chip, const CommandAPDU& command) {
    Impl& s = *impl_;
    // Class bit 10 marks a command that is followed by more in a chain.
    const bool chained = (command.cla & 0x10) != 0;
    auto content = dynamicAuthenticationData(command.data);
    if (!content) return ResponseAPDU::status(sw::kWrongData);

    if (s.mode == Impl::Mode::ChipAuthentication) {
        // Chained parts only add to caSegments and get an empty default response. The last part
        // parses all the segments together as one object list.
        s.caSegments.insert(s.caSegments.end(), content->begin(), content->end());
        if (chained) return {};
        s.mode = Impl::Mode::None;
        auto objs = objects(s.caSegments);
        s.caSegments.clear();
        if (!objs || !objs->count(0x80)) return ResponseAPDU::status(sw::kWrongData);
        if (!s.caDomain->wellEncoded(objs->at(0x80), s.options.padDhPublicValues))
            return ResponseAPDU::status(sw::kWrongData);
        auto secret = s.caDomain->sharedSecret(objs->at(0x80), s.caPrivate.get());
        if (!secret) return ResponseAPDU::status(sw::kWrongData);
        // caProtocol always comes from the six fixed OIDs, whose last arcs all map to an AES
        // cipher.
        chip.setSecureMessaging(session(*cipherOf(s.caProtocol), *secret));
        kyrel::secureWipe(*secret);
        ++chipAuthentications_;
        // The answer is an empty 7C under the old session; the new session applies from the next
        // command.
        return {tlv(0x7C, {}), sw::kSuccess};
    }

    if (s.mode != Impl::Mode::Pace || !s.suite) return ResponseAPDU::status(sw::kConditionsNotSatisfied);
    auto objs = objects(*content);
    if (!objs) return ResponseAPDU::status(sw::kWrongData);
    // Any error ends the PACE run, so the terminal must start again with MSE:Set AT.
    auto fail = [&](std::uint16_t status) {
        s.resetPace();
        s.mode = Impl::Mode::None;
        return ResponseAPDU::status(status);
    };
    const bool dh = !s.standard->ec();
    // Suites under either prefix are marked integrated and refused at the generic-mapping step.
    const bool integrated = startsWith(s.suite->oid, "0.4.0.127.0.7.2.2.4.3.") ||
                            startsWith(s.suite->oid, "0.4.0.127.0.7.2.2.4.4.");

    switch (s.step) {
        case 1: {  // encrypted nonce
            // Step 1 takes an empty 7C in a chained command. The nonce is one cipher block: 16
            // bytes for AES, 8 for 3DES. It is encrypted without padding under K_pi, derived with
            // counter 3 from SHA-1 of the MRZ key.
            if (!objs->empty() || !chained) return fail(sw::kWrongData);
            s.nonce = chip.randomBytes(s.paceCipher.aes ? 16 : 8);
            const auto kdf = s.paceCipher.aes ? cc::KdfCipher::AES : cc::KdfCipher::TripleDES;
            Bytes kPi = cc::deriveKey(cc::sha1(asBytes(chip.config().mrzKey)), kdf, s.paceCipher.keyBits, 3);
            Bytes z = s.paceCipher.aes ? cc::aesCbc(true, kPi, Bytes(16, 0), s.nonce)
                                       : cc::des3Cbc(true, kPi, Bytes(8, 0), s.nonce);
            kyrel::secureWipe(kPi);
            s.step = 2;
            return {tlv(0x7C, tlv(0x80, z)), sw::kSuccess};
        }
        case 2: {  // generic mapping
            // The terminal's mapping value in 81 must be well encoded for the standard domain.
            // Integrated suites cannot use this step.
            if (integrated || !objs->count(0x81) || !chained ||
                !s.standard->wellEncoded(objs->at(0x81), s.options.padDhPublicValues))
                return fail(sw::kWrongData);
            // The card's mapping scalar is fresh and is dropped once its public value is sent.
            // Combined with the terminal's value and the nonce, it gives the mapped generator.
            Bn x = s.standard->scalar(chip);
            s.mapped = s.standard->mapped(s.nonce, objs->at(0x81), x.get());
            if (!s.mapped) return fail(sw::kWrongData);
            s.step = 3;
            return {tlv(0x7C, tlv(0x82, s.standard->publicValue(x.get(), s.options.padDhPublicValues))),
                    sw::kSuccess};
        }
        case 3: {  // key agreement on the mapped domain
            if (!objs->count(0x83) || !chained ||
                !s.mapped->wellEncoded(objs->at(0x83), s.options.padDhPublicValues))
                return fail(sw::kWrongData);
            // The terminal's ephemeral key is kept as received, for the shared secret now and for
            // the card's token in step 4.
            s.pcdEphemeral = objs->at(0x83);
            Bn x = s.mapped->scalar(chip);
            s.icEphemeral = s.mapped->publicValue(x.get(), s.options.padDhPublicValues);
            // Identical ephemeral public values from both sides are refused.
            if (s.icEphemeral == s.pcdEphemeral) return fail(sw::kWrongData);
            auto secret = s.mapped->sharedSecret(s.pcdEphemeral, x.get());
            if (!secret) return fail(sw::kWrongData);
            s.secret = std::move(*secret);
            const auto kdf = s.paceCipher.aes ? cc::KdfCipher::AES : cc::KdfCipher::TripleDES;
            // Only the MAC key is derived here. The session keys come from secret at step 4.
            s.ksMac = cc::deriveKey(s.secret, kdf, s.paceCipher.keyBits, 2);
            s.step = 4;
            return {tlv(0x7C, tlv(0x84, s.icEphemeral)), sw::kSuccess};
        }
        case 4: {  // mutual authentication
            // The last step must be unchained.
            if (!objs->count(0x85) || chained) return fail(sw::kWrongData);
            // The terminal's token covers the card's ephemeral value. The card's token covers the
            // terminal's value, re-encoded to this chip's integer form.
            const Bytes expected = token(s.paceCipher, s.ksMac, s.suite->oid, s.icEphemeral, dh);
            if (objs->at(0x85) != expected) return fail(sw::kAuthenticationFailed);
            const Bytes mine = token(s.paceCipher, s.ksMac, s.suite->oid,
                                     s.mapped->reencoded(s.pcdEphemeral, s.options.padDhPublicValues), dh);
            // The new session, the access grant and the run count are set before resetPace wipes
            // secret and ksMac.
            chip.setSecureMessaging(session(s.paceCipher, s.secret));
            chip.setAccessGranted(true);
            ++paceRuns_;
            s.resetPace();
            s.mode = Impl::Mode::None;
            return {tlv(0x7C, tlv(0x86, mine)), sw::kSuccess};
        }
        default:
            // A step outside 1 to 4 ends the run with conditions not satisfied.
            return fail(sw::kConditionsNotSatisfied);
    }
}

}  // namespace kyrel::simchip
