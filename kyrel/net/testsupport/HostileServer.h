#pragma once
// Tests only: a loopback TCP server that plays a misbehaving peer (a redirecting
// login, a body that never ends, a gzip bomb, a websocket peer that falls silent
// or closes with a code the protocol forbids).
//
// It listens on an ephemeral port of 127.0.0.1. Every accepted connection runs
// the script given at construction on a thread of its own; the script talks raw
// bytes through a Connection. Destroying the server stops it: pending reads and
// waits return at once and every script thread is joined, so a script must not
// run longer than its own loops allow once stopping() is true.
//
//   HostileServer server([](HostileServer::Connection& c) {
//       if (c.readRequest()) c.send("HTTP/1.1 307 Temporary Redirect\r\nLocation: ...\r\n\r\n");
//   });
//   client.request(server.url("/login"), ...);

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kyrel::testing {

class HostileServer {
  public:
    /// One HTTP request as received: request line, header fields (names in lower case) and body.
    struct Request {
        std::string requestLine;
        std::map<std::string, std::string> headers;
        std::string body;
    };

    class Connection {
      public:
        /// Reads one request (head, then a Content-Length body). Nothing when the peer closed,
        /// the server is stopping, or nothing came within `limit`.
        std::optional<Request> readRequest(std::chrono::milliseconds limit = std::chrono::seconds(30));
        /// Sends all bytes; false when the peer is gone or the server is stopping.
        bool send(std::string_view bytes);
        /// Answers a websocket upgrade request (101 with the matching accept key).
        bool acceptWebsocket(const Request& upgrade);
        /// Sends one unmasked websocket frame (opcode 1 text, 2 binary, 8 close, ...).
        bool sendFrame(std::uint8_t opcode, std::string_view payload);
        /// Waits until some bytes arrive (and drops them); false when none came within `limit`,
        /// the peer closed or the server is stopping.
        bool awaitBytes(std::chrono::milliseconds limit);
        /// Waits until the server stops or `limit` passes; true when it stopped. Paces a script
        /// (a dripping body) without holding the server back at its end.
        bool waitForStop(std::chrono::milliseconds limit);
        bool stopping() const;

      private:
        friend class HostileServer;
        Connection(HostileServer& server, int fd) : server_(server), fd_(fd) {}
        HostileServer& server_;
        int fd_;
        std::string pending_;  // bytes read past the last request
    };

    using Script = std::function<void(Connection&)>;

    /// A gzip member that inflates to `size` zero bytes from about size/160 bytes (a literal, then
    /// back-references of 258 bytes, in fixed Huffman codes): a compression bomb.
    static std::string gzipOfZeros(std::size_t size);

    explicit HostileServer(Script script);
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    int port() const { return port_; }
    /// "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path = "/") const;
    /// `scheme` + "://127.0.0.1:<port>" followed by `path` ("ws", "https", ...).
    std::string url(const std::string& scheme, const std::string& path) const;
    /// Connections accepted so far.
    int connections() const { return accepted_.load(); }

  private:
    void acceptLoop();

    Script script_;
    int listenFd_ = -1;
    int wakeFd_ = -1;  // eventfd that ends every poll when the server stops
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable stopped_;
    std::thread acceptor_;
    std::vector<std::thread> scripts_;
    std::vector<int> fds_;
};

}  // namespace kyrel::testing
