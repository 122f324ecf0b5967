#pragma once
// The bounds the network layer keeps a server (or whoever sits in its place) to:
// how much a reply may hold, how long one request may take and how slow it may
// get, how big an upload may get, and when a silent push channel counts as dead. The defaults sit well
// above anything a verification server sends or a step records; a host changes
// them with Kyrel::setNetworkLimits(), tests set small ones.
//
// This header is light on purpose: the facade's header includes it.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kyrel {

/// Bounds of one multipart upload, checked before any file is read.
struct UploadLimits {
    /// One file part (the session videos are the largest).
    std::uint64_t maxFileSize = 256ull * 1024 * 1024;
    /// The whole body, every part included; it is held in memory while it is sent.
    std::uint64_t maxBodySize = 320ull * 1024 * 1024;
};

struct NetworkLimits {
    /// Largest reply body, counted after content decoding (a small compressed reply may expand):
    /// past it the transfer stops and fails with -1103.
    std::size_t maxResponseSize = 64 * 1024 * 1024;
    /// Longest time one HTTP request may take from start to end, besides the idle time-out that
    /// ends a transfer where nothing moves (a body sent a byte at a time never ends otherwise):
    /// past it the request fails with -1001.
    std::chrono::milliseconds requestDeadline = std::chrono::minutes(10);
    /// Slowest pace an HTTP transfer may keep: when fewer than this many bytes a second move (up
    /// or down) for lowSpeedTime on end, the request fails with -1001 well before its deadline.
    /// 0 switches the rule off. A stalled server counts as slow, also before its reply begins.
    std::size_t lowSpeedLimit = 1024;
    /// How long a transfer may stay under lowSpeedLimit. Whole seconds. Never shorter than the
    /// HTTP client's idle time-out (60 seconds without a byte; jxNetwork::Options): a shorter value
    /// counts as that time-out, so a server that thinks in silence after an upload has the whole
    /// time-out to answer, and a reply that drips in still ends when the window is over.
    std::chrono::seconds lowSpeedTime = std::chrono::seconds(60);
    /// Multipart uploads: a file or body over its bound is refused before anything is read.
    UploadLimits upload;
    /// Push channel: a peer from which nothing arrives for this long is dropped with -1001 (the
    /// channel then reconnects). Halfway through the client pings, so a live peer always answers.
    std::chrono::milliseconds socketIdleTimeout = std::chrono::seconds(60);
    /// Push channel: time allowed for connecting, the TLS handshake and the websocket upgrade;
    /// past it the attempt ends with -1001 and the channel reconnects with a fresh token.
    std::chrono::milliseconds socketHandshakeTimeout = std::chrono::seconds(60);
    /// Push channel: largest message; a bigger one ends the connection with 1009.
    std::size_t maxPushFrameSize = 1024 * 1024;
};

}  // namespace kyrel
