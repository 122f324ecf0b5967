/*
 * Runs websocket client connections on one shared background io_context. connect() parses the
 * address with libcurl, then either starts a TLS or plain Session or, when the address, pinning or
 * a clear-text token rules the connection out, a Refused stub. A Session walks through resolve,
 * TCP connect, the TLS handshake with chain, host-name and pin checks, and the websocket upgrade
 * carrying the Authorization header. Only after that does it read messages and drain its outbox.
 * Session state changes only on the session's strand, and callers reach it through dispatch. The
 * delegate is held weakly in a DelegateBox, and a Session reports its end to it at most once.
 */
#include "kyrel/net/NativeSocket.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <mutex>
#include <thread>

#include "kyrel/base/Log.h"
#include "kyrel/net/CredentialAddress.h"
#include "kyrel/net/TlsVerify.h"

namespace kyrel {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

namespace {

/// The io_context and its thread that run every websocket connection; each
/// connection runs on its own strand of it.
class Runtime {
  public:
    // A function-local static, created by the first connection. Its thread runs the context until
    // the static is destroyed.
    static Runtime& get() {
        static Runtime runtime;
        return runtime;
    }
    asio::io_context& context() { return context_; }

    // Drops the work guard and stops the context, then joins the thread. If destruction runs on
    // the context's own thread, it detaches instead, because a thread cannot join itself.
    ~Runtime() {
        guard_.reset();
        context_.stop();
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else if (thread_.joinable())
            thread_.join();
    }

  private:
    // Members are initialized in declaration order, so the context and guard exist before the
    // thread starts run(). The guard keeps run() from returning while no connection has pending
    // work.
    Runtime() : guard_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::thread thread_;
};

// The parts of a websocket address that a connection needs. host drops the brackets of an IPv6
// literal for resolving and SNI, while hostHeader keeps them.
struct Address {
    bool tls = false;
    std::string host;        // for resolving and SNI (no brackets)
    std::string hostHeader;  // host[:port] as the Host field
    std::string port;
    std::string target;  // path and query
};

std::optional<Address> parseAddress(const std::string& text) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<Address> out;
    if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) ==
        CURLUE_OK) {
        char *scheme = nullptr, *host = nullptr, *port = nullptr, *path = nullptr, *query = nullptr;
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(u, CURLUPART_HOST, &host, 0);
        curl_url_get(u, CURLUPART_PORT, &port, 0);
        curl_url_get(u, CURLUPART_PATH, &path, 0);
        curl_url_get(u, CURLUPART_QUERY, &query, 0);
        std::string s = scheme ? scheme : "";
        if (host && (s == "ws" || s == "wss" || s == "http" || s == "https")) {
            Address a;
            a.tls = s == "wss" || s == "https";
            a.hostHeader = host;
            a.host = host;
            // Strips the brackets of an IPv6 literal; requiring a size above 2 leaves a bare "[]"
            // as it is.
            if (a.host.size() > 2 && a.host.front() == '[') a.host = a.host.substr(1, a.host.size() - 2);
            a.port = port ? port : (a.tls ? "443" : "80");
            if (port) a.hostHeader += std::string(":") + port;
            // An empty path becomes "/", and the query is appended after "?" only when present.
            a.target = path && *path ? path : "/";
            if (query) a.target += std::string("?") + query;
            out = std::move(a);
        }
        // Frees every part fetched above, whether or not an Address was built.
        for (char* p : {scheme, host, port, path, query}) curl_free(p);
    }
    curl_url_cleanup(u);
    return out;
}

// Shared by a NativeSocket's connection so that callbacks lock the weak delegate under a mutex.
// Once the delegate is released, get() returns null and the callback is skipped.
struct DelegateBox {
    std::mutex mutex;
    std::weak_ptr<SocketConnectionDelegate> delegate;
    std::shared_ptr<SocketConnectionDelegate> get() {
        std::lock_guard lock(mutex);
        return delegate.lock();
    }
};

struct Failure {
    int code;
    std::string description;
};

// Failures handed to disconnected(). Timeouts and losses carry negative codes; protocol faults
// carry the websocket close codes 1002 and 1009.
const Failure timedOut{-1001, "The request timed out."};
const Failure protocolError{1002, "protocol error"};
const Failure messageTooBig{1009, "message too big"};

/// Close codes a peer may send (RFC 6455 section 7.4 and the IANA registry): the defined ones
/// except those that must never be on the wire (1004, 1005, 1006, 1015), and the application
/// range 3000 to 4999.
bool isAllowedCloseCode(int code) {
    // Example: 1006 falls in no range and counts as a protocol error, while 4000 is passed on as
    // the peer's own code.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}
const Failure lost{-1005, "The network connection was lost."};
const Failure cancelledByTrust{10502, "cancelled"};
const Failure insecureAddress{static_cast<int>(NetworkErrorCodes::insecureAddress),
                              std::string(ErrorText::insecureServerAddress)};

}  // namespace

// The common interface of Session and Refused. start() is called once, and close() and send() may
// follow from any thread. enable_shared_from_this lets each queued handler keep its object alive.
class NativeSocket::Connection : public std::enable_shared_from_this<NativeSocket::Connection> {
  public:
    virtual ~Connection() = default;
    virtual void start() = 0;
    virtual void close() = 0;
    virtual void send(std::string text) = 0;
};

namespace {

// Tls chooses at compile time whether the websocket runs over an SSL stream. The flags open_,
// upgrading_, closing_ and ended_ track the phase and change only on the strand.
template <bool Tls>
class Session final : public NativeSocket::Connection {
    using Lowest = beast::tcp_stream;
    using Stream =
        std::conditional_t<Tls, websocket::stream<beast::ssl_stream<Lowest>>, websocket::stream<Lowest>>;

  public:
    // Takes the trust snapshot once, so later trust changes leave this connection alone. For TLS
    // it trusts the system roots plus the optional CA file and requires peer verification; a CA
    // file that fails to load leaves only the system roots.
    Session(Address address, std::optional<std::string> authorization, NativeSocket::Options options,
            std::shared_ptr<DelegateBox> delegate)
        : strand_(asio::make_strand(Runtime::get().context())),
          resolver_(strand_),
          address_(std::move(address)),
          authorization_(std::move(authorization)),
          options_(std::move(options)),
          delegate_(std::move(delegate)),
          trust_(options_.trust->snapshot()) {
        if constexpr (Tls) {
            ssl_ = std::make_unique<ssl::context>(ssl::context::tls_client);
            ssl_->set_default_verify_paths();
            if (trust_->caFile) {
                boost::system::error_code ignored;
                ssl_->load_verify_file(*trust_->caFile, ignored);
            }
            ssl_->set_verify_mode(ssl::verify_peer);
            stream_.emplace(strand_, *ssl_);
        } else {
            stream_.emplace(strand_);
        }
    }

    // Every handler captures shared(), so the session lives until its last pending operation
    // completes.
    void start() override {
        asio::dispatch(strand_, [self = shared()] { self->resolve(); });
    }

    void close() override {
        asio::dispatch(strand_, [self = shared()] { self->closeOnStrand(); });
    }

    // Messages are dropped once closing or ended. Before the upgrade they wait in outbox_, and
    // opened() writes them.
    void send(std::string text) override {
        asio::dispatch(strand_, [self = shared(), text = std::move(text)]() mutable {
            if (self->ended_ || self->closing_) return;
            self->outbox_.push_back(std::move(text));
            if (self->open_) self->writeNext();
        });
    }

  private:
    std::shared_ptr<Session> shared() { return std::static_pointer_cast<Session>(shared_from_this()); }
    Lowest& lowest() { return beast::get_lowest_layer(*stream_); }

    // Each step first checks closing_, so a close requested in between ends the connection with
    // 1000. The stream expiry set here covers connect and the TLS handshake until upgrade() clears
    // it.
    void resolve() {
        if (closing_) return end(1000, "");
        lowest().expires_after(options_.handshakeTimeout);
        resolver_.async_resolve(
            address_.host, address_.port,
            [self = shared()](beast::error_code ec, tcp::resolver::results_type results) {
                if (ec)
                    return self->fail(
                        ec, Failure{-1003, "A server with the specified hostname could not be found."});
                self->connectTo(results);
            });
    }

    // A refused connection gets its own code; every other connect error counts as a lost
    // connection.
    void connectTo(const tcp::resolver::results_type& results) {
        if (closing_) return end(1000, "");
        lowest().async_connect(results, [self = shared()](beast::error_code ec, const tcp::endpoint&) {
            if (ec) {
                if (ec == asio::error::connection_refused)
                    return self->fail(ec, Failure{-1004, "Could not connect to the server."});
                return self->fail(ec, lost);
            }
            self->secure();
        });
    }

    // The verify callback captures the trust snapshot, the outcome and the host by value. outcome_
    // records a pin refusal, so the handshake error that follows is reported as cancelled and not
    // as an SSL error.
    void secure() {
        if (closing_) return end(1000, "");
        if constexpr (Tls) {
            auto& tlsStream = stream_->next_layer();
            // The chain check, the host name and the leaf pin decide together.
            tlsStream.set_verify_callback([trust = trust_, outcome = outcome_, host = address_.host](
                                              bool preverified, ssl::verify_context& ctx) {
                bool ok = ssl::host_name_verification(host)(preverified, ctx);
                return tls::verifyCertificate(ok, ctx.native_handle(), *trust, *outcome);
            });
            boost::system::error_code ignored;
            // SNI is set only for names: make_address failing means the host is not an IP literal.
            asio::ip::make_address(address_.host, ignored);
            if (ignored) SSL_set_tlsext_host_name(tlsStream.native_handle(), address_.host.c_str());
            tlsStream.async_handshake(ssl::stream_base::client, [self = shared()](beast::error_code ec) {
                if (ec) {
                    if (self->outcome_->refused) return self->fail(ec, cancelledByTrust);
                    if (ec == beast::error::timeout) return self->fail(ec, timedOut);
                    return self->fail(ec, Failure{-1200,
                                                  "An SSL error has occurred and a secure connection to the "
                                                  "server cannot be made."});
                }
                self->upgrade();
            });
        } else {
            upgrade();
        }
    }

    // Hands timing over from the TCP stream to the websocket. The stream expiry is cleared, and
    // the websocket's own handshake and idle timeouts, with keep-alive pings, take over.
    void upgrade() {
        if (closing_) return end(1000, "");
        lowest().expires_never();
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = options_.handshakeTimeout;
        // A peer that falls silent would otherwise leave the push channel dead for good.
        timeouts.idle_timeout = options_.idleTimeout;
        timeouts.keep_alive_pings = true;
        stream_->set_option(timeouts);
        // A message over maxMessageSize ends the read with message_too_big, which is reported as
        // 1009.
        stream_->read_message_max(options_.maxMessageSize);
        stream_->set_option(
            websocket::stream_base::decorator([auth = authorization_](websocket::request_type& req) {
                if (auth) req.set(beast::http::field::authorization, *auth);
            }));
        // Marks the upgrade request as sent, so closeOnStrand() waits for the handshake instead of
        // cancelling the socket.
        upgrading_ = true;
        stream_->async_handshake(
            address_.hostHeader, address_.target, [self = shared()](beast::error_code ec) {
                if (ec) {
                    if (ec == beast::error::timeout) return self->fail(ec, timedOut);
                    if (ec.category() ==
                        websocket::make_error_code(websocket::error::upgrade_declined).category())
                        return self->fail(ec, Failure{-1011, "There was a bad response from the server."});
                    return self->fail(ec, lost);
                }
                self->opened();
            });
    }

    // Applies a close requested during the upgrade: clearing closing_ lets closeOnStrand() pass
    // its guard and send the close frame. Queued messages are then written, and the read loop
    // starts, which is where the server's reply is reported.
    void opened() {
        logLine("Connection opened with protocol");
        open_ = true;
        if (closing_) {
            closing_ = false;
            closeOnStrand();
        }
        if (!outbox_.empty()) writeNext();
        read();
    }

    void read() {
        stream_->async_read(buffer_,
                            [self = shared()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    // The order of checks matters. A close frame seen by the stream wins over any other error,
    // then a local close reports 1000, then timeouts, size and protocol faults map to their
    // failures. Example: a peer close with 4000 "bye" reports (4000, "bye"), one with 1005 on the
    // wire reports protocol error 1002, and one without a code reports 1005.
    void onRead(beast::error_code ec) {
        if (ec) {
            // A received close frame decides, even when the TCP teardown after it fails.
            if (ec == websocket::error::closed || stream_->reason().code != websocket::close_code::none) {
                const auto& reason = stream_->reason();
                int code = reason.code == websocket::close_code::none ? 1005 : static_cast<int>(reason.code);
                // A code the protocol forbids is the peer's protocol error, not a reason of its own.
                if (reason.code != websocket::close_code::none && !isAllowedCloseCode(code))
                    return fail(ec, protocolError);
                return end(code, std::string(reason.reason.data(), reason.reason.size()));
            }
            if (closing_) return end(1000, "");
            if (ec == beast::error::timeout) return fail(ec, timedOut);
            if (ec == websocket::error::message_too_big || ec == beast::http::error::buffer_overflow)
                return fail(ec, messageTooBig);
            // Any remaining websocket-category error means a frame the protocol does not allow.
            if (ec.category() == websocket::make_error_code(websocket::error::closed).category())
                return fail(ec, protocolError);  // a frame the protocol does not allow
            return fail(ec, lost);
        }
        // Text frames reach the delegate as a string and binary frames as Bytes. The buffer is
        // emptied either way, and reading continues until the session ends.
        const bool text = stream_->got_text();
        auto data = buffer_.data();
        auto delegate = delegate_->get();
        if (delegate) {
            const auto* begin = static_cast<const std::uint8_t*>(data.data());
            if (text)
                delegate->handleData(std::string(reinterpret_cast<const char*>(begin), data.size()));
            else
                delegate->handleData(Bytes(begin, begin + data.size()));
        }
        buffer_.consume(buffer_.size());
        if (!ended_) read();
    }

    // Only one write runs at a time. writing_ holds the rest in outbox_, and the front is popped
    // only when its write completes, because async_write reads from it. A failed write stops
    // draining the queue.
    void writeNext() {
        if (writing_ || outbox_.empty() || ended_) return;
        writing_ = true;
        // Every outgoing frame is sent as text.
        stream_->text(true);
        stream_->async_write(asio::buffer(outbox_.front()),
                             [self = shared()](beast::error_code ec, std::size_t) {
                                 self->writing_ = false;
                                 self->outbox_.pop_front();
                                 if (!ec) self->writeNext();
                             });
    }

    // closing_ and ended_ make a repeated close do nothing.
    void closeOnStrand() {
        if (ended_ || closing_) return;
        closing_ = true;
        if (!open_) {
            // The upgrade request is on the wire and the server may already count the connection
            // as open: finish the handshake, then close with 1000 (see opened()).
            if (upgrading_) return;
            // Still connecting: abandon it; the pending step reports the close.
            resolver_.cancel();
            // Cancelling the resolver or the socket makes the pending step finish with an error,
            // which fail() turns into end(1000) because closing_ is set.
            beast::error_code ignored;
            lowest().socket().cancel(ignored);
            return;
        }
        stream_->async_close(websocket::close_code::normal, [self = shared()](beast::error_code) {
            // The read loop reports the end when the server's close frame (or a failure) arrives.
        });
    }

    // Once a close has been asked for, any error reports a normal 1000 close instead of the
    // failure.
    void fail(beast::error_code, const Failure& failure) {
        if (closing_) return end(1000, "");
        logLine("Error while listening the message " + failure.description);
        end(failure.code, failure.description);
    }

    // Runs once: it closes the socket and tells the delegate. Pending handlers that finish later
    // return at ended_, and onRead stops reading.
    void end(int code, const std::string& reason) {
        if (ended_) return;
        ended_ = true;
        open_ = false;
        beast::error_code ignored;
        lowest().socket().close(ignored);
        if (auto delegate = delegate_->get()) delegate->disconnected(code, reason);
    }

    asio::strand<asio::io_context::executor_type> strand_;
    tcp::resolver resolver_;
    Address address_;
    std::optional<std::string> authorization_;
    NativeSocket::Options options_;
    std::shared_ptr<DelegateBox> delegate_;
    std::shared_ptr<const TlsTrust::Snapshot> trust_;
    // Shared with the verify callback, which sets refused when the trust check rejects the peer.
    std::shared_ptr<tls::Outcome> outcome_ = std::make_shared<tls::Outcome>();
    std::unique_ptr<ssl::context> ssl_;
    // Optional, so the constructor can build the SSL or plain form once ssl_ exists. ssl_ is
    // declared first, so it outlives the stream built on it.
    std::optional<Stream> stream_;
    beast::flat_buffer buffer_;
    std::deque<std::string> outbox_;
    bool open_ = false, upgrading_ = false, closing_ = false, ended_ = false, writing_ = false;
};

/// A connection that is refused before anything is sent (an address that is not ws/wss, or a
/// plain ws address under pinning): reports its end once.
class Refused final : public NativeSocket::Connection {
  public:
    // Reports a failure without any network step, on its own strand of the shared context.
    Refused(std::shared_ptr<DelegateBox> delegate, Failure failure)
        : strand_(asio::make_strand(Runtime::get().context())),
          delegate_(std::move(delegate)),
          failure_(std::move(failure)) {}
    void start() override {
        // Posts rather than dispatches, so disconnected() never runs inside connect() on the
        // caller's thread.
        asio::post(strand_, [self = shared_from_this(), this] {
            logLine("Error while listening the message " + failure_.description);
            if (auto d = delegate_->get()) d->disconnected(failure_.code, failure_.description);
        });
    }
    void close() override {}
    void send(std::string) override {}

  private:
    asio::strand<asio::io_context::executor_type> strand_;
    std::shared_ptr<DelegateBox> delegate_;
    Failure failure_;
};

}  // namespace

NativeSocket::NativeSocket() : NativeSocket(Options{}) {}

// Falls back to the process-wide trust when the options give none.
NativeSocket::NativeSocket(Options options) : options_(std::move(options)) {
    if (!options_.trust) options_.trust = TlsTrust::shared();
}

NativeSocket::~NativeSocket() = default;

void NativeSocket::setDelegate(std::weak_ptr<SocketConnectionDelegate> delegate) {
    delegate_ = std::move(delegate);
}

// Chooses the connection kind in order: an address that does not parse, then plain ws under
// pinning, then a token over plain ws to a host that is not loopback. Each of these is refused
// before any network step. Example: token "t" with no prefix gives the header "Bearer t".
void NativeSocket::connect(const std::string& server, const std::optional<std::string>& token,
                           const std::optional<std::string>& tokenPrefix) {
    logLine("Connect called");
    auto box = std::make_shared<DelegateBox>();
    box->delegate = delegate_;
    std::optional<std::string> authorization;
    if (token) authorization = tokenPrefix.value_or("Bearer") + " " + *token;
    std::shared_ptr<Connection> connection;
    auto address = parseAddress(server);
    if (!address) {
        connection = std::make_shared<Refused>(box, Failure{-1002, "unsupported URL"});
    } else if (!address->tls && options_.trust->snapshot()->pinningEnabled) {
        // A pin means nothing without TLS: refused like a wrong pin, before anything is sent.
        connection = std::make_shared<Refused>(box, cancelledByTrust);
    } else if (!address->tls && authorization && !isLoopbackHost(address->host)) {
        // The token would cross the network in clear.
        connection = std::make_shared<Refused>(box, insecureAddress);
    } else if (address->tls) {
        connection =
            std::make_shared<Session<true>>(std::move(*address), std::move(authorization), options_, box);
    } else {
        connection =
            std::make_shared<Session<false>>(std::move(*address), std::move(authorization), options_, box);
    }
    // closeRequested_ records a disconnect() that came before any connection existed. It is
    // consumed here and applied right after start(), so the session ends with 1000 at its first
    // step.
    bool closeNow = false;
    {
        std::lock_guard lock(mutex_);
        connection_ = connection;
        closeNow = std::exchange(closeRequested_, false);
    }
    connection->start();
    if (closeNow) connection->close();
}

// With no connection yet, remembers the request for the next connect().
void NativeSocket::disconnect() {
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(mutex_);
        connection = connection_;
        if (!connection) closeRequested_ = true;
    }
    if (connection) connection->close();
}

void NativeSocket::sendMessage(const SocketData& message) {
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(mutex_);
        connection = connection_;
    }
    // Sends nothing before connect(); after a close, the session itself drops the message.
    if (connection) connection->send(message.message);
}

// Allocated and never deleted, so it stays usable while other statics are destroyed.
jxWebsocket& jxWebsocket::shared() {
    static auto* p = new jxWebsocket;
    return *p;
}

std::shared_ptr<NativeSocket> jxWebsocket::cNativeSocket() const {
    std::lock_guard lock(mutex_);
    return socket_;
}

void jxWebsocket::setCNativeSocket(std::shared_ptr<NativeSocket> socket) {
    std::lock_guard lock(mutex_);
    socket_ = std::move(socket);
}

// Each call builds a new NativeSocket and replaces the shared one; the replaced socket is only
// released here, not disconnected.
void jxWebsocket::connectWS(const std::string& url, const std::optional<std::string>& token,
                            const std::optional<std::string>& tokenPrefix,
                            std::weak_ptr<SocketConnectionDelegate> delegate, NativeSocket::Options options) {
    auto socket = std::make_shared<NativeSocket>(std::move(options));
    socket->setDelegate(std::move(delegate));
    setCNativeSocket(socket);
    socket->connect(url, token, tokenPrefix);
}

void jxWebsocket::sendWSMessage(const SocketData& data) {
    if (auto socket = cNativeSocket()) socket->sendMessage(data);
}

// Swaps the socket out under the lock, so a second call finds nothing, and disconnects outside the
// lock.
void jxWebsocket::disconnectWS() {
    std::shared_ptr<NativeSocket> socket;
    {
        std::lock_guard lock(mutex_);
        socket.swap(socket_);
    }
    if (socket) socket->disconnect();
}

}  // namespace kyrel
