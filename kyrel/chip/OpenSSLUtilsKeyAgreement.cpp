// Key agreement of PACE and chip authentication over OpenSSL 3 EVP keys.

#include "kyrel/chip/OpenSSLUtils.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dh.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>

#include <cstring>

#include "kyrel/chip/Log.h"

namespace kyrel::nfc {

void EvpPkeyFree::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}

namespace {

struct BnFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct BnCtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
struct GroupFree {
    void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
};
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
struct PointFree {
    void operator()(EC_POINT* point) const { EC_POINT_clear_free(point); }
};
using Point = std::unique_ptr<EC_POINT, PointFree>;
struct ParamBldFree {
    void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree>;
struct ParamsFree {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
using Params = std::unique_ptr<OSSL_PARAM, ParamsFree>;
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

Bn bnFrom(ByteView bytes) {
    return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

Bytes bnToBytes(const BIGNUM* bn, std::size_t width = 0) {
    const std::size_t minimal = static_cast<std::size_t>(BN_num_bytes(bn));
    Bytes out(std::max(minimal, width));
    BN_bn2binpad(bn, out.data(), static_cast<int>(out.size()));
    return out;
}

Bn getBn(const EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return nullptr;
    return Bn(bn);
}

/// The EC group of a key or of EC domain parameters (named or explicit).
Group groupOf(const EVP_PKEY* key) {
    OSSL_PARAM* raw = nullptr;
    if (EVP_PKEY_todata(key, EVP_PKEY_KEY_PARAMETERS, &raw) != 1) return nullptr;
    Params params(raw);
    return Group(EC_GROUP_new_from_params(params.get(), nullptr, nullptr));
}

EvpPkey fromData(const char* type, int selection, OSSL_PARAM* params) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &key, selection, params) != 1) return nullptr;
    return EvpPkey(key);
}

/// Explicit prime-field EC parameters of `group`, optionally with a key.
EvpPkey ecKeyFromGroup(const EC_GROUP* group, const BIGNUM* privateKey, const EC_POINT* publicKey) {
    BnCtx ctx(BN_CTX_new());
    Bn p(BN_new()), a(BN_new()), b(BN_new());
    if (!ctx || !p || !a || !b || EC_GROUP_get_curve(group, p.get(), a.get(), b.get(), ctx.get()) != 1)
        return nullptr;
    const EC_POINT* generator = EC_GROUP_get0_generator(group);
    const BIGNUM* order = EC_GROUP_get0_order(group);
    const BIGNUM* cofactor = EC_GROUP_get0_cofactor(group);
    if (!generator || !order || !cofactor) return nullptr;
    Bytes g(EC_POINT_point2oct(group, generator, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, ctx.get()));
    if (g.empty() || EC_POINT_point2oct(group, generator, POINT_CONVERSION_UNCOMPRESSED, g.data(), g.size(),
                                        ctx.get()) != g.size())
        return nullptr;
    Bytes pub;
    if (publicKey) {
        pub.resize(
            EC_POINT_point2oct(group, publicKey, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, ctx.get()));
        if (pub.empty() || EC_POINT_point2oct(group, publicKey, POINT_CONVERSION_UNCOMPRESSED, pub.data(),
                                              pub.size(), ctx.get()) != pub.size())
            return nullptr;
    }
    ParamBld bld(OSSL_PARAM_BLD_new());
    if (!bld) return nullptr;
    bool ok =
        OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_EC_FIELD_TYPE, SN_X9_62_prime_field, 0) &&
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_EC_P, p.get()) &&
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_EC_A, a.get()) &&
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_EC_B, b.get()) &&
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_EC_GENERATOR, g.data(), g.size()) &&
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_EC_ORDER, order) &&
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_EC_COFACTOR, cofactor);
    if (ok && publicKey)
        ok = OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
    if (ok && privateKey) ok = OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, privateKey);
    if (!ok) return nullptr;
    Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    if (!params) return nullptr;
    const int selection = privateKey  ? EVP_PKEY_KEYPAIR
                          : publicKey ? EVP_PKEY_PUBLIC_KEY
                                      : EVP_PKEY_KEY_PARAMETERS;
    return fromData("EC", selection, params.get());
}

struct DhDomain {
    Bn p, q, g;
};

std::optional<DhDomain> dhDomainOf(const EVP_PKEY* key) {
    DhDomain d{getBn(key, OSSL_PKEY_PARAM_FFC_P), getBn(key, OSSL_PKEY_PARAM_FFC_Q),
               getBn(key, OSSL_PKEY_PARAM_FFC_G)};
    if (!d.p || !d.g) return std::nullopt;
    return d;
}

EvpPkey dhKey(const DhDomain& d, const BIGNUM* pub, const BIGNUM* priv) {
    ParamBld bld(OSSL_PARAM_BLD_new());
    if (!bld) return nullptr;
    bool ok = OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_P, d.p.get()) &&
              OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_G, d.g.get());
    if (ok && d.q) ok = OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_Q, d.q.get());
    if (ok && pub) ok = OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub);
    if (ok && priv) ok = OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv);
    if (!ok) return nullptr;
    Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    if (!params) return nullptr;
    const int selection = priv ? EVP_PKEY_KEYPAIR : pub ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEY_PARAMETERS;
    return fromData(d.q ? "DHX" : "DH", selection, params.get());
}

/// A DH public value must lie in 2..p-2 and, when the subgroup order q is known, satisfy y^q = 1 mod p.
bool validDhPublic(const DhDomain& d, const BIGNUM* y, BN_CTX* ctx) {
    Bn pMinus1(BN_dup(d.p.get()));
    if (!pMinus1 || BN_sub_word(pMinus1.get(), 1) != 1) return false;
    if (BN_cmp(y, BN_value_one()) <= 0 || BN_cmp(y, pMinus1.get()) >= 0) return false;
    if (!d.q) return true;
    Bn r(BN_new());
    return r && BN_mod_exp(r.get(), y, d.q.get(), d.p.get(), ctx) == 1 && BN_is_one(r.get());
}

/// An EC public value must be a point of the group other than the point at infinity.
Point decodeValidPoint(const EC_GROUP* group, ByteView bytes, BN_CTX* ctx) {
    Point point(EC_POINT_new(group));
    const bool valid = point && !bytes.empty() &&
                       EC_POINT_oct2point(group, point.get(), bytes.data(), bytes.size(), ctx) == 1 &&
                       !EC_POINT_is_at_infinity(group, point.get()) &&
                       EC_POINT_is_on_curve(group, point.get(), ctx) == 1;
    if (!valid) {
        ERR_clear_error();  // a refused chip value is an expected outcome, not a library fault
        return nullptr;
    }
    return point;
}

/// The peer's public key is an element of its group. For an EC key of a
/// curve with cofactor 1 a point on the curve other than infinity is one (the
/// quick check); other curves and DH keys get the full check (order, subgroup).
bool validPeer(const EVP_PKEY* key) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY*>(key), nullptr));
    if (!ctx) return false;
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
        Bn cofactor = getBn(key, OSSL_PKEY_PARAM_EC_COFACTOR);
        if (cofactor && BN_is_one(cofactor.get())) return EVP_PKEY_public_check_quick(ctx.get()) == 1;
    }
    return EVP_PKEY_public_check(ctx.get()) == 1;
}

}  // namespace

bool OpenSSLUtils::isDHKey(const EVP_PKEY* key) {
    const int id = EVP_PKEY_get_base_id(key);
    return id == EVP_PKEY_DH || id == EVP_PKEY_DHX;
}

bool OpenSSLUtils::isECKey(const EVP_PKEY* key) {
    return EVP_PKEY_get_base_id(key) == EVP_PKEY_EC;
}

int OpenSSLUtils::ecOrderBits(const EVP_PKEY* key) {
    // For an EC key OpenSSL reports the bit size of the group order.
    return key && isECKey(key) ? EVP_PKEY_get_bits(key) : 0;
}

std::optional<Bytes> OpenSSLUtils::getPublicKeyData(const EVP_PKEY* key) {
    if (!key) return std::nullopt;
    if (isDHKey(key)) {
        // An unsigned integer in the minimum number of octets (ICAO 9303-11 9.4.1, TR-03110-3
        // D.2.1.1). Chips that pad to the prime's length are met by sending our own keys at full
        // length only (generateFullLengthKeyPair) and by taking theirs as sent.
        Bn pub = getBn(key, OSSL_PKEY_PARAM_PUB_KEY);
        if (!pub) return std::nullopt;
        return bnToBytes(pub.get());
    }
    if (isECKey(key)) {
        std::size_t length = 0;
        if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length) != 1 ||
            length == 0)
            return std::nullopt;
        Bytes out(length);
        if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &length) !=
            1)
            return std::nullopt;
        out.resize(length);
        if (!out.empty() && out[0] != 0x04) {
            // Keys carrying a compressed point are re-encoded uncompressed, as the wire wants.
            Group group = groupOf(key);
            BnCtx ctx(BN_CTX_new());
            Point point = group && ctx ? decodeValidPoint(group.get(), out, ctx.get()) : nullptr;
            if (!point) return std::nullopt;
            Bytes full(EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, nullptr, 0,
                                          ctx.get()));
            EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, full.data(),
                               full.size(), ctx.get());
            return full;
        }
        return out;
    }
    return Bytes{};
}

EvpPkey OpenSSLUtils::decodePublicKeyFromBytes(ByteView pubKeyData, const EVP_PKEY* params) {
    if (!params || pubKeyData.empty()) return nullptr;
    BnCtx ctx(BN_CTX_new());
    if (!ctx) return nullptr;
    if (isDHKey(params)) {
        auto domain = dhDomainOf(params);
        Bn y = bnFrom(pubKeyData);
        if (!domain || !y || !validDhPublic(*domain, y.get(), ctx.get())) return nullptr;
        return dhKey(*domain, y.get(), nullptr);
    }
    if (!isECKey(params)) return nullptr;
    Group group = groupOf(params);
    if (!group) return nullptr;
    Point point = decodeValidPoint(group.get(), pubKeyData, ctx.get());
    if (!point) return nullptr;
    return ecKeyFromGroup(group.get(), nullptr, point.get());
}

std::optional<Bytes> OpenSSLUtils::computeSharedSecret(const EVP_PKEY* privateKeyPair,
                                                       const EVP_PKEY* publicKey) {
    if (!privateKeyPair || !publicKey) return std::nullopt;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY*>(privateKeyPair), nullptr));
    const bool dh = isDHKey(privateKeyPair);
    auto fail = [](const char* what) {
        const std::string detail = getOpenSSLError();
        Log::error([&] { return std::string("ERROR - ") + what + " " + detail; });
        return std::nullopt;
    };
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) return fail("derive init");
    // A DH secret is an octet string of the modulus length: keep its leading zero bytes.
    if (dh && EVP_PKEY_CTX_set_dh_pad(ctx.get(), 1) != 1) return fail("set padding");
    if (!validPeer(publicKey)) return fail("peer public key");
    if (EVP_PKEY_derive_set_peer_ex(ctx.get(), const_cast<EVP_PKEY*>(publicKey), 0) != 1)
        return fail("set peer");
    std::size_t length = 0;
    if (EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1 || length == 0) return fail("length query");
    Bytes secret(length);
    if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1) {
        secureWipe(secret);
        return fail("derive");
    }
    secret.resize(length);
    if (dh)
        Log::verbose(
            [&] { return "OpenSSLUtils.computeSharedSecret - DH secret len - " + std::to_string(length); });
    return secret;
}

EvpPkey OpenSSLUtils::dhDomainParameters(int rfc5114Group) {
    const char* name = rfc5114Group == 0   ? "dh_1024_160"
                       : rfc5114Group == 1 ? "dh_2048_224"
                       : rfc5114Group == 2 ? "dh_2048_256"
                                           : nullptr;
    if (!name) return nullptr;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(name), 0),
        OSSL_PARAM_construct_end()};
    return fromData("DHX", EVP_PKEY_KEY_PARAMETERS, params);
}

EvpPkey OpenSSLUtils::ecDomainParameters(int curveNid) {
    const char* name = OBJ_nid2sn(curveNid);
    if (!name) return nullptr;
    Group check(EC_GROUP_new_by_curve_name(curveNid));
    if (!check) return nullptr;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(name), 0),
        OSSL_PARAM_construct_end()};
    return fromData("EC", EVP_PKEY_KEY_PARAMETERS, params);
}

EvpPkey OpenSSLUtils::generateKeyPair(const EVP_PKEY* domain) {
    if (!domain) return nullptr;
    return generateFullLengthKeyPair([domain] {
        PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY*>(domain), nullptr));
        EVP_PKEY* key = nullptr;
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1)
            return EvpPkey();
        return EvpPkey(key);
    });
}

bool OpenSSLUtils::hasFullLengthPublicValue(const EVP_PKEY* key) {
    if (!key || !isDHKey(key)) return key != nullptr;
    Bn pub = getBn(key, OSSL_PKEY_PARAM_PUB_KEY);
    Bn prime = getBn(key, OSSL_PKEY_PARAM_FFC_P);
    return pub && prime && BN_num_bytes(pub.get()) == BN_num_bytes(prime.get());
}

EvpPkey OpenSSLUtils::generateFullLengthKeyPair(const std::function<EvpPkey()>& make) {
    // About one DH key in 256 has a zero top octet; 64 misses in a row do not happen
    // with a working generator, so the bound only stops a broken one.
    constexpr int kAttempts = 64;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        EvpPkey key = make();
        if (!key) return nullptr;
        if (hasFullLengthPublicValue(key.get())) return key;
    }
    return nullptr;
}

EvpPkey OpenSSLUtils::keyPairFromPrivateKey(const EVP_PKEY* domain, ByteView privateKey) {
    if (!domain || privateKey.empty()) return nullptr;
    BnCtx ctx(BN_CTX_new());
    Bn x = bnFrom(privateKey);
    if (!ctx || !x || BN_is_zero(x.get())) return nullptr;
    if (isDHKey(domain)) {
        auto d = dhDomainOf(domain);
        if (!d || (d->q && BN_cmp(x.get(), d->q.get()) >= 0)) return nullptr;
        Bn y(BN_new());
        if (!y || BN_mod_exp(y.get(), d->g.get(), x.get(), d->p.get(), ctx.get()) != 1) return nullptr;
        return dhKey(*d, y.get(), x.get());
    }
    if (!isECKey(domain)) return nullptr;
    Group group = groupOf(domain);
    if (!group || BN_cmp(x.get(), EC_GROUP_get0_order(group.get())) >= 0) return nullptr;
    Point pub(EC_POINT_new(group.get()));
    if (!pub || EC_POINT_mul(group.get(), pub.get(), x.get(), nullptr, nullptr, ctx.get()) != 1)
        return nullptr;
    return ecKeyFromGroup(group.get(), x.get(), pub.get());
}

MappingResult OpenSSLUtils::mapDHGeneric(const EVP_PKEY* mappingKey, ByteView chipMappingPublic,
                                         ByteView nonce) {
    MappingResult result;
    auto domain = mappingKey ? dhDomainOf(mappingKey) : std::nullopt;
    Bn x = mappingKey ? getBn(mappingKey, OSSL_PKEY_PARAM_PRIV_KEY) : nullptr;
    if (!domain || !x) {
        result.failure = "Unable to get DH mapping key";
        return result;
    }
    BnCtx ctx(BN_CTX_new());
    Bn y = bnFrom(chipMappingPublic);
    Bn s = bnFrom(nonce);
    Bn h(BN_new()), gs(BN_new()), gMapped(BN_new());
    if (!ctx || !y || !s || !h || !gs || !gMapped) {
        result.failure = "Unable to create new_g";
        return result;
    }
    if (!validDhPublic(*domain, y.get(), ctx.get())) {
        result.failure = "Invalid passport public mapping key";
        return result;
    }
    if (BN_mod_exp(h.get(), y.get(), x.get(), domain->p.get(), ctx.get()) != 1 ||
        BN_mod_exp(gs.get(), domain->g.get(), s.get(), domain->p.get(), ctx.get()) != 1 ||
        BN_mod_mul(gMapped.get(), gs.get(), h.get(), domain->p.get(), ctx.get()) != 1 ||
        BN_is_one(gMapped.get())) {
        result.failure = "Failed to generate new parameters";
        return result;
    }
    DhDomain mapped{Bn(BN_dup(domain->p.get())), domain->q ? Bn(BN_dup(domain->q.get())) : nullptr,
                    std::move(gMapped)};
    result.parameters = dhKey(mapped, nullptr, nullptr);
    if (!result.parameters) result.failure = "Unable to set ephemeral parameters";
    return result;
}

MappingResult OpenSSLUtils::mapECDHGeneric(const EVP_PKEY* mappingKey, ByteView chipMappingPublic,
                                           ByteView nonce) {
    MappingResult result;
    Group group = mappingKey ? groupOf(mappingKey) : nullptr;
    Bn x = mappingKey ? getBn(mappingKey, OSSL_PKEY_PARAM_PRIV_KEY) : nullptr;
    BnCtx ctx(BN_CTX_new());
    if (!group || !x || !ctx) {
        result.failure = "Unable to get EC group";
        return result;
    }
    Point chipPoint = decodeValidPoint(group.get(), chipMappingPublic, ctx.get());
    Point h(EC_POINT_new(group.get()));
    if (!chipPoint || !h ||
        EC_POINT_mul(group.get(), h.get(), nullptr, chipPoint.get(), x.get(), ctx.get()) != 1 ||
        EC_POINT_is_at_infinity(group.get(), h.get())) {
        result.failure =
            "Failed to compute new shared secret mapping point from mapping key and passport public mapping "
            "key";
        return result;
    }
    Bn s = bnFrom(nonce);
    Point mapped(EC_POINT_new(group.get()));
    if (!s || !mapped) {
        result.failure = "Unable to create new mapping generator point";
        return result;
    }
    if (EC_POINT_mul(group.get(), mapped.get(), s.get(), h.get(), BN_value_one(), ctx.get()) != 1 ||
        EC_POINT_is_at_infinity(group.get(), mapped.get())) {
        result.failure = "Failed to map nonce to get new generator params";
        return result;
    }
    Bn order(BN_dup(EC_GROUP_get0_order(group.get())));
    Bn cofactor(BN_dup(EC_GROUP_get0_cofactor(group.get())));
    if (!order || !cofactor ||
        EC_GROUP_set_generator(group.get(), mapped.get(), order.get(), cofactor.get()) != 1) {
        result.failure = "Unable to configure new ephemeral params";
        return result;
    }
    result.parameters = ecKeyFromGroup(group.get(), nullptr, nullptr);
    if (!result.parameters) result.failure = "Unable to configure new ephemeral params";
    return result;
}

}  // namespace kyrel::nfc
