#pragma once
// The push channel's websocket client (Boost.Beast over OpenSSL).
//
// A NativeSocket opens one connection and receives frames in a loop. All
// events of a connection (frames, its one end) run on that connection's own
// strand, never on the caller's thread. It reports what happened and decides
// nothing: a text or binary frame, then exactly one disconnected(code, reason)
// per connection — the server's close code, 1000 after the client's own
// close, or the failure's code (-1001 time-out, 10502 refused certificate, ...).
// TLS uses the same trust settings and pin as the HTTP client.
//
// What the client refuses: a ws:// address once pinning is on (10502, nothing is
// sent); a message over Options::maxMessageSize (1009); a close code that RFC 6455
// does not allow on the wire, such as 1005 or 5000 (reported as 1002, protocol
// error); a peer from which nothing arrives for Options::idleTimeout although it
// was pinged halfway (-1001).

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kyrel/base/Bytes.h"
#include "kyrel/net/NetworkModels.h"
#include "kyrel/net/TlsTrust.h"

namespace kyrel {

class SocketConnectionDelegate {
  public:
    virtual ~SocketConnectionDelegate() = default;
    virtual void handleData(const std::string& data) = 0;
    virtual void handleData(const Bytes& data) = 0;
    virtual void disconnected(int closeCode, const std::string& reason) = 0;
};

class SocketConnectionAdapter {
  public:
    virtual ~SocketConnectionAdapter() = default;
    virtual void connect(const std::string& server, const std::optional<std::string>& token,
                         const std::optional<std::string>& tokenPrefix) = 0;
    virtual void disconnect() = 0;
    virtual void sendMessage(const SocketData& message) = 0;
};

class NativeSocket : public SocketConnectionAdapter {
  public:
    struct Options {
        /// Time allowed for connecting, the TLS handshake and the websocket handshake.
        std::chrono::milliseconds handshakeTimeout{std::chrono::seconds(60)};
        /// Trust and pin settings; TlsTrust::shared() when empty.
        std::shared_ptr<TlsTrust> trust;
        /// An open connection on which nothing arrives for this long ends with -1001; halfway the
        /// client sends a ping, which any live peer answers.
        std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
        /// Largest message accepted; a bigger one ends the connection with 1009.
        std::size_t maxMessageSize = 1024 * 1024;
    };

    NativeSocket();
    explicit NativeSocket(Options options);
    /// Letting the socket go does not close its connection: its events keep coming.
    ~NativeSocket() override;

    /// Receiver of the connection's events, held weakly (a missing delegate drops them).
    void setDelegate(std::weak_ptr<SocketConnectionDelegate> delegate);

    /// Opens the connection to a ws:// or wss:// address. With a token the
    /// handshake carries "Authorization: <tokenPrefix> <token>"; a token never goes to a ws://
    /// address of another machine (the connection ends at once with 10609). Returns at once.
    void connect(const std::string& server, const std::optional<std::string>& token,
                 const std::optional<std::string>& tokenPrefix) override;
    /// Closes with code 1000 (normal closure); the delegate then hears disconnected(1000, ...).
    /// Called before connect(), it makes that connection end at once the same way.
    void disconnect() override;
    /// Sends the message as one text frame.
    void sendMessage(const SocketData& message) override;

    class Connection;  // one connection's state (defined in the source)

  private:
    Options options_;
    std::weak_ptr<SocketConnectionDelegate> delegate_;
    std::mutex mutex_;  // guards connection_ and closeRequested_
    std::shared_ptr<Connection> connection_;
    bool closeRequested_ = false;
};

/// Holder of the current socket.
class jxWebsocket {
  public:
    static jxWebsocket& shared();

    std::shared_ptr<NativeSocket> cNativeSocket() const;
    void setCNativeSocket(std::shared_ptr<NativeSocket> socket);

    /// Connects a new socket with the given delegate and makes it current.
    void connectWS(const std::string& url, const std::optional<std::string>& token,
                   const std::optional<std::string>& tokenPrefix,
                   std::weak_ptr<SocketConnectionDelegate> delegate, NativeSocket::Options options = {});
    void sendWSMessage(const SocketData& data);
    /// Closes the current socket with 1000 and empties the holder.
    void disconnectWS();

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<NativeSocket> socket_;
};

}  // namespace kyrel
