/*
 * Connects to a virtual reader's TCP port as its card and answers the reader on a background
 * thread. start retries the connection until a deadline and then hands the socket to serve. serve
 * reads each two-byte length and its payload, and either applies a power control, sends the ATR,
 * or passes the payload to the card and sends back the answer. stop shuts the socket down to wake
 * the blocked thread, joins it, and only then closes the descriptor; fd_ is shared between the two
 * threads.
 */
#include "sandbox/chip/VpcdBridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

namespace kyrel::simchip {

namespace {
// Loops over short reads and retries EINTR. A return of 0 (peer closed) or any other error gives
// false.
bool readFully(int fd, std::uint8_t* out, std::size_t n) {
    while (n > 0) {
        const ssize_t r = ::recv(fd, out, n, 0);
        if (r <= 0) {
            if (r < 0 && errno == EINTR) continue;
            return false;
        }
        out += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool writeFully(int fd, const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the process.
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool sendMessage(int fd, const Bytes& payload) {
    // The length must fit the two-byte header. A 300-byte payload, for example, gets the header 01
    // 2C.
    if (payload.size() > 0xFFFF) return false;
    Bytes frame{static_cast<std::uint8_t>(payload.size() >> 8),
                static_cast<std::uint8_t>(payload.size() & 0xFF)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return writeFully(fd, frame.data(), frame.size());
}
}  // namespace

VpcdBridge::VpcdBridge(std::shared_ptr<SimulatedChip> chip, std::string host, int port)
    : VpcdBridge(Card{[chip](ByteView command) { return chip->transmit(command); },
                      [chip](Power) { chip->reset(); }, SimulatedChip::atr()},
                 std::move(host), port) {}

VpcdBridge::VpcdBridge(Card card, std::string host, int port)
    : card_(std::move(card)), host_(std::move(host)), port_(port) {}

VpcdBridge::~VpcdBridge() {
    stop();
}

bool VpcdBridge::start(std::chrono::milliseconds timeout) {
    // When the bridge is already started, this reports the current connection instead of
    // connecting a second time.
    if (thread_.joinable()) return isConnected();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    // The host must be a numeric IPv4 address; a name such as "localhost" fails here.
    if (::inet_pton(AF_INET, host_.c_str(), &address.sin_addr) != 1) return false;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::mutex mutex;
    // Nothing ever notifies this condition variable, so wait_for below acts as a 50 ms pause
    // between attempts.
    std::condition_variable never;
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fd_ = fd;
            stopping_ = false;
            // fd_ is stored before the thread starts, so stop can always find the socket.
            thread_ = std::thread([this, fd] { serve(fd); });
            return true;
        }
        ::close(fd);
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // The reader may still be starting: try again shortly (bounded by the deadline).
        std::unique_lock lock(mutex);
        never.wait_for(lock, std::chrono::milliseconds(50));
    }
}

void VpcdBridge::stop() {
    stopping_ = true;
    // exchange lets only one caller get the descriptor, so a second stop, such as the destructor's
    // after an explicit stop, skips shutdown and close.
    const int fd = fd_.exchange(-1);
    // shutdown wakes the recv that is blocking in serve. Closing only after the join keeps the
    // descriptor number from being reused while serve still reads it.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd >= 0) ::close(fd);
}

void VpcdBridge::serve(int fd) {
    while (!stopping_) {
        std::uint8_t header[2];
        if (!readFully(fd, header, 2)) break;
        // The length is big-endian: the bytes 01 00 give 256.
        const std::size_t length = (static_cast<std::size_t>(header[0]) << 8) | header[1];
        Bytes payload(length);
        if (length > 0 && !readFully(fd, payload.data(), length)) break;
        // One-byte payloads are always control messages. Unknown values are ignored and get no
        // answer.
        if (length == 1) {
            switch (payload[0]) {
                case 0x00:
                    card_.power(Power::off);
                    break;
                case 0x01:
                    card_.power(Power::on);
                    break;
                case 0x02:
                    card_.power(Power::reset);
                    break;
                case 0x04:  // get ATR
                    if (!sendMessage(fd, card_.atr)) return;
                    break;
                default:
                    break;
            }
            continue;
        }
        // Every other length, including 0, is passed to the card, and its answer is framed back to
        // the reader.
        if (!sendMessage(fd, card_.transmit(payload))) break;
    }
}

}  // namespace kyrel::simchip
