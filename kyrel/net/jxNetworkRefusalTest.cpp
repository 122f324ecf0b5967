// What the HTTP client refuses whatever a server does: redirects, plain addresses under pinning,
// oversized or endless replies, oversized uploads. Each server here is a hostile one on loopback.

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>

#include "kyrel/net/jxNetwork.h"
#include "kyrel/net/testsupport/HostileServer.h"
#include "kyrel/platform/testsupport/TempFolder.h"

namespace kyrel {
namespace {

using testing::HostileServer;
constexpr auto kWait = std::chrono::seconds(60);

/// One callback's result; counts the calls.
struct Outcome {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Result<ResponseData>> result;
    int calls = 0;

    jxNetwork::RawResponse callback() {
        return [this](Result<ResponseData> r) {
            std::lock_guard lock(m);
            result.emplace(std::move(r));
            ++calls;
            cv.notify_all();
        };
    }
    /// The result, or nothing when no completion came in time.
    std::optional<Result<ResponseData>> wait() {
        std::unique_lock lock(m);
        cv.wait_for(lock, kWait, [&] { return result.has_value(); });
        return result;
    }
};

/// The failure's code, 0 for a success, or -99999 when nothing completed.
std::int64_t codeOf(const std::optional<Result<ResponseData>>& result) {
    if (!result) return -99999;
    if (result->ok()) return 0;
    const auto* e = asNetworkError(result->error());
    return e ? e->error_code.value_or(-99998) : -99997;
}

jxNetwork::Options optionsWith(NetworkLimits limits,
                               std::chrono::seconds idleTimeout = jxNetwork::Options{}.idleTimeout) {
    jxNetwork::Options options;
    options.idleTimeout = idleTimeout;
    options.trust = std::make_shared<TlsTrust>();
    options.limits = limits;
    return options;
}

/// The code of one GET of `server`'s root through a client with `limits` and `idleTimeout` (see
/// codeOf); the client is gone before it returns, and the completion came exactly once.
std::int64_t codeOfGet(const HostileServer& server, const NetworkLimits& limits,
                       std::chrono::seconds idleTimeout = jxNetwork::Options{}.idleTimeout) {
    Outcome out;
    std::int64_t code = 0;
    {
        jxNetwork client(optionsWith(limits, idleTimeout));
        client.request(server.url("/"), HTTPMethod::get, std::nullopt, std::nullopt, std::nullopt,
                       std::nullopt, out.callback());
        code = codeOf(out.wait());
    }
    EXPECT_EQ(out.calls, 1);
    return code;
}

std::string head(const std::string& status, const std::string& fields = {}) {
    return "HTTP/1.1 " + status + "\r\n" + fields + "Connection: close\r\n\r\n";
}

TEST(jxNetworkRefusal, NoRedirectIsFollowedAndA3xxIsTheAnswer) {
    for (const char* status : {"301 Moved Permanently", "302 Found", "303 See Other",
                               "307 Temporary Redirect", "308 Permanent Redirect"}) {
        SCOPED_TRACE(status);
        HostileServer elsewhere([](HostileServer::Connection& c) { c.readRequest(); });
        const std::string location = elsewhere.url("/steal");
        HostileServer login([&](HostileServer::Connection& c) {
            if (c.readRequest())
                c.send(head(status, "Location: " + location + "\r\nContent-Length: 5\r\n") + "moved");
        });
        Outcome out;
        {
            jxNetwork client(optionsWith({}));
            client.request(login.url("/api/v2/login"), HTTPMethod::post,
                           std::string(R"({"username":"u","password":"secret"})"),
                           Headers{{"Authorization", "Bearer t"}}, std::nullopt, std::string("key"),
                           out.callback());
            auto result = out.wait();
            ASSERT_EQ(codeOf(result), 0);
            EXPECT_EQ(result->value().statusCode, std::stoi(status));
            EXPECT_EQ(toString(result->value().data), "moved");
        }
        EXPECT_EQ(elsewhere.connections(), 0);  // neither the password nor the signature went there
        EXPECT_EQ(out.calls, 1);
    }
}

TEST(jxNetworkRefusal, PlainAddressesFailUnderPinningBeforeAnythingIsSent) {
    HostileServer server([](HostileServer::Connection& c) {
        if (c.readRequest()) c.send(head("200 OK", "Content-Length: 2\r\n") + "{}");
    });
    jxNetwork client(optionsWith({}));
    client.setSSLCertificate("/nonexistent/pin.der");  // pinning is on, whatever the file
    for (const char* scheme : {"http", "HTTP"}) {  // a scheme in any case
        SCOPED_TRACE(scheme);
        Outcome json, multipart;
        client.request(server.url(scheme, "/api/v2/login"), HTTPMethod::post, std::string("{}"), std::nullopt,
                       std::nullopt, std::nullopt, json.callback());
        client.multiPartRequest(server.url(scheme, "/api/v2/document"), HTTPMethod::post,
                                FormFields{{"type", std::string("ID")}}, std::nullopt, std::nullopt,
                                std::nullopt, multipart.callback());
        EXPECT_EQ(codeOf(json.wait()), NetworkErrorCodes::cancelled);
        EXPECT_EQ(codeOf(multipart.wait()), NetworkErrorCodes::cancelled);
    }
    EXPECT_EQ(server.connections(), 0);
}

TEST(jxNetworkRefusal, PlainAddressesStillWorkWithoutPinning) {
    HostileServer server([](HostileServer::Connection& c) {
        if (c.readRequest()) c.send(head("200 OK", "Content-Length: 2\r\n") + "{}");
    });
    jxNetwork client(optionsWith({}));
    Outcome out;
    client.request(server.url("/"), HTTPMethod::get, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                   out.callback());
    EXPECT_EQ(codeOf(out.wait()), 0);
}

/// Streams `size` bytes of body in 64 KiB pieces, stopping early when the client hangs up.
void sendBody(HostileServer::Connection& c, std::size_t size, bool chunked) {
    const std::string piece(64 * 1024, 'x');
    for (std::size_t sent = 0; sent < size && !c.stopping();) {
        const std::size_t n = std::min(piece.size(), size - sent);
        std::string data = piece.substr(0, n);
        if (chunked) {
            char length[32];
            std::snprintf(length, sizeof length, "%zx\r\n", n);
            data = length + data + "\r\n";
        }
        if (!c.send(data)) return;
        sent += n;
    }
    if (chunked) c.send("0\r\n\r\n");
}

TEST(jxNetworkRefusal, RepliesAreBoundedByTheirDecodedSize) {
    constexpr std::size_t kCap = 1024 * 1024;
    struct Case {
        const char* name;
        std::function<void(HostileServer::Connection&)> reply;
        std::int64_t code;
    };
    const std::string bomb = HostileServer::gzipOfZeros(16 * kCap);
    const std::vector<Case> cases = {
        {"announced length over the cap",
         [](auto& c) {
             c.send(head("200 OK", "Content-Length: " + std::to_string(16 * kCap) + "\r\n"));
             sendBody(c, 16 * kCap, false);
         },
         NetworkErrorCodes::dataLengthExceedsMaximum},
        {"chunked body over the cap",
         [](auto& c) {
             c.send(head("200 OK", "Transfer-Encoding: chunked\r\n"));
             sendBody(c, 16 * kCap, true);
         },
         NetworkErrorCodes::dataLengthExceedsMaximum},
        {"error body over the cap",
         [](auto& c) {
             c.send(head("500 Internal Server Error", "Transfer-Encoding: chunked\r\n"));
             sendBody(c, 16 * kCap, true);
         },
         NetworkErrorCodes::dataLengthExceedsMaximum},
        {"small gzip that inflates past the cap",
         [&](auto& c) {
             c.send(head("200 OK", "Content-Encoding: gzip\r\nContent-Length: " +
                                       std::to_string(bomb.size()) + "\r\n") +
                    bomb);
         },
         NetworkErrorCodes::dataLengthExceedsMaximum},
        {"exactly the cap",
         [](auto& c) {
             c.send(head("200 OK", "Content-Length: " + std::to_string(kCap) + "\r\n"));
             sendBody(c, kCap, false);
         },
         0},
    };
    NetworkLimits limits;
    limits.maxResponseSize = kCap;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server([&](HostileServer::Connection& connection) {
            if (connection.readRequest()) c.reply(connection);
        });
        Outcome out;
        {
            jxNetwork client(optionsWith(limits));
            client.request(server.url("/"), HTTPMethod::get, std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt, out.callback());
            auto result = out.wait();
            EXPECT_EQ(codeOf(result), c.code);
            if (c.code == 0 && result && result->ok()) {
                EXPECT_EQ(result->value().data.size(), kCap);
            }
        }
        EXPECT_EQ(out.calls, 1);  // the client is gone: no second completion can come
    }
}

TEST(jxNetworkRefusal, ABodyThatTricklesInEndsAtTheDeadline) {
    HostileServer server([](HostileServer::Connection& c) {
        if (!c.readRequest()) return;
        c.send(head("200 OK", "Content-Length: 100000\r\n"));
        // A byte now and then keeps the idle time-out from ever firing.
        while (c.send("x") && !c.waitForStop(std::chrono::milliseconds(200))) {
        }
    });
    NetworkLimits limits;
    limits.requestDeadline = std::chrono::seconds(2);
    EXPECT_EQ(codeOfGet(server, limits), NetworkErrorCodes::timedOut);
}

TEST(jxNetworkRefusal, ABodyThatDripsBelowTheLowSpeedLimitEndsLongBeforeTheDeadline) {
    HostileServer server([](HostileServer::Connection& c) {
        if (!c.readRequest()) return;
        c.send(head("200 OK", "Content-Length: 100000\r\n"));
        // About 100 bytes a second: never idle, far under the limit below.
        while (c.send("0123456789") && !c.waitForStop(std::chrono::milliseconds(100))) {
        }
    });
    NetworkLimits limits;  // the ten-minute deadline stays
    limits.lowSpeedLimit = 100 * 1024;
    limits.lowSpeedTime = std::chrono::seconds(1);
    // The window is never shorter than the idle time-out, which the drip never reaches.
    EXPECT_EQ(codeOfGet(server, limits, std::chrono::seconds(1)), NetworkErrorCodes::timedOut);
}

TEST(jxNetworkRefusal, ASilentServerHasTheWholeIdleTimeOutToAnswerWhateverTheLowSpeedWindow) {
    // The defaults scaled down: an idle time-out of 3 s (60 s), a low-speed window of 1 s that a
    // host set below it, and a server that thinks for 2 s in silence (45 s) before it answers.
    // Silence is slow too, so a window shorter than the time-out would end the request first.
    HostileServer server([](HostileServer::Connection& c) {
        if (!c.readRequest() || c.waitForStop(std::chrono::seconds(2))) return;
        c.send(head("200 OK", "Content-Length: 2\r\n") + "{}");
    });
    NetworkLimits limits;
    limits.lowSpeedTime = std::chrono::seconds(1);
    EXPECT_EQ(codeOfGet(server, limits, std::chrono::seconds(3)), 0);
    EXPECT_GE(NetworkLimits{}.lowSpeedTime, jxNetwork::Options{}.idleTimeout);
}

TEST(jxNetworkRefusal, AnUploadOverItsBoundsIsRefusedBeforeAnythingIsSent) {
    kyrel::testing::TempFolder folder;
    MultipartFormData::addOwnedFileFolder(folder.path().string());
    std::ofstream(folder / "video.mp4", std::ios::binary) << std::string(4096, 'v');
    HostileServer server([](HostileServer::Connection& c) {
        if (c.readRequest()) c.send(head("200 OK", "Content-Length: 2\r\n") + "{}");
    });
    struct Case {
        const char* name;
        UploadLimits upload;
        std::int64_t code;
    };
    const std::vector<Case> cases = {
        {"file over its bound", {4095, 1 << 20}, NetworkErrorCodes::dataLengthExceedsMaximum},
        {"body over its bound", {1 << 20, 4096}, NetworkErrorCodes::dataLengthExceedsMaximum},
        {"within both", {4096, 1 << 20}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkLimits limits;
        limits.upload = c.upload;
        jxNetwork client(optionsWith(limits));
        Outcome out;
        client.multiPartRequest(server.url("/api/v2/video"), HTTPMethod::post,
                                FormFields{{"video", "file://" + (folder / "video.mp4").string()}},
                                std::nullopt, std::nullopt, std::nullopt, out.callback());
        EXPECT_EQ(codeOf(out.wait()), c.code);
    }
    EXPECT_EQ(server.connections(), 1);  // only the upload within its bounds was sent
    MultipartFormData::removeOwnedFileFolder(folder.path().string());
}

}  // namespace
}  // namespace kyrel
