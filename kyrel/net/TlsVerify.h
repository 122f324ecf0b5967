#pragma once
// OpenSSL side of TlsTrust, shared by the HTTP client and the websocket.
// Internal to kyrel/net.

#include <atomic>
#include <memory>
#include <string>

#include "kyrel/net/TlsTrust.h"

struct ssl_ctx_st;
struct x509_store_ctx_st;

namespace kyrel::tls {

/// What the verification of one connection decided; shared with the transfer
/// that made the connection so it can tell a refused certificate from other TLS failures.
struct Outcome {
    std::atomic<bool> refused{false};
};

/// Installs the chain check plus the leaf pin on a fresh SSL_CTX. Chain and
/// host-name checks stay with the caller (libcurl or Beast).
void installVerify(ssl_ctx_st* ctx, std::shared_ptr<const TlsTrust::Snapshot> trust,
                   std::shared_ptr<Outcome> outcome);

/// The per-certificate decision: false refuses the connection.
bool verifyCertificate(bool preverified, x509_store_ctx_st* store, const TlsTrust::Snapshot& trust,
                       Outcome& outcome);

/// A string that differs for every distinct pin, for libcurl's pinned-key
/// option: "sha256//<SPKI hash>;sha256//<certificate hash>". Its value keeps
/// libcurl from reusing a connection or TLS session made under another pin.
/// Empty when pinning is off.
std::string curlPinnedKey(const TlsTrust::Snapshot& trust);

}  // namespace kyrel::tls
