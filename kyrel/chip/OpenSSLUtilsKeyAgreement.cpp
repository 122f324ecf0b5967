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

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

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
/// A group for arithmetic, shared read-only by the keys made on it.
using SharedGroup = std::shared_ptr<const EC_GROUP>;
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

// Integers up to 4096 bits. OpenSSL writes a parameter padded to its whole buffer, so
// the buffer is no larger than the biggest value (EVP_PKEY_get_bn_param pads to 2 KB).
constexpr std::size_t kMaxIntegerBytes = 512;
// An uncompressed point of the largest supported curve (P-521): 04, then X and Y of 66 bytes.
constexpr std::size_t kMaxPointBytes = 1 + 2 * 66;

Bn getBn(const EVP_PKEY* key, const char* name) {
    std::uint8_t buffer[kMaxIntegerBytes];
    OSSL_PARAM params[] = {OSSL_PARAM_construct_BN(name, buffer, sizeof buffer), OSSL_PARAM_construct_end()};
    if (EVP_PKEY_get_params(key, params) != 1 || !OSSL_PARAM_modified(&params[0])) return nullptr;
    BIGNUM* bn = nullptr;
    if (OSSL_PARAM_get_BN(&params[0], &bn) != 1) return nullptr;
    return Bn(bn);
}

/// A known curve's group, built once per curve and kept for the life of the process
/// (never destroyed: read at exit too). Building a group sets up Montgomery arithmetic
/// for its prime and order; the keys share it read-only.
SharedGroup namedGroup(int nid) {
    static std::mutex mutex;
    static auto* built = new std::map<int, const EC_GROUP*>;
    std::lock_guard lock(mutex);
    auto found = built->find(nid);
    if (found == built->end()) found = built->emplace(nid, EC_GROUP_new_by_curve_name(nid)).first;
    if (!found->second) return nullptr;
    return SharedGroup(found->second, [](const EC_GROUP*) {});
}

/// `group` with another generator, as a group of its own. It has no curve name: the
/// name stands for the curve's own generator. The group keeps the curve's method
/// (P-256's fast field arithmetic), which a group built from explicit parameters lacks.
SharedGroup withGenerator(const EC_GROUP* group, const EC_POINT* generator, const BIGNUM* order,
                          const BIGNUM* cofactor) {
    Group mapped(EC_GROUP_dup(group));
    if (!mapped || EC_GROUP_set_generator(mapped.get(), generator, order, cofactor) != 1) return nullptr;
    EC_GROUP_set_curve_name(mapped.get(), NID_undef);
    return SharedGroup(mapped.release(), EC_GROUP_free);
}

/// A known curve's group with another generator. The last one made on this thread is
/// kept: a key made elsewhere on a mapped generator is met several times in a run.
SharedGroup namedGroupWithGenerator(int nid, ByteView generator, const BIGNUM* order,
                                    const BIGNUM* cofactor) {
    struct Last {
        int nid = NID_undef;
        Bytes generator;
        SharedGroup group;
    };
    thread_local Last last;
    if (last.group && last.nid == nid && ByteView(last.generator).size() == generator.size() &&
        std::equal(generator.begin(), generator.end(), last.generator.begin()))
        return last.group;
    SharedGroup named = namedGroup(nid);
    Point g(named ? EC_POINT_new(named.get()) : nullptr);
    if (!g || EC_POINT_oct2point(named.get(), g.get(), generator.data(), generator.size(), nullptr) != 1)
        return nullptr;
    SharedGroup group = withGenerator(named.get(), g.get(), order, cofactor);
    if (!group) return nullptr;
    last.nid = nid;
    last.generator.assign(generator.begin(), generator.end());
    last.group = group;
    return group;
}

// The group a key was made on rides on the keys this file makes (as OpenSSL ex data):
// asking a key for its group has the provider export the whole group, and turning
// that back into a group costs more than a scalar multiplication on a fast curve.
void freeAttachedGroup(void*, void* attached, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<SharedGroup*>(attached);
}
int dupAttachedGroup(CRYPTO_EX_DATA*, const CRYPTO_EX_DATA*, void** attached, int, long, void*) {
    if (*attached) *attached = new SharedGroup(*static_cast<SharedGroup*>(*attached));
    return 1;
}
int attachedGroupIndex() {
    static const int index =
        EVP_PKEY_get_ex_new_index(0, nullptr, nullptr, dupAttachedGroup, freeAttachedGroup);
    return index;
}
void attachGroup(EVP_PKEY* key, SharedGroup group) {
    const int index = attachedGroupIndex();
    if (index < 0 || !group) return;
    auto* attached = new SharedGroup(std::move(group));
    if (EVP_PKEY_set_ex_data(key, index, attached) != 1) delete attached;
}
SharedGroup attachedGroup(const EVP_PKEY* key) {
    const int index = attachedGroupIndex();
    const auto* attached =
        index < 0 ? nullptr : static_cast<const SharedGroup*>(EVP_PKEY_get_ex_data(key, index));
    return attached ? *attached : nullptr;
}

/// The curves of PACE's standardized domain parameters (BSI TR-03110-3 table 4), with
/// what identifies each apart from its generator.
struct KnownCurve {
    int nid;
    Bn p, a, b, order, cofactor;
};

const std::vector<KnownCurve>& knownCurves() {
    // Built once and kept for the life of the process (never destroyed, so no thread
    // meets it torn down at exit).
    static const auto* curves = [] {
        auto* list = new std::vector<KnownCurve>;
        for (int nid : {NID_X9_62_prime192v1, NID_brainpoolP192r1, NID_secp224r1, NID_brainpoolP224r1,
                        NID_X9_62_prime256v1, NID_brainpoolP256r1, NID_brainpoolP320r1, NID_secp384r1,
                        NID_brainpoolP384r1, NID_brainpoolP512r1, NID_secp521r1}) {
            Group group(EC_GROUP_new_by_curve_name(nid));
            KnownCurve curve{nid, Bn(BN_new()), Bn(BN_new()), Bn(BN_new()), nullptr, nullptr};
            if (!group || !curve.p || !curve.a || !curve.b ||
                EC_GROUP_get_curve(group.get(), curve.p.get(), curve.a.get(), curve.b.get(), nullptr) != 1)
                continue;
            curve.order.reset(BN_dup(EC_GROUP_get0_order(group.get())));
            curve.cofactor.reset(BN_dup(EC_GROUP_get0_cofactor(group.get())));
            if (curve.order && curve.cofactor) list->push_back(std::move(curve));
        }
        ERR_clear_error();
        return list;
    }();
    return *curves;
}

/// The EC group of a key or of EC domain parameters, for arithmetic: the group it was
/// made on when this file made it. Otherwise a named curve comes by its name; explicit parameters of a known
/// curve with another generator (the mapped generator of PACE) give that named curve's group with the
/// generator replaced: the group keeps the curve's own method (P-256's fast field arithmetic), which a group
/// built from explicit parameters would not have.
SharedGroup groupOf(const EVP_PKEY* key) {
    if (SharedGroup attached = attachedGroup(key)) return attached;
    // One query for everything: each query has the provider export the whole group.
    constexpr std::size_t kField = 80, kPoint = 2 * kField + 1;
    char name[64] = {};
    std::uint8_t p[kField], a[kField], b[kField], order[kField], cofactor[kField], generator[kPoint];
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name),
        OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_EC_P, p, sizeof p),
        OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_EC_A, a, sizeof a),
        OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_EC_B, b, sizeof b),
        OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_EC_ORDER, order, sizeof order),
        OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_EC_COFACTOR, cofactor, sizeof cofactor),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_EC_GENERATOR, generator, sizeof generator),
        OSSL_PARAM_construct_end()};
    if (EVP_PKEY_get_params(key, params) == 1) {
        if (OSSL_PARAM_modified(&params[0]) && name[0] != 0) {
            const int nid = OBJ_txt2nid(name);
            if (nid != NID_undef) {
                if (SharedGroup named = namedGroup(nid)) return named;
            }
        }
        auto bnOf = [](const OSSL_PARAM& param) {
            BIGNUM* bn = nullptr;
            if (!OSSL_PARAM_modified(&param) || OSSL_PARAM_get_BN(&param, &bn) != 1) return Bn();
            return Bn(bn);
        };
        Bn bp = bnOf(params[1]), ba = bnOf(params[2]), bb = bnOf(params[3]), bo = bnOf(params[4]),
           bh = bnOf(params[5]);
        if (bp && ba && bb && bo && bh && OSSL_PARAM_modified(&params[6])) {
            for (const KnownCurve& curve : knownCurves()) {
                if (BN_cmp(bp.get(), curve.p.get()) != 0 || BN_cmp(ba.get(), curve.a.get()) != 0 ||
                    BN_cmp(bb.get(), curve.b.get()) != 0 || BN_cmp(bo.get(), curve.order.get()) != 0 ||
                    BN_cmp(bh.get(), curve.cofactor.get()) != 0)
                    continue;
                if (SharedGroup group = namedGroupWithGenerator(
                        curve.nid, ByteView(generator, params[6].return_size), bo.get(), bh.get()))
                    return group;
                break;
            }
        }
    }
    ERR_clear_error();
    OSSL_PARAM* raw = nullptr;
    if (EVP_PKEY_todata(key, EVP_PKEY_KEY_PARAMETERS, &raw) != 1) return nullptr;
    Params all(raw);
    return SharedGroup(EC_GROUP_new_from_params(all.get(), nullptr, nullptr), EC_GROUP_free);
}

bool hasGroupName(const EVP_PKEY* key) {
    std::size_t length = 0;
    return EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0, &length) == 1 &&
           length > 0;
}

EvpPkey fromData(const char* type, int selection, OSSL_PARAM* params) {
    // One context per key type and thread: making one looks the key manager up by name.
    thread_local std::map<std::string, PkeyCtx> contexts;
    PkeyCtx& ctx = contexts[type];
    if (!ctx) ctx.reset(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &key, selection, params) != 1) return nullptr;
    return EvpPkey(key);
}

/// The uncompressed encoding of a point (04 || X || Y); empty when it has none.
Bytes encodePoint(const EC_GROUP* group, const EC_POINT* point, BN_CTX* ctx) {
    Bytes out(EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, ctx));
    if (!out.empty() && EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, out.data(),
                                           out.size(), ctx) != out.size())
        out.clear();
    return out;
}

/// A key on `group`, optionally with a private and a public value, carrying the group:
/// a named curve by its name, a curve with another generator by explicit prime-field
/// parameters.
EvpPkey ecKeyFromGroup(SharedGroup group, const BIGNUM* privateKey, const EC_POINT* publicKey) {
    if (!group) return nullptr;
    const EC_GROUP* g = group.get();
    BnCtx ctx(BN_CTX_new());
    if (!ctx) return nullptr;
    ParamBld bld(OSSL_PARAM_BLD_new());
    if (!bld) return nullptr;
    bool ok = true;
    Bn p, a, b;
    Bytes generator;
    const char* name = OBJ_nid2sn(EC_GROUP_get_curve_name(g));
    if (EC_GROUP_get_curve_name(g) != NID_undef && name) {
        ok = OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, name, 0);
    } else {
        p.reset(BN_new());
        a.reset(BN_new());
        b.reset(BN_new());
        const BIGNUM* order = EC_GROUP_get0_order(g);
        const BIGNUM* cofactor = EC_GROUP_get0_cofactor(g);
        const EC_POINT* base = EC_GROUP_get0_generator(g);
        if (!p || !a || !b || !order || !cofactor || !base ||
            EC_GROUP_get_curve(g, p.get(), a.get(), b.get(), ctx.get()) != 1)
            return nullptr;
        generator = encodePoint(g, base, ctx.get());
        ok = !generator.empty() &&
             OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_EC_FIELD_TYPE, SN_X9_62_prime_field,
                                             0) &&
             OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_EC_P, p.get()) &&
             OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_EC_A, a.get()) &&
             OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_EC_B, b.get()) &&
             OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_EC_GENERATOR, generator.data(),
                                              generator.size()) &&
             OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_EC_ORDER, order) &&
             OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_EC_COFACTOR, cofactor);
    }
    Bytes pub;
    if (ok && publicKey) {
        pub = encodePoint(g, publicKey, ctx.get());
        ok = !pub.empty() &&
             OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
    }
    if (ok && privateKey) ok = OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, privateKey);
    if (!ok) return nullptr;
    Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    if (!params) return nullptr;
    const int selection = privateKey  ? EVP_PKEY_KEYPAIR
                          : publicKey ? EVP_PKEY_PUBLIC_KEY
                                      : EVP_PKEY_KEY_PARAMETERS;
    EvpPkey key = fromData("EC", selection, params.get());
    if (key) attachGroup(key.get(), std::move(group));
    return key;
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

/// A peer's public point: a point of the group other than infinity and, on a curve whose
/// cofactor is not 1, in the prime-order subgroup.
Point decodeValidPeerPoint(const EC_GROUP* group, ByteView bytes, BN_CTX* ctx) {
    Point point = decodeValidPoint(group, bytes, ctx);
    const BIGNUM* cofactor = EC_GROUP_get0_cofactor(group);
    if (!point || (cofactor && BN_is_one(cofactor))) return point;
    Point check(EC_POINT_new(group));
    if (!check ||
        EC_POINT_mul(group, check.get(), nullptr, point.get(), EC_GROUP_get0_order(group), ctx) != 1 ||
        !EC_POINT_is_at_infinity(group, check.get()))
        return nullptr;
    return point;
}

/// x * G on `group` for a private value x in 1..n-1; none for any other value.
Point publicPointOf(const EC_GROUP* group, const BIGNUM* x, BN_CTX* ctx) {
    if (BN_is_zero(x) || BN_is_negative(x) || BN_cmp(x, EC_GROUP_get0_order(group)) >= 0) return nullptr;
    Point pub(EC_POINT_new(group));
    if (!pub || EC_POINT_mul(group, pub.get(), x, nullptr, nullptr, ctx) != 1) return nullptr;
    return pub;
}

/// A private value drawn uniformly from 1..n-1 of `group`.
Bn randomScalar(const EC_GROUP* group) {
    Bn x(BN_new());
    if (!x) return nullptr;
    do {
        if (BN_priv_rand_range_ex(x.get(), EC_GROUP_get0_order(group), 0, nullptr) != 1) return nullptr;
    } while (BN_is_zero(x.get()));
    return x;
}

/// ECDH: the x-coordinate of x * Q at the field's length, for a peer point Q already
/// validated (decodeValidPeerPoint). Computed on the group as given (EVP's derive would
/// rebuild an explicit curve without its fast method).
std::optional<Bytes> ecdhX(const EC_GROUP* group, const BIGNUM* x, const EC_POINT* peer, BN_CTX* ctx) {
    Point shared(EC_POINT_new(group));
    Bn affineX(BN_new());
    if (!shared || !affineX || EC_POINT_mul(group, shared.get(), nullptr, peer, x, ctx) != 1 ||
        EC_POINT_is_at_infinity(group, shared.get()) ||
        EC_POINT_get_affine_coordinates(group, shared.get(), affineX.get(), nullptr, ctx) != 1)
        return std::nullopt;
    const std::size_t fieldBytes = static_cast<std::size_t>((EC_GROUP_get_degree(group) + 7) / 8);
    return bnToBytes(affineX.get(), fieldBytes);
}

/// PACE generic mapping on `group`: G~ = s*G + H with H = x * Y (Y the chip's mapping
/// point, validated first). The group with generator G~; none, with `failure` set.
SharedGroup mapGenerator(const EC_GROUP* group, const BIGNUM* x, ByteView chipMappingPublic, ByteView nonce,
                         std::string& failure) {
    BnCtx ctx(BN_CTX_new());
    Point chipPoint = ctx ? decodeValidPoint(group, chipMappingPublic, ctx.get()) : nullptr;
    Point h(EC_POINT_new(group));
    if (!chipPoint || !h || EC_POINT_mul(group, h.get(), nullptr, chipPoint.get(), x, ctx.get()) != 1 ||
        EC_POINT_is_at_infinity(group, h.get())) {
        failure =
            "Failed to compute new shared secret mapping point from mapping key and passport public mapping "
            "key";
        return nullptr;
    }
    Bn s = bnFrom(nonce);
    Point mapped(EC_POINT_new(group));
    if (!s || !mapped) {
        failure = "Unable to create new mapping generator point";
        return nullptr;
    }
    // s*G on its own, then + H: the nonce takes the constant-time fixed-base path, and
    // H is not multiplied (by one) a second time.
    if (EC_POINT_mul(group, mapped.get(), s.get(), nullptr, nullptr, ctx.get()) != 1 ||
        EC_POINT_add(group, mapped.get(), mapped.get(), h.get(), ctx.get()) != 1 ||
        EC_POINT_is_at_infinity(group, mapped.get())) {
        failure = "Failed to map nonce to get new generator params";
        return nullptr;
    }
    // Affine once here, not at every use of the generator.
    Bn affineX(BN_new()), affineY(BN_new());
    if (!affineX || !affineY ||
        EC_POINT_get_affine_coordinates(group, mapped.get(), affineX.get(), affineY.get(), ctx.get()) != 1 ||
        EC_POINT_set_affine_coordinates(group, mapped.get(), affineX.get(), affineY.get(), ctx.get()) != 1) {
        failure = "Failed to map nonce to get new generator params";
        return nullptr;
    }
    SharedGroup mappedGroup =
        withGenerator(group, mapped.get(), EC_GROUP_get0_order(group), EC_GROUP_get0_cofactor(group));
    if (!mappedGroup) failure = "Unable to configure new ephemeral params";
    return mappedGroup;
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

struct AgreementKey::Ec {
    SharedGroup group;
    Point point;  // none for domain parameters
    Bn scalar;    // our own key pairs only
};

AgreementKey::AgreementKey() = default;
AgreementKey::AgreementKey(EvpPkey key) : key_(std::move(key)) {}
AgreementKey::AgreementKey(std::unique_ptr<Ec> ec) : ec_(std::move(ec)) {}
AgreementKey::AgreementKey(AgreementKey&&) noexcept = default;
AgreementKey& AgreementKey::operator=(AgreementKey&&) noexcept = default;
AgreementKey::~AgreementKey() = default;

namespace {

AgreementKey heldEcKey(SharedGroup group, Point point, Bn scalar) {
    return AgreementKey(std::make_unique<AgreementKey::Ec>(
        AgreementKey::Ec{std::move(group), std::move(point), std::move(scalar)}));
}

/// An OpenSSL key, shared (its reference count raised), for the operations on keys of the key agreement.
AgreementKey sharedKey(const EVP_PKEY* key) {
    if (!key || EVP_PKEY_up_ref(const_cast<EVP_PKEY*>(key)) != 1) return AgreementKey();
    return AgreementKey(EvpPkey(const_cast<EVP_PKEY*>(key)));
}

/// True for a key the EC operations take: held as EC objects, or an OpenSSL EC key.
bool onCurve(const AgreementKey& key) {
    return key.ec() || (key.evp() && OpenSSLUtils::isECKey(key.evp()));
}

SharedGroup groupOf(const AgreementKey& key) {
    if (const auto* ec = key.ec()) return ec->group;
    return key.evp() ? groupOf(key.evp()) : nullptr;
}

/// The private scalar of an EC key pair (a copy, cleared when freed); none for other keys.
Bn scalarOf(const AgreementKey& key) {
    if (const auto* ec = key.ec()) return ec->scalar ? Bn(BN_dup(ec->scalar.get())) : nullptr;
    return key.evp() ? getBn(key.evp(), OSSL_PKEY_PARAM_PRIV_KEY) : nullptr;
}

/// The public point of an EC key on `group`: a held point as it is (ours, or validated
/// when it was decoded), an OpenSSL key's point validated here.
Point publicPointOf(const AgreementKey& key, const EC_GROUP* group, BN_CTX* ctx) {
    if (const auto* ec = key.ec()) return ec->point ? Point(EC_POINT_dup(ec->point.get(), group)) : nullptr;
    std::uint8_t encoded[kMaxPointBytes];
    std::size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key.evp(), OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded,
                                        &length) != 1)
        return nullptr;
    return decodeValidPeerPoint(group, ByteView(encoded, length), ctx);
}

/// An EC key pair on `group` with the private value x (1..n-1), held as EC objects.
AgreementKey heldEcKeyPair(SharedGroup group, Bn x) {
    BnCtx ctx(BN_CTX_new());
    Point pub = group && x && ctx ? publicPointOf(group.get(), x.get(), ctx.get()) : nullptr;
    if (!pub) return AgreementKey();
    return heldEcKey(std::move(group), std::move(pub), std::move(x));
}

std::nullopt_t agreementFailure(const char* what) {
    const std::string detail = OpenSSLUtils::getOpenSSLError();
    Log::error([&] { return std::string("ERROR - ") + what + " " + detail; });
    return std::nullopt;
}

bool fullLength(const EvpPkey& key) {
    return OpenSSLUtils::hasFullLengthPublicValue(key.get());
}
bool fullLength(const AgreementKey& key) {
    return OpenSSLUtils::hasFullLengthPublicValue(key);
}

template <typename Key>
Key firstFullLengthKey(const std::function<Key()>& make) {
    // About one DH key in 256 has a zero top octet; 64 misses in a row do not happen
    // with a working generator, so the bound only stops a broken one.
    constexpr int kAttempts = 64;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        Key key = make();
        if (!key) return Key();
        if (fullLength(key)) return key;
    }
    return Key();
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
        // One query into room for the largest point (P-521 uncompressed): each query has
        // the provider encode the point.
        std::size_t length = 0;
        Bytes out(kMaxPointBytes);
        if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &length) !=
                1 ||
            length == 0)
            return std::nullopt;
        out.resize(length);
        if (!out.empty() && out[0] != 0x04) {
            // Keys carrying a compressed point are re-encoded uncompressed, as the wire wants.
            SharedGroup group = groupOf(key);
            BnCtx ctx(BN_CTX_new());
            Point point = group && ctx ? decodeValidPoint(group.get(), out, ctx.get()) : nullptr;
            if (!point) return std::nullopt;
            return encodePoint(group.get(), point.get(), ctx.get());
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
    SharedGroup group = groupOf(params);
    if (!group) return nullptr;
    Point point = decodeValidPoint(group.get(), pubKeyData, ctx.get());
    if (!point) return nullptr;
    // The domain copied from `params` (the provider copies its group, a key pair's
    // private value stays behind), then the point: no group is built from parameters.
    EvpPkey key(EVP_PKEY_new());
    const Bytes encoded = encodePoint(group.get(), point.get(), ctx.get());
    if (key && !encoded.empty() && EVP_PKEY_copy_parameters(key.get(), params) == 1 &&
        EVP_PKEY_set_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, encoded.data(),
                                        encoded.size()) == 1) {
        attachGroup(key.get(), std::move(group));
        return key;
    }
    ERR_clear_error();
    return ecKeyFromGroup(std::move(group), nullptr, point.get());
}

std::optional<Bytes> OpenSSLUtils::computeSharedSecret(const EVP_PKEY* privateKeyPair,
                                                       const EVP_PKEY* publicKey) {
    if (!privateKeyPair || !publicKey) return std::nullopt;
    if (isECKey(privateKeyPair)) return computeSharedSecret(sharedKey(privateKeyPair), sharedKey(publicKey));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY*>(privateKeyPair), nullptr));
    const bool dh = isDHKey(privateKeyPair);
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) return agreementFailure("derive init");
    // A DH secret is an octet string of the modulus length: keep its leading zero bytes.
    if (dh && EVP_PKEY_CTX_set_dh_pad(ctx.get(), 1) != 1) return agreementFailure("set padding");
    if (!validPeer(publicKey)) return agreementFailure("peer public key");
    if (EVP_PKEY_derive_set_peer_ex(ctx.get(), const_cast<EVP_PKEY*>(publicKey), 0) != 1)
        return agreementFailure("set peer");
    std::size_t length = 0;
    if (EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1 || length == 0)
        return agreementFailure("length query");
    Bytes secret(length);
    if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1) {
        secureWipe(secret);
        return agreementFailure("derive");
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
    // Domain parameters do not change: one key per curve is made and shared.
    static std::mutex mutex;
    static auto* made = new std::map<int, EVP_PKEY*>;  // never destroyed: read at exit too
    std::lock_guard lock(mutex);
    auto found = made->find(curveNid);
    if (found == made->end()) {
        EvpPkey key = ecKeyFromGroup(namedGroup(curveNid), nullptr, nullptr);
        if (!key) return nullptr;
        found = made->emplace(curveNid, key.release()).first;
    }
    return EVP_PKEY_up_ref(found->second) == 1 ? EvpPkey(found->second) : nullptr;
}

EvpPkey OpenSSLUtils::generateKeyPair(const EVP_PKEY* domain) {
    if (!domain) return nullptr;
    if (isECKey(domain) && !hasGroupName(domain)) {
        // A mapped generator: the scalar multiplication on groupOf's group.
        SharedGroup group = groupOf(domain);
        Bn x = group ? randomScalar(group.get()) : nullptr;
        BnCtx ctx(BN_CTX_new());
        Point pub = x && ctx ? publicPointOf(group.get(), x.get(), ctx.get()) : nullptr;
        return pub ? ecKeyFromGroup(std::move(group), x.get(), pub.get()) : nullptr;
    }
    return generateFullLengthKeyPair([domain] {
        PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY*>(domain), nullptr));
        EVP_PKEY* key = nullptr;
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1)
            return EvpPkey();
        if (isECKey(key)) attachGroup(key, groupOf(domain));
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
    return firstFullLengthKey(make);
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
    SharedGroup group = groupOf(domain);
    Point pub = group ? publicPointOf(group.get(), x.get(), ctx.get()) : nullptr;
    return pub ? ecKeyFromGroup(std::move(group), x.get(), pub.get()) : nullptr;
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
    AgreementMapping mapped = mapECDHGeneric(sharedKey(mappingKey), chipMappingPublic, nonce);
    MappingResult result{nullptr, std::move(mapped.failure)};
    if (!mapped.parameters) return result;
    result.parameters = ecKeyFromGroup(mapped.parameters.ec()->group, nullptr, nullptr);
    if (!result.parameters) result.failure = "Unable to configure new ephemeral params";
    return result;
}

// --- Keys of the key agreement ---------------------------------------------------------

bool OpenSSLUtils::isDHKey(const AgreementKey& key) {
    return key.evp() && isDHKey(key.evp());
}

std::optional<Bytes> OpenSSLUtils::getPublicKeyData(const AgreementKey& key) {
    const auto* ec = key.ec();
    if (!ec) return key.evp() ? getPublicKeyData(key.evp()) : std::nullopt;
    BnCtx ctx(BN_CTX_new());
    Bytes encoded = ec->point && ctx ? encodePoint(ec->group.get(), ec->point.get(), ctx.get()) : Bytes{};
    if (encoded.empty()) return std::nullopt;
    return encoded;
}

AgreementKey OpenSSLUtils::decodePublicKeyFromBytes(ByteView pubKeyData, const AgreementKey& domain) {
    if (!domain || pubKeyData.empty()) return AgreementKey();
    if (!onCurve(domain)) return AgreementKey(decodePublicKeyFromBytes(pubKeyData, domain.evp()));
    SharedGroup group = groupOf(domain);
    BnCtx ctx(BN_CTX_new());
    Point point = group && ctx ? decodeValidPeerPoint(group.get(), pubKeyData, ctx.get()) : nullptr;
    if (!point) return AgreementKey();
    return heldEcKey(std::move(group), std::move(point), nullptr);
}

std::optional<Bytes> OpenSSLUtils::computeSharedSecret(const AgreementKey& privateKeyPair,
                                                       const AgreementKey& publicKey) {
    if (!privateKeyPair || !publicKey) return std::nullopt;
    if (!onCurve(privateKeyPair)) {
        if (!publicKey.evp()) return agreementFailure("peer public key");
        return computeSharedSecret(privateKeyPair.evp(), publicKey.evp());
    }
    if (!onCurve(publicKey)) return agreementFailure("peer public key");
    SharedGroup group = groupOf(privateKeyPair);
    Bn x = scalarOf(privateKeyPair);
    BnCtx ctx(BN_CTX_new());
    if (!group || !x || !ctx) return agreementFailure("derive init");
    // Both keys on one curve with one generator, as OpenSSL's derivation insists.
    SharedGroup peerGroup = groupOf(publicKey);
    if (!peerGroup || (peerGroup != group && EC_GROUP_cmp(group.get(), peerGroup.get(), ctx.get()) != 0))
        return agreementFailure("set peer");
    Point peer = publicPointOf(publicKey, group.get(), ctx.get());
    if (!peer) return agreementFailure("peer public key");
    auto secret = ecdhX(group.get(), x.get(), peer.get(), ctx.get());
    if (!secret) return agreementFailure("derive");
    return secret;
}

AgreementKey OpenSSLUtils::generateKeyPair(const AgreementKey& domain) {
    if (!domain) return AgreementKey();
    if (!onCurve(domain)) return AgreementKey(generateKeyPair(domain.evp()));
    SharedGroup group = groupOf(domain);
    Bn x = group ? randomScalar(group.get()) : nullptr;
    return heldEcKeyPair(std::move(group), std::move(x));
}

bool OpenSSLUtils::hasFullLengthPublicValue(const AgreementKey& key) {
    return key.evp() ? hasFullLengthPublicValue(key.evp()) : static_cast<bool>(key);
}

AgreementKey OpenSSLUtils::generateFullLengthKeyPair(const std::function<AgreementKey()>& make) {
    return firstFullLengthKey(make);
}

AgreementKey OpenSSLUtils::keyPairFromPrivateKey(const AgreementKey& domain, ByteView privateKey) {
    if (!domain || privateKey.empty()) return AgreementKey();
    if (!onCurve(domain)) return AgreementKey(keyPairFromPrivateKey(domain.evp(), privateKey));
    return heldEcKeyPair(groupOf(domain), bnFrom(privateKey));
}

AgreementMapping OpenSSLUtils::mapECDHGeneric(const AgreementKey& mappingKey, ByteView chipMappingPublic,
                                              ByteView nonce) {
    AgreementMapping result;
    SharedGroup group = onCurve(mappingKey) ? groupOf(mappingKey) : nullptr;
    Bn x = group ? scalarOf(mappingKey) : nullptr;
    if (!group || !x) {
        result.failure = "Unable to get EC group";
        return result;
    }
    SharedGroup mapped = mapGenerator(group.get(), x.get(), chipMappingPublic, nonce, result.failure);
    if (mapped) result.parameters = heldEcKey(std::move(mapped), nullptr, nullptr);
    return result;
}

}  // namespace kyrel::nfc
