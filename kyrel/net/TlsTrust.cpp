/*
 * Keeps the TLS trust settings as an immutable snapshot swapped under a mutex, and implements the
 * OpenSSL and libcurl checks that read it. Each setter copies the current snapshot, changes the
 * copy, bumps generation and publishes it, so a connection that already took a snapshot keeps
 * consistent settings. installVerify attaches a snapshot and an Outcome to an SSL_CTX through an
 * ex-data slot. During the handshake, verifyCallback finds them and defers to verifyCertificate,
 * which records refusals in the Outcome. curlPinnedKey turns the same snapshot into libcurl's
 * pinned-key text.
 */
#include "kyrel/net/TlsTrust.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "kyrel/base/Base64.h"
#include "kyrel/base/Crypto.h"
#include "kyrel/base/Log.h"
#include "kyrel/net/TlsVerify.h"

namespace kyrel {

std::shared_ptr<TlsTrust> TlsTrust::shared() {
    // The heap shared_ptr is never freed, so the settings outlive static destruction.
    static auto* p = new std::shared_ptr<TlsTrust>(std::make_shared<TlsTrust>());
    return *p;
}

TlsTrust::TlsTrust() : current_(std::make_shared<Snapshot>()) {}

void TlsTrust::setSSLCertificate(const std::string& path) {
    std::optional<Bytes> data;
    std::ifstream in(path, std::ios::binary);
    if (in) {
        // Reads the whole file. A stream left bad by a read error discards the partial bytes.
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.bad()) data = std::move(bytes);
    }
    if (!data)
        logLine(std::string("Certificate data cant read, Error: ") + std::strerror(errno ? errno : ENOENT));
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<Snapshot>(*current_);
    // Pinning turns on even when the read failed. With no certificate ever read, verifyCertificate
    // finds no match and curlPinnedKey matches no key.
    next->pinningEnabled = true;
    if (data) next->pinnedCertificate = std::move(data);
    next->generation++;
    current_ = std::move(next);
}

void TlsTrust::setCAFile(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<Snapshot>(*current_);
    next->caFile = std::move(path);
    next->generation++;
    current_ = std::move(next);
}

std::shared_ptr<const TlsTrust::Snapshot> TlsTrust::snapshot() const {
    std::lock_guard lock(mutex_);
    return current_;
}

namespace tls {

namespace {

struct VerifyState {
    std::shared_ptr<const TlsTrust::Snapshot> trust;
    std::shared_ptr<Outcome> outcome;
};

// OpenSSL calls this when the SSL_CTX is freed, so the VerifyState lives exactly as long as its
// context.
void freeState(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<VerifyState*>(ptr);
}

int stateIndex() {
    // The slot index is allocated once and shared by every context.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeState);
    return index;
}

int verifyCallback(int preverified, X509_STORE_CTX* store) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    // A handshake whose SSL or VerifyState cannot be found is refused rather than passed.
    if (ssl == nullptr) return 0;
    auto* state = static_cast<VerifyState*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), stateIndex()));
    if (state == nullptr) return 0;
    return verifyCertificate(preverified != 0, store, *state->trust, *state->outcome) ? 1 : 0;
}

}  // namespace

bool verifyCertificate(bool preverified, X509_STORE_CTX* store, const TlsTrust::Snapshot& trust,
                       Outcome& outcome) {
    // The chain already failed OpenSSL's own checks; this is recorded as a refusal too.
    if (!preverified) {
        outcome.refused = true;
        return false;
    }
    // Only the leaf, at depth 0, is compared with the pin. Intermediates and roots pass once
    // preverified, and with pinning off every preverified certificate passes.
    if (X509_STORE_CTX_get_error_depth(store) != 0 || !trust.pinningEnabled) return true;
    X509* leaf = X509_STORE_CTX_get_current_cert(store);
    bool match = false;
    if (leaf != nullptr && trust.pinnedCertificate) {
        unsigned char* der = nullptr;
        // With a null pointer, i2d_X509 allocates the DER buffer itself. It is freed below
        // whatever the length was.
        int length = i2d_X509(leaf, &der);
        if (length > 0) {
            const Bytes& pin = *trust.pinnedCertificate;
            match = static_cast<std::size_t>(length) == pin.size() &&
                    std::memcmp(der, pin.data(), pin.size()) == 0;
        }
        OPENSSL_free(der);
    }
    if (!match) {
        outcome.refused = true;
        // Setting the error makes the failed handshake report an application verification failure.
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    }
    return match;
}

void installVerify(ssl_ctx_st* ctx, std::shared_ptr<const TlsTrust::Snapshot> trust,
                   std::shared_ptr<Outcome> outcome) {
    auto* state = new VerifyState{std::move(trust), std::move(outcome)};
    // The earlier state, if any, is deleted only after the new one is stored, so the slot never
    // holds a freed pointer.
    auto* old = static_cast<VerifyState*>(SSL_CTX_get_ex_data(ctx, stateIndex()));
    SSL_CTX_set_ex_data(ctx, stateIndex(), state);
    delete old;
    // SSL_VERIFY_PEER makes OpenSSL run the callback for each certificate in the chain.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verifyCallback);
}

std::string curlPinnedKey(const TlsTrust::Snapshot& trust) {
    if (!trust.pinningEnabled) return {};
    if (!trust.pinnedCertificate) {
        // No certificate could be read: a hash no key has, so every connection fails.
        return "sha256//" + base64Encode(Bytes(32, 0));
    }
    const Bytes& der = *trust.pinnedCertificate;
    std::string keys;
    const unsigned char* p = der.data();
    // If the pinned DER does not parse, only the certificate hash is returned.
    if (X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()))) {
        unsigned char* spki = nullptr;
        int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &spki);
        if (length > 0)
            keys = "sha256//" +
                   base64Encode(crypto::sha256(ByteView(spki, static_cast<std::size_t>(length)))) + ";";
        OPENSSL_free(spki);
        X509_free(cert);
    }
    // The certificate's own hash never equals a key hash; it makes the text unique per pin.
    return keys + "sha256//" + base64Encode(crypto::sha256(der));
}

}  // namespace tls
}  // namespace kyrel
