/*
 * Checks PACEHandler against fixed worked examples, simulated chips and failure cases.
 * Worked-example tests inject the example's private keys through keyPairGenerator. They either
 * replay the chip's answers on a scripted transport and compare every command byte for byte, or
 * let a simulated chip draw the example's own random values and check its answers. Simulated-chip
 * tests run each listed suite and then read EF.COM through the new session, and a DH test forces
 * public values with a leading zero octet. The rest check error texts, that a failed run installs
 * no session, and that verbose logs hold none of the listed secret values.
 */
#include "kyrel/chip/PACEHandler.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <deque>

#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/chip/Log.h"
#include "kyrel/chip/TagReader.h"
#include "kyrel/chip/Utils.h"
#include "kyrel/chip/testsupport/ScriptedCardTransport.h"
#include "sandbox/chip/SimulatedChipTransport.h"
#include "sandbox/chip/card/CardSecurityProtocols.h"
#include "sandbox/chip/card/SampleDocument.h"

namespace kyrel::nfc {
namespace {

using C = ChipReaderError::Case;
using simchip::CardSecurityProtocols;

// Spaces are allowed for readability. The text must be valid hex once they are removed, because
// value() is taken unchecked.
Bytes H(std::string_view hex) {
    std::string clean;
    for (char c : hex)
        if (c != ' ') clean += c;
    return fromHex(clean).value();
}
// Joins its parts into one string; used to splice example fields into expected hex.
std::string S(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out += p;
    return out;
}

// The MRZ password of the ICAO Doc 9303-11 PACE worked examples.
constexpr const char* kExampleMrzKey = "T22000129364081251010318";

// Fixed values of one run, as hex. The reader's keys are injected through keyPairGenerator, and
// the chip's private keys and decrypted nonce are what a simulated chip draws. The encrypted
// nonce, chip public values and chip token are what the scripted transport answers.
struct Example {
    const char* oid;  // DER content of the suite OID
    int parameterId;
    const char* mapPriv;  // reader's mapping private key
    const char* mapPub;   // reader's mapping public value
    const char* chipMap;  // chip's mapping public value
    const char* ephPriv;  // reader's ephemeral private key
    const char* ephPub;   // reader's ephemeral public value
    const char* chipEph;  // chip's ephemeral public value
    const char* nonceZ;   // encrypted nonce
    const char* nonceS;   // decrypted nonce
    const char* chipMapPriv;
    const char* chipEphPriv;
    // tIfd is the token the reader must send under 85; tIc is the chip's token, answered under 86.
    const char* tIfd;
    const char* tIc;
};

// ECDH generic mapping on brainpoolP256r1, AES-128.
const Example kEcdh{
    "04007F00070202040202",
    13,
    "7F4EF07B9EA82FD78AD689B38D0BC78CF21F249D953BC46F4C6E19259C010F99",
    "047ACF3EFC982EC45565A4B155129EFBC74650DCBFA6362D896FC70262E0C2CC5E544552DCB6725218799115B55C9BAA6D9F6BC3"
    "A9618E70C25AF71777A9C4922D",
    "04824FBA91C9CBE26BEF53A0EBE7342A3BF178CEA9F45DE0B70AA601651FBA3F5730D8C879AAA9C9F73991E61B58F4D52EB87A0A"
    "0C709A49DC63719363CCD13C54",
    "A73FB703AC1436A18E0CFA5ABB3F7BEC7A070E7A6788486BEE230C4A22762595",
    "042DB7A64C0355044EC9DF190514C625CBA2CEA48754887122F3A5EF0D5EDD301C3556F3B3B186DF10B857B58F6A7EB80F20BA5D"
    "C7BE1D43D9BF850149FBB36462",
    "049E880F842905B8B3181F7AF7CAA9F0EFB743847F44A306D2D28C1D9EC65DF6DB7764B22277A2EDDC3C265A9F018F9CB852E111"
    "B768B326904B59A0193776F094",
    "95A3A016522EE98D01E76CB6B98B42C3",
    "3F00C4D39D153F2B2A214A078D899B22",
    "498FF49756F2DC1587840041839A85982BE7761D14715FB091EFA7BCE9058560",
    "107CF58696EF6155053340FD633392BA81909DF7B9706F226F32086C7AFF974A",
    "C2B0BD78D94BA866",
    "3ABB9674BCE93C08",
};

// DH generic mapping on the RFC 5114 1024-bit group with 160-bit subgroup, AES-128.
const Example kDh{
    "04007F00070202040102",
    0,
    "5265030F751F4AD18B08AC565FC7AC952E41618D",
    "23FB3749EA030D2A25B278D2A562047ADE3F01B74F17A15402CB7352CA7D2B3EB71C343DB13D1DEBCE9A3666DBCFC920B49174A6"
    "02CB47965CAA73DC702489A44D41DB914DE9613DC5E98C94160551C0DF86274B9359BC0490D01B03AD54022DCB4F57FAD6322497"
    "D7A1E28D46710F461AFE710FBBBC5F8BA166F4311975EC6C",
    "78879F57225AA8080D52ED0FC890A4B25336F699AA89A2D3A189654AF70729E623EA5738B26381E4DA19E004706FACE7B235C2DB"
    "F2F38748312F3C98C2DD4882A41947B324AA1259AC22579DB93F7085655AF30889DBB845D9E6783FE42C9F2449400306254C8AE8"
    "EE9DD812A804C0B66E8CAFC14F84D8258950A91B44126EE6",
    "89CCD99B0E8D3B1F11E1296DCA68EC53411CF2CA",
    "907D89E2D425A178AA81AF4A7774EC8E388C115CAE67031E85EECE520BD911551B9AE4D04369F29A02626C86FBC6747CC7BC3526"
    "45B6161A2A42D44EDA80A08FA8D61B76D3A154AD8A5A51786B0BC07147057871A922212C5F67F43173172236B7747D1671E6D692"
    "A3C7D40A0C3C5CE397545D015C175EB5130551EDBC2EE5D4",
    "075693D9AE941877573E634B6E644F8E60AF17A0076B8B123D9201074D36152BD8B3A213F53820C42ADC79AB5D0AEEC3AEFB9139"
    "4DA476BD97B9B14D0A65C1FC71A0E019CB08AF55E1F729005FBA7E3FA5DC41899238A250767A6D46DB974064386CD456743585F8"
    "E5D90CC8B4004B1F6D866C79CE0584E49687FF61BC29AEA1",
    "854D8DF5827FA6852D1A4FA701CDDDCA",
    "FA5B7E3E49753A0DB9178B7B9BD898C8",
    "66DDAFEAC1609CB5B963BB0CB3FF8B3E047F336C",
    "A5B780126B7C980E9FCEA1D4539DA1D27C342DFA",
    "B46DD9BD4D98381F",
    "917F37B5C0E6D8D1",
};

// Connects the transport and marks the tag connected, so the TagReader can send at once.
std::shared_ptr<TagReader> readerOn(const std::shared_ptr<platform::CardTransport>& card) {
    card->connect();
    auto tag = std::make_shared<platform::NFCISO7816Tag>(card);
    tag->setConnected(true);
    return std::make_shared<TagReader>(tag);
}

/// Hands out the given private keys in order, on whatever domain is asked for.
std::function<AgreementKey(const AgreementKey&)> injectKeys(std::vector<Bytes> keys) {
    // The queue sits behind a shared_ptr so every copy of the returned function consumes the same
    // keys. The handler asks for them in order: mapping key, then ephemeral key, plus any short DH
    // key that readerKeyPair passes over.
    auto queue = std::make_shared<std::deque<Bytes>>(keys.begin(), keys.end());
    return [queue](const AgreementKey& domain) {
        Bytes next = queue->front();
        queue->pop_front();
        // Each private key becomes a pair on whatever domain the handler supplies: standard for
        // mapping, mapped for the ephemeral pair.
        return OpenSSLUtils::keyPairFromPrivateKey(domain, next);
    };
}

/// A simulated chip with `protocols` whose random bytes are `draws`, in order (its nonce
/// and private keys), to replay a run with fixed values.
std::shared_ptr<simchip::SimulatedChip> chipDrawing(const std::shared_ptr<CardSecurityProtocols>& protocols,
                                                    simchip::SimulatedChip::Config config,
                                                    std::vector<Bytes> draws) {
    // Places the suites' card-access bytes in master file 0x011C, where readCardAccess reads them.
    config.masterFiles[0x011C] = protocols->cardAccess();
    auto queue = std::make_shared<std::deque<Bytes>>(draws.begin(), draws.end());
    config.randomSource = [queue](std::size_t n) {
        Bytes next = queue->front();
        queue->pop_front();
        // Each draw must match the length the chip asks for, so draws given in the wrong order
        // fail here rather than as a later mismatch.
        EXPECT_EQ(next.size(), n);
        return next;
    };
    auto chip = std::make_shared<simchip::SimulatedChip>(config);
    protocols->install(*chip);
    return chip;
}

// Builds the card access for one suite. With no parameter id the file is built by hand without
// one, to reach the handler's missing-id path.
CardAccess cardAccessFor(const std::string& oid, std::optional<int> parameterId) {
    auto protocols = CardSecurityProtocols::create({{{oid, parameterId.value_or(0)}}, std::nullopt});
    Bytes file = protocols->cardAccess();
    if (!parameterId) {
        // Drop the parameter id: SET { SEQUENCE { OID, INTEGER 2 } }.
        const Bytes der = OpenSSLUtils::asn1EncodeOID(oid);
        Bytes entry = der;
        entry.insert(entry.end(), {0x02, 0x01, 0x02});
        // Lengths are written as single bytes, the DER short form, which holds while each part
        // stays under 128 bytes, as with these OIDs.
        Bytes seq{0x30, static_cast<std::uint8_t>(entry.size())};
        seq.insert(seq.end(), entry.begin(), entry.end());
        file = {0x31, static_cast<std::uint8_t>(seq.size())};
        file.insert(file.end(), seq.begin(), seq.end());
    }
    return CardAccess(file);
}

// The two examples differ here by parameter id alone: 13 selects the elliptic suite, anything else
// the DH one.
std::string dottedOf(const Example& e) {
    return e.parameterId == 13 ? "0.4.0.127.0.7.2.2.4.2.2" : "0.4.0.127.0.7.2.2.4.1.2";
}

class PACEWorkedExample : public ::testing::TestWithParam<const Example*> {};

// Five answers are queued in command order: the MSE acknowledgement, then each GENERAL
// AUTHENTICATE answer wrapped in 7C with status 9000.
TEST_P(PACEWorkedExample, ReaderReproducesEveryCommand) {
    const Example& e = *GetParam();
    auto card = std::make_shared<testing::ScriptedCardTransport>();
    const bool ec = e.parameterId == 13;
    auto wrap = [](const char* tag, std::string_view value) {
        const Bytes v = H(value);
        Bytes out = H(tag);
        // TLV length: one byte below 128, otherwise an 81 prefix first. For example, a 65-byte EC
        // value gets 41, and a 128-byte DH value gets 81 80.
        if (v.size() >= 0x80) out.push_back(v.size() > 0xFF ? 0x82 : 0x81);
        out.push_back(static_cast<std::uint8_t>(v.size()));
        out.insert(out.end(), v.begin(), v.end());
        return toHex(out, true);
    };
    auto seven = [&](std::string inner) { return wrap("7C", inner); };
    card->queue(H("9000"));
    card->queue(H(seven(wrap("80", e.nonceZ)) + "9000"));
    card->queue(H(seven(wrap("82", e.chipMap)) + "9000"));
    card->queue(H(seven(wrap("84", e.chipEph)) + "9000"));
    card->queue(H(seven(wrap("86", e.tIc)) + "9000"));
    auto reader = readerOn(card);

    PACEHandler pace(cardAccessFor(dottedOf(e), e.parameterId), reader);
    // Mapping key first, ephemeral key second, in the order doPACEStep2GM and doStep3KeyExchange
    // ask for them.
    pace.keyPairGenerator = injectKeys({H(e.mapPriv), H(e.ephPriv)});
    pace.doPACE(kExampleMrzKey);

    const auto sent = card->commands();
    ASSERT_EQ(sent.size(), 5u);
    // The MSE command must carry the example's OID bytes exactly as given.
    EXPECT_EQ(toHex(sent[0], true), S({"0022C1A40F800A", e.oid, "830101"}));
    // Step 1's command: empty authentication data and a one-byte Le.
    EXPECT_EQ(toHex(sent[1], true), "10860000027C0000");
    // Rebuilds an expected GENERAL AUTHENTICATE: class, instruction 86 with zero parameters, and
    // Lc, extended with a leading 00 above 255 bytes. Then the body, and Le 00, or 0000 with
    // extended Lc.
    auto ga = [&](const char* cla, std::string body) {
        const Bytes data = H(body);
        std::string lc = data.size() > 0xFF ? "00" + toHex(Bytes{static_cast<std::uint8_t>(data.size() >> 8),
                                                                 static_cast<std::uint8_t>(data.size())},
                                                           true)
                                            : toHex(Bytes{static_cast<std::uint8_t>(data.size())}, true);
        return S({cla, "860000", lc, body, data.size() > 0xFF ? "0000" : "00"});
    };
    EXPECT_EQ(toHex(sent[2], true), ga("10", seven(wrap("81", e.mapPub))));
    EXPECT_EQ(toHex(sent[3], true), ga("10", seven(wrap("83", e.ephPub))));
    // Only the token command uses class 00 and the earlier ones 10, matching the final flag that
    // only doStep4KeyAgreement sets.
    EXPECT_EQ(toHex(sent[4], true), ga("00", seven(wrap("85", e.tIfd))));
    ASSERT_TRUE(reader->secureMessaging);
    // The session counter starts at zero, as paceCompleted sets it.
    EXPECT_EQ(reader->secureMessaging->ssc(), Bytes(8, 0));
    // Checks the spec that PACEInfo::getParameterSpec gives for parameter ids 13 and 0.
    EXPECT_EQ(pace.parameterSpec, ec ? 927 : 0);
}

TEST_P(PACEWorkedExample, SimulatedChipAnswersAsTheExample) {
    // The chip draws the example's nonce and private keys: its answers must be the example's.
    const Example& e = *GetParam();
    auto protocols = CardSecurityProtocols::create({{{dottedOf(e), e.parameterId}}, std::nullopt});
    // The chip draws its nonce first, then its mapping and ephemeral private keys; chipDrawing's
    // size check would catch them out of order.
    auto chip = chipDrawing(protocols, simchip::sampleConfig(kExampleMrzKey),
                            {H(e.nonceS), H(e.chipMapPriv), H(e.chipEphPriv)});
    auto reader = readerOn(std::make_shared<simchip::SimulatedChipTransport>(chip));

    PACEHandler pace(CardAccess(reader->readCardAccess()), reader);
    pace.keyPairGenerator = injectKeys({H(e.mapPriv), H(e.ephPriv)});
    pace.doPACE(kExampleMrzKey);
    // Exactly one completed run on the chip's side.
    EXPECT_EQ(protocols->paceRuns(), 1);

    const auto transcript = chip->transcript();
    // The last four exchanges are the four GENERAL AUTHENTICATE steps, and each answer must
    // contain the example's value as hex.
    const auto last = transcript.end() - 4;
    EXPECT_NE(toHex(last[0].response, true).find(e.nonceZ), std::string::npos);
    EXPECT_NE(toHex(last[1].response, true).find(e.chipMap), std::string::npos);
    EXPECT_NE(toHex(last[2].response, true).find(e.chipEph), std::string::npos);
    EXPECT_NE(toHex(last[3].response, true).find(e.tIc), std::string::npos);
}

// Names each instance after its example.
INSTANTIATE_TEST_SUITE_P(Icao, PACEWorkedExample, ::testing::Values(&kEcdh, &kDh), [](const auto& info) {
    return info.param == &kEcdh ? "EcdhBrainpoolP256r1" : "Dh1024";
});

// --- Against the simulated chip -----------------------------------------------------

struct Rig {
    std::shared_ptr<CardSecurityProtocols> protocols;
    std::shared_ptr<simchip::SimulatedChip> chip;
    std::shared_ptr<TagReader> reader;
};

// The chip's password defaults to the sample MRZ key; passing another one makes the reader's
// password wrong.
Rig rig(std::vector<CardSecurityProtocols::PaceSuite> suites,
        const std::string& chipMrzKey = simchip::kSampleMrzKey) {
    Rig r;
    r.protocols = CardSecurityProtocols::create({std::move(suites), std::nullopt});
    auto config = simchip::sampleConfig(chipMrzKey);
    config.masterFiles[0x011C] = r.protocols->cardAccess();
    r.chip = std::make_shared<simchip::SimulatedChip>(config);
    r.protocols->install(*r.chip);
    r.reader = readerOn(std::make_shared<simchip::SimulatedChipTransport>(r.chip));
    return r;
}

struct Suite {
    const char* name;
    const char* oid;
    int parameterId;
};

class PACEOnSimulatedChip : public ::testing::TestWithParam<Suite> {};

TEST_P(PACEOnSimulatedChip, EstablishesSecureMessagingThatReadsEfCom) {
    const Suite& s = GetParam();
    // Runs with random reader keys, since no keyPairGenerator is set.
    Rig r = rig({{s.oid, s.parameterId}});
    PACEHandler pace(CardAccess(r.reader->readCardAccess()), r.reader);
    pace.doPACE(simchip::kSampleMrzKey);
    ASSERT_TRUE(r.reader->secureMessaging);
    // In this list an OID ending in 1 names a 3DES suite, so DES is expected there and AES
    // elsewhere.
    EXPECT_EQ(r.reader->secureMessaging->algorithm(), std::string_view(s.oid).back() == '1'
                                                          ? SecureMessagingSupportedAlgorithms::DES
                                                          : SecureMessagingSupportedAlgorithms::AES);
    // Reading EF.COM through the new session shows that both sides derived the same session keys.
    r.reader->selectPassportApplication();
    EXPECT_EQ(r.reader->selectFileAndRead(H("011E")), simchip::sampleEfCom());
    EXPECT_EQ(r.protocols->paceRuns(), 1);

    // Every GENERAL AUTHENTICATE asks for at least its whole answer; an answer beyond
    // 256 bytes (2048-bit DH) is asked for with the extended Le 00 00, not 01 00.
    for (const auto& exchange : r.chip->transcript()) {
        // Only plain GENERAL AUTHENTICATE exchanges are checked; secured ones belong to the
        // session.
        if (exchange.ins != 0x86 || exchange.secured) continue;
        const auto command = platform::ISO7816APDU::fromBytes(exchange.command);
        ASSERT_TRUE(command);
        // The response length minus the two status bytes.
        const std::size_t answered = exchange.response.size() - 2;
        EXPECT_GE(static_cast<std::size_t>(command->expectedResponseLength()), answered)
            << toHex(exchange.command, true);
        if (answered > 256) {
            EXPECT_EQ(Bytes(exchange.command.end() - 2, exchange.command.end()), (Bytes{0x00, 0x00}));
        }
    }
}

// The two entries for the last ECDH OID differ only in parameter id, so one suite runs on two
// domains. The CAM entry goes through the generic-mapping path.
INSTANTIATE_TEST_SUITE_P(Suites, PACEOnSimulatedChip,
                         ::testing::Values(Suite{"DH_3DES_1024", "0.4.0.127.0.7.2.2.4.1.1", 0},
                                           Suite{"DH_AES128_2048_224", "0.4.0.127.0.7.2.2.4.1.2", 1},
                                           Suite{"DH_AES192_2048_256", "0.4.0.127.0.7.2.2.4.1.3", 2},
                                           Suite{"DH_AES256_1024", "0.4.0.127.0.7.2.2.4.1.4", 0},
                                           Suite{"ECDH_3DES_P256", "0.4.0.127.0.7.2.2.4.2.1", 12},
                                           Suite{"ECDH_AES128_BP256", "0.4.0.127.0.7.2.2.4.2.2", 13},
                                           Suite{"ECDH_AES192_P384", "0.4.0.127.0.7.2.2.4.2.3", 15},
                                           Suite{"ECDH_AES256_BP512", "0.4.0.127.0.7.2.2.4.2.4", 17},
                                           Suite{"ECDH_AES256_P521", "0.4.0.127.0.7.2.2.4.2.4", 18},
                                           Suite{"CAM_AES128_P256", "0.4.0.127.0.7.2.2.4.6.2", 12}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- DH public values that start with a zero octet ---------------------------------
//
// ICAO 9303-11 9.4.1 encodes a DH public value in the minimum number of octets; some chips
// pad it to the prime's length. With fixed keys, every value the chip sends starts with a
// zero octet at the prime's length, and the reader's first mapping and ephemeral keys do
// too (the reader must pass them over, so that what it sends reads and MACs alike under
// either rule). The chip follows the minimal rule, or pads (its fault knob).

struct BnDel {
    // Frees a BIGNUM held by BnPtr.
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnDel>;

// Arithmetic in the DH group of a parameter id, computed apart from the handler to predict the
// values on the wire.
struct DhArithmetic {
    BnPtr p, g;
    std::size_t primeBytes = 0;
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx{BN_CTX_new(), &BN_CTX_free};

    // p and g are read from the domain's FFC parameters. primeBytes is the prime's length, the
    // full length of a padded public value.
    explicit DhArithmetic(int group) {
        EvpPkey domain = OpenSSLUtils::dhDomainParameters(group);
        BIGNUM *rawP = nullptr, *rawG = nullptr;
        EVP_PKEY_get_bn_param(domain.get(), OSSL_PKEY_PARAM_FFC_P, &rawP);
        EVP_PKEY_get_bn_param(domain.get(), OSSL_PKEY_PARAM_FFC_G, &rawG);
        p.reset(rawP);
        g.reset(rawG);
        primeBytes = static_cast<std::size_t>(BN_num_bytes(p.get()));
    }
    // Returns base^exponent mod p.
    BnPtr power(const BIGNUM* base, const BIGNUM* exponent) {
        BnPtr r(BN_new());
        BN_mod_exp(r.get(), base, exponent, p.get(), ctx.get());
        return r;
    }
    // Reads big-endian bytes as a BIGNUM, so leading zero octets carry no weight.
    static BnPtr of(ByteView bytes) {
        return BnPtr(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    }
    // Big-endian with no leading zero octet: the minimal encoding.
    static Bytes minimal(const BIGNUM* b) {
        Bytes out(static_cast<std::size_t>(BN_num_bytes(b)));
        BN_bn2bin(b, out.data());
        return out;
    }
    // Left-padded with zeros to the prime's length.
    Bytes padded(const BIGNUM* b) const {
        Bytes out(primeBytes);
        BN_bn2binpad(b, out.data(), static_cast<int>(out.size()));
        return out;
    }
    /// The first private key from `from` on (as `width` big-endian bytes) whose public value
    /// base^x is short (zero top octet) or full, as asked.
    Bytes privateKey(const BIGNUM* base, bool shortValue, unsigned from, std::size_t width) {
        // Tries i = from, from+1, and so on, written big-endian into the last four bytes of a
        // zeroed width-byte buffer. With from 1 and width 20, the first candidate is nineteen zero
        // bytes and then 01. The loop has no bound and returns the first key whose value length
        // fits.
        for (unsigned i = from;; ++i) {
            Bytes x(width, 0);
            for (std::size_t k = 0; k < 4; ++k) x[width - 1 - k] = static_cast<std::uint8_t>(i >> (8 * k));
            BnPtr y = power(base, of(x).get());
            // Short means fewer bytes than the prime, that is, a zero top octet once padded.
            if ((static_cast<std::size_t>(BN_num_bytes(y.get())) < primeBytes) == shortValue) return x;
        }
    }
};

struct LeadingZeroCase {
    const char* name;
    const char* oid;
    int group;
    bool chipPads;
};

class PACEWithLeadingZeroOctets : public ::testing::TestWithParam<LeadingZeroCase> {};

TEST_P(PACEWithLeadingZeroOctets, SucceedsWithChipsOfEitherEncoding) {
    const LeadingZeroCase& c = GetParam();
    DhArithmetic dh(c.group);
    // Private keys take the length of the subgroup order: 20 bytes for group 0, 32 for group 2.
    const std::size_t privateBytes = c.group == 0 ? 20 : 32;  // the subgroup order's length
    // The nonce is one 3DES block (8 bytes) for the OID ending in 1, and one AES block (16 bytes)
    // otherwise.
    const Bytes nonce =
        H(std::string_view(c.oid).back() == '1' ? "0123456789ABCDEF" : "00112233445566778899AABBCCDDEEFF");

    // Reader: a short mapping key first (passed over), then the one used.
    const Bytes readerMapShort = dh.privateKey(dh.g.get(), true, 1, privateBytes);
    const Bytes readerMap = dh.privateKey(dh.g.get(), false, 1, privateBytes);
    const Bytes chipMap = dh.privateKey(dh.g.get(), true, 5000, privateBytes);
    // The mapped generator g~ = g^s * (g^readerMap)^chipMap.
    BnPtr gs = dh.power(dh.g.get(), DhArithmetic::of(nonce).get());
    // h is the mapping shared secret: the reader's mapping public value raised to the chip's
    // mapping key.
    BnPtr h = dh.power(dh.power(dh.g.get(), DhArithmetic::of(readerMap).get()).get(),
                       DhArithmetic::of(chipMap).get());
    BnPtr mapped(BN_new());
    BN_mod_mul(mapped.get(), gs.get(), h.get(), dh.p.get(), dh.ctx.get());
    // Ephemeral keys are searched on the mapped generator, since step 3's values are powers of it.
    const Bytes chipEph = dh.privateKey(mapped.get(), true, 9000, privateBytes);
    const Bytes readerEphShort = dh.privateKey(mapped.get(), true, 1, privateBytes);
    const Bytes readerEph = dh.privateKey(mapped.get(), false, 1, privateBytes);

    CardSecurityProtocols::Options options;
    options.pace = {{c.oid, c.group}};
    // Makes the chip pad its DH public values to the prime's length instead of sending them
    // minimal.
    options.padDhPublicValues = c.chipPads;
    auto protocols = CardSecurityProtocols::create(options);
    // The chip draws the nonce, its mapping key and its ephemeral key, in that order.
    auto chip = chipDrawing(protocols, simchip::sampleConfig(), {nonce, chipMap, chipEph});
    auto reader = readerOn(std::make_shared<simchip::SimulatedChipTransport>(chip));

    PACEHandler pace(CardAccess(reader->readCardAccess()), reader);
    // Four keys for two requests: readerKeyPair passes over each short key and uses the full key
    // that follows it.
    pace.keyPairGenerator = injectKeys({readerMapShort, readerMap, readerEphShort, readerEph});
    pace.doPACE(simchip::kSampleMrzKey);
    EXPECT_EQ(protocols->paceRuns(), 1);
    reader->selectPassportApplication();
    // Reading EF.COM through the session shows that the tokens matched under whichever encoding
    // the chip used.
    EXPECT_EQ(reader->selectFileAndRead(H("011E")), simchip::sampleEfCom());

    // What went over the wire: the reader's values at full length (the short keys passed
    // over), the chip's as its rule has it.
    auto value = [&](const Bytes& privateKey, const BIGNUM* base, bool pad) {
        // Recomputes a party's public value; pad chooses the padded form over the minimal one.
        BnPtr y = dh.power(base, DhArithmetic::of(privateKey).get());
        return pad ? dh.padded(y.get()) : DhArithmetic::minimal(y.get());
    };
    const Bytes chipMapValue = value(chipMap, dh.g.get(), c.chipPads);
    const Bytes chipEphValue = value(chipEph, mapped.get(), c.chipPads);
    // The minimal form drops the zero top octet, so the chip's values are shorter than the prime
    // exactly when it does not pad.
    EXPECT_EQ(chipMapValue.size() < dh.primeBytes, !c.chipPads);
    EXPECT_EQ(chipEphValue.size() < dh.primeBytes, !c.chipPads);
    const Bytes readerMapValue = value(readerMap, dh.g.get(), false);
    const Bytes readerEphValue = value(readerEph, mapped.get(), false);
    // The reader's values are full length even in minimal form, which shows that the short keys
    // were skipped.
    ASSERT_EQ(readerMapValue.size(), dh.primeBytes);
    ASSERT_EQ(readerEphValue.size(), dh.primeBytes);
    const auto transcript = chip->transcript();
    // Searches every command for the value wrapped in its data object, as hex.
    auto sawCommand = [&](std::uint8_t tag, const Bytes& v) {
        const std::string needle = toHex(wrapDO(tag, v), true);
        return std::any_of(transcript.begin(), transcript.end(), [&](const auto& x) {
            return toHex(x.command, true).find(needle) != std::string::npos;
        });
    };
    // The same search, over the chip's answers.
    auto sawAnswer = [&](std::uint8_t tag, const Bytes& v) {
        const std::string needle = toHex(wrapDO(tag, v), true);
        return std::any_of(transcript.begin(), transcript.end(), [&](const auto& x) {
            return toHex(x.response, true).find(needle) != std::string::npos;
        });
    };
    EXPECT_TRUE(sawCommand(0x81, readerMapValue));
    EXPECT_TRUE(sawCommand(0x83, readerEphValue));
    EXPECT_TRUE(sawAnswer(0x82, chipMapValue));
    EXPECT_TRUE(sawAnswer(0x84, chipEphValue));
}

INSTANTIATE_TEST_SUITE_P(
    Dh, PACEWithLeadingZeroOctets,
    ::testing::Values(LeadingZeroCase{"Gm1024_160_3DES_MinimalChip", "0.4.0.127.0.7.2.2.4.1.1", 0, false},
                      LeadingZeroCase{"Gm1024_160_3DES_PaddingChip", "0.4.0.127.0.7.2.2.4.1.1", 0, true},
                      LeadingZeroCase{"Gm2048_256_AES_MinimalChip", "0.4.0.127.0.7.2.2.4.1.2", 2, false},
                      LeadingZeroCase{"Gm2048_256_AES_PaddingChip", "0.4.0.127.0.7.2.2.4.1.2", 2, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PACEHandler, RefusedSuitesFailWithTheirTexts) {
    struct Case {
        const char* oid;
        std::optional<int> parameterId;
        std::string text;
        std::size_t commandsSent;
    };
    // Each case's scripted card answers only MSE and step 1, with the ECDH example's encrypted
    // nonce. commandsSent shows how far a run got: 2 when step 2 refuses, 0 when the parameter
    // lookup fails before MSE.
    const Case cases[] = {
        {"0.4.0.127.0.7.2.2.4.4.2", 13, "PACEError (Step2IM) - IM not yet implemented", 2},
        {"0.4.0.127.0.7.2.2.4.3.2", 0, "PACEError (Step2IM) - IM not yet implemented", 2},
        {"0.4.0.127.0.7.2.2.4.2.2", std::nullopt,
         "Invalid data passed - Unable to lookup p arameterSpec - invalid oid", 0},
        {"0.4.0.127.0.7.2.2.4.2.2", 5, "Invalid data passed - Unable to lookup p arameterSpec - invalid oid",
         0},
        {"0.4.0.127.0.7.2.2.4.1.2", 12, "Invalid data passed - Unable to create DH mapping key", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto card = std::make_shared<testing::ScriptedCardTransport>();
        card->queue(H("9000"));
        card->queue(H("7C12801095A3A016522EE98D01E76CB6B98B42C39000"));
        auto reader = readerOn(card);
        PACEHandler pace(cardAccessFor(c.oid, c.parameterId), reader);
        try {
            pace.doPACE(kExampleMrzKey);
            ADD_FAILURE();
        } catch (const ChipReaderError& e) {
            EXPECT_EQ(e.value(), c.text);
        }
        EXPECT_EQ(card->commands().size(), c.commandsSent);
        // A refused suite leaves the reader without secure messaging.
        EXPECT_FALSE(reader->secureMessaging);
    }
    try {
        // An empty SET of card-access entries gives no PACEInfo, so the constructor throws.
        PACEHandler(CardAccess(H("3100")), readerOn(std::make_shared<testing::ScriptedCardTransport>()));
        FAIL();
    } catch (const ChipReaderError& e) {
        EXPECT_EQ(e.value(), "Not yet supported - PACE not supported");
    }
}

TEST(PACEHandler, WrongPasswordLeavesTheReaderWithoutSession) {
    // The chip holds the example's MRZ key while the reader uses the sample key, so the two
    // password keys differ.
    Rig r = rig({{"0.4.0.127.0.7.2.2.4.2.2", 13}}, "T22000129364081251010318");
    PACEHandler pace(CardAccess(r.reader->readCardAccess()), r.reader);
    try {
        pace.doPACE(simchip::kSampleMrzKey);
        FAIL();
    } catch (const ChipReaderError& e) {
        // Either side may notice first: our token check, or the chip refusing our token.
        EXPECT_TRUE(e.errorCase() == C::PACEError || e.errorCase() == C::ResponseError) << e.value();
    }
    EXPECT_FALSE(r.reader->secureMessaging);
    // The chip completed no run.
    EXPECT_EQ(r.protocols->paceRuns(), 0);
}

TEST(PACEHandler, InvalidChipValuesEndThePace) {
    const Example& e = kEcdh;
    Bytes badPoint = H(e.chipMap);
    // Flipping the low bit of the last byte takes the point off the curve.
    badPoint.back() ^= 0x01;
    // Runs one handler with the example's keys against a scripted card: the MSE acknowledgement,
    // the example's step 1, then the given answers for steps 2 to 4. An empty string leaves that
    // step unanswered. After checking that no session was installed, returns the exception that
    // ended the run.
    auto run = [&](const std::string& step2, const std::string& step3, const std::string& step4) {
        auto card = std::make_shared<testing::ScriptedCardTransport>();
        card->queue(H("9000"));
        card->queue(H(S({"7C12 8010", e.nonceZ, "9000"})));
        card->queue(H(step2 + "9000"));
        if (!step3.empty()) card->queue(H(step3 + "9000"));
        if (!step4.empty()) card->queue(H(step4 + "9000"));
        auto reader = readerOn(card);
        PACEHandler pace(cardAccessFor(dottedOf(e), 13), reader);
        pace.keyPairGenerator = injectKeys({H(e.mapPriv), H(e.ephPriv)});
        std::exception_ptr error;
        try {
            pace.doPACE(kExampleMrzKey);
        } catch (...) {
            error = std::current_exception();
        }
        EXPECT_FALSE(reader->secureMessaging);
        return error;
    };
    // A run that wrongly succeeds fails here, alone, instead of rethrowing a null pointer.
    auto rethrown = [](std::exception_ptr error) {
        if (error) std::rethrow_exception(error);
        ADD_FAILURE() << "PACE completed with an invalid chip value";
    };
    try {
        // A bad chip mapping point fails inside the ECDH mapping with its PACEHandlerError reason.
        rethrown(run("7C438241" + toHex(badPoint, true), "", ""));
    } catch (const PACEHandlerError& err) {
        EXPECT_EQ(err.errorCase(), PACEHandlerError::Case::ECDHKeyAgreementError);
        EXPECT_EQ(err.reason(),
                  "Failed to compute new shared secret mapping point from mapping key and passport public "
                  "mapping key");
    }
    // Prefix of a 65-byte point (41) under 82, inside a 67-byte (43) 7C object.
    const std::string goodStep2 = S({"7C438241", e.chipMap});
    // The chip's ephemeral value is our own, or not on the curve.
    for (const std::string& eph : {std::string(e.ephPub), toHex(badPoint, true)}) {
        try {
            rethrown(run(goodStep2, "7C438441" + eph, ""));
        } catch (const ChipReaderError& err) {
            EXPECT_EQ(err.value(), "PACEError (Step3 KeyEx) - Unable to decode passports ephemeral key");
        }
    }
    // A chip token that differs in one byte.
    Bytes token = H(e.tIc);
    // One flipped bit in the fourth byte.
    token[3] ^= 0x01;
    kyrel::testing::LogCapture log;
    try {
        // An 8-byte token under 86 inside a 10-byte 7C object.
        rethrown(run(goodStep2, S({"7C438441", e.chipEph}), "7C0A8608" + toHex(token, true)));
    } catch (const ChipReaderError& err) {
        EXPECT_EQ(err.value(), "PACEError (Step3 KeyAgreement) - Error PICC Token mismatch!");
    }
    // The token under another tag is accepted with a warning; further objects are ignored.
    EXPECT_FALSE(log.contains(e.tIc));
}

TEST(PACEHandler, LogCarriesNoKeyMaterial) {
    // At verbose level every log lambda runs, so any logged key material would reach the capture;
    // the level is set back after the run.
    Log::setLogLevel(LogLevel::verbose);
    kyrel::testing::LogCapture log;
    const Example& e = kEcdh;
    auto protocols = CardSecurityProtocols::create({{{dottedOf(e), 13}}, std::nullopt});
    auto config = simchip::sampleConfig(kExampleMrzKey);
    config.masterFiles[0x011C] = protocols->cardAccess();
    auto queue = std::make_shared<std::deque<Bytes>>(
        std::deque<Bytes>{H(e.nonceS), H(e.chipMapPriv), H(e.chipEphPriv)});
    // Unlike chipDrawing, this source does not check the requested sizes.
    config.randomSource = [queue](std::size_t) {
        Bytes next = queue->front();
        queue->pop_front();
        return next;
    };
    auto chip = std::make_shared<simchip::SimulatedChip>(config);
    protocols->install(*chip);
    auto reader = readerOn(std::make_shared<simchip::SimulatedChipTransport>(chip));
    PACEHandler pace(CardAccess(reader->readCardAccess()), reader);
    pace.keyPairGenerator = injectKeys({H(e.mapPriv), H(e.ephPriv)});
    pace.doPACE(kExampleMrzKey);
    Log::setLogLevel(LogLevel::info);

    const std::string text = log.text();
    // Shows that the capture receives the handler's messages.
    EXPECT_NE(text.find("Performing PACE with id-PACE-ECDH-GM-AES-CBC-CMAC-128"), std::string::npos);
    // These fixed hex values, the example's nonce, both tokens and the MRZ key must appear in
    // neither upper nor lower case.
    for (const char* secret : {"89B8EA2CEC21E5C2C51EE7EFB79647F5", "F5488F58075A59A8119F1C36D13A9F8A",
                               "FE251C7858B356B24514B3BD5F4297D1", "28768D20701247DAE81804C9E780EDE5",
                               e.nonceS, e.tIfd, e.tIc, kExampleMrzKey}) {
        for (bool upper : {true, false}) {
            std::string needle = secret;
            // The MRZ key is not hex, so fromHex fails and only its text form is searched.
            if (!upper) {
                auto bytes = fromHex(secret);
                if (!bytes) continue;
                needle = toHex(*bytes);
            }
            EXPECT_EQ(text.find(needle), std::string::npos) << secret;
        }
    }
}

}  // namespace
}  // namespace kyrel::nfc
