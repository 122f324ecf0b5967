/*
 * Sends HTTP requests through libcurl. The caller's thread checks and builds each request in
 * prepare(), producing a Transfer that owns its easy handle, headers, body and received bytes.
 * Impl::submit() queues it under a mutex. One worker thread moves queued transfers onto a single
 * multi handle and drives them. As each finishes, outcome() maps the libcurl result and HTTP
 * status to a Result, and finish() frees the transfer before calling the callback. While a
 * transfer runs, onData, onProgress and onSslContext record size, idle and TLS state in it, and
 * outcome() reads that state back.
 */
#include "kyrel/net/jxNetwork.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "kyrel/base/Crypto.h"
#include "kyrel/base/Log.h"
#include "kyrel/base/Utf8.h"
#include "kyrel/net/SignDocument.h"
#include "kyrel/net/TlsVerify.h"

namespace kyrel {

// Rejects an empty body before parsing. nlohmann's accept() only validates the text and builds no
// value; error is written only when false is returned.
bool isJsonText(ByteView body, std::string& error) {
    if (body.empty()) {
        error = "empty body where a JSON value was expected";
        return false;
    }
    if (!nlohmann::json::accept(body.begin(), body.end())) {
        error = "body is not valid JSON";
        return false;
    }
    return true;
}

namespace {

constexpr const char* userAgent = "KyrelNetworkLayer_v2";

// The function-local static makes curl_global_init run once and thread-safely, whichever of
// parseURL or Impl's constructor is reached first.
void globalInit() {
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

/// The address parsed as the request will use it, with the decoded path for signing.
struct ParsedURL {
    // Kept alive so prepare() can replace the query and read the full address back from the same
    // parse.
    UrlHandle handle;
    // URL-decoded path without the query; the request signature covers this.
    std::string path;
    std::string scheme;  // lower case
};

// CURLU_NON_SUPPORT_SCHEME lets unknown schemes parse here; CURLOPT_PROTOCOLS_STR refuses them
// later. CURLU_PATH_AS_IS keeps dot segments, so the signed path matches the path
// CURLOPT_PATH_AS_IS sends. If the scheme cannot be read, it stays empty.
std::optional<ParsedURL> parseURL(const std::string& url) {
    globalInit();
    UrlHandle h(curl_url());
    if (!h || url.empty()) return std::nullopt;
    if (curl_url_set(h.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) !=
        CURLUE_OK)
        return std::nullopt;
    char* path = nullptr;
    if (curl_url_get(h.get(), CURLUPART_PATH, &path, CURLU_URLDECODE) != CURLUE_OK) return std::nullopt;
    ParsedURL parsed{std::move(h), path, {}};
    curl_free(path);
    char* scheme = nullptr;
    if (curl_url_get(parsed.handle.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
        parsed.scheme = scheme;
        curl_free(scheme);
    }
    return parsed;
}

// Compares ASCII case-insensitively. The cast to unsigned char keeps std::tolower defined for
// bytes above 127, and the length check comes first so std::equal never reads past b.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

/// Header fields in order; setting a name again replaces its value (names compare case-insensitively).
class HeaderList {
  public:
    // Linear search. A match keeps its position and original spelling and takes only the new
    // value: set("content-type","a") then set("Content-Type","b") leaves one field, "content-type:
    // b".
    void set(std::string name, std::string value) {
        for (auto& [n, v] : fields_)
            if (sameName(n, name)) {
                v = std::move(value);
                return;
            }
        fields_.emplace_back(std::move(name), std::move(value));
    }
    bool has(std::string_view name) const {
        return std::any_of(fields_.begin(), fields_.end(),
                           [&](const auto& f) { return sameName(f.first, name); });
    }
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

  private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

// A CR or LF would split a header into extra lines, so prepare() refuses any such field.
bool hasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

NetworkError makeError(std::int64_t code, std::string message) {
    return NetworkError{code, std::move(message)};
}

NetworkError cancelledError() {
    return makeError(NetworkErrorCodes::cancelled, "cancelled");
}

NetworkError responseTooLarge() {
    return makeError(NetworkErrorCodes::dataLengthExceedsMaximum, "The response exceeds the maximum size.");
}

}  // namespace

/// One request on its way through the worker.
struct Transfer {
    // Owned by the transfer and null for refusals; the destructor frees it.
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    // CURLOPT_POSTFIELDS points into this buffer, so it must stay put until the transfer is
    // destroyed.
    Bytes body;
    bool hasBody = false;
    Bytes received;
    // Bound on decoded bytes, checked by onData.
    std::size_t maxReceived = 0;
    bool receivedTooMuch = false;
    /// Idle time-out: the transfer ends when the byte counts stand still for `idle`.
    std::chrono::steady_clock::duration idle{};
    std::optional<std::chrono::steady_clock::time_point> lastMove;  // none until the transfer runs
    // Sum of downloaded and uploaded bytes at the last change, compared on each progress call.
    curl_off_t moved = 0;
    bool idledOut = false;
    /// Set when the request is refused before it starts: the worker reports it and sends nothing.
    std::optional<NetworkError> refusal;
    jxNetwork::RawResponse response;
    // Trust taken once in prepare(), so the pin check and the TLS verify agree even if settings
    // change meanwhile.
    std::shared_ptr<const TlsTrust::Snapshot> trust;
    // Shared with the verify hook installed by onSslContext; its refused flag turns the failure
    // into "cancelled".
    std::shared_ptr<tls::Outcome> tlsOutcome = std::make_shared<tls::Outcome>();
    std::string url;
    // Pin text for CURLOPT_PINNEDPUBLICKEY; empty means no pin.
    std::string pinnedKey;

    // Runs in finish() after run() has removed the handle from the multi handle.
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (headerList) curl_slist_free_all(headerList);
    }
};

class jxNetwork::Impl {
  public:
    // The worker starts last, because run() uses multi_ and options_ at once.
    explicit Impl(Options options) : options_(std::move(options)) {
        globalInit();
        if (!options_.trust) options_.trust = TlsTrust::shared();
        limits_ = options_.limits;
        multi_ = curl_multi_init();
        worker_ = std::thread([this] { run(); });
    }

    // Sets stopping_ under the lock and wakes the poll. join() waits until the worker has
    // cancelled every transfer, and only then is the multi handle freed. Joining from the worker's
    // own callback would wait on itself.
    ~Impl() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        curl_multi_wakeup(multi_);
        worker_.join();
        curl_multi_cleanup(multi_);
    }

    const Options& options() const { return options_; }

    // Returns a copy under the lock, since setLimits may run on any thread.
    NetworkLimits limits() const {
        std::lock_guard lock(mutex_);
        return limits_;
    }
    void setLimits(const NetworkLimits& limits) {
        std::lock_guard lock(mutex_);
        limits_ = limits;
    }

    // Without the wake-up, a new transfer could wait up to the 1000 ms poll timeout before it
    // starts.
    void submit(std::unique_ptr<Transfer> t) {
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(t));
        }
        curl_multi_wakeup(multi_);
    }

  private:
    // Worker loop. Each pass takes the queue, starts or reports new transfers, drives all active
    // ones, reports the finished ones, then sleeps in poll until traffic, a wake-up or one second.
    void run() {
        for (;;) {
            // Swapping into a local holds the lock only briefly; callbacks then run without it.
            std::deque<std::unique_ptr<Transfer>> incoming;
            bool stop;
            {
                std::lock_guard lock(mutex_);
                incoming.swap(pending_);
                stop = stopping_;
            }
            for (auto& t : incoming) {
                CURL* easy = t->easy;
                // Once stopping, new transfers are cancelled before libcurl sees them.
                if (stop) {
                    finish(std::move(t), Result<ResponseData>::failure(cancelledError()));
                } else if (t->refusal) {
                    auto refusal = std::move(*t->refusal);
                    finish(std::move(t), Result<ResponseData>::failure(std::move(refusal)));
                } else if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
                    finish(std::move(t), Result<ResponseData>::failure(makeError(
                                             NetworkErrorCodes::unknown, "An unknown error occurred.")));
                } else {
                    // Keyed by easy handle, which is how curl_multi_info_read names a finished
                    // transfer.
                    active_.emplace(easy, std::move(t));
                }
            }
            if (stop) break;
            int running = 0;
            curl_multi_perform(multi_, &running);
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
                if (msg->msg != CURLMSG_DONE) continue;
                CURL* easy = msg->easy_handle;
                CURLcode code = msg->data.result;
                // Removed before finish(), which destroys the Transfer and so cleans up the easy
                // handle.
                curl_multi_remove_handle(multi_, easy);
                auto it = active_.find(easy);
                if (it == active_.end()) continue;
                auto t = std::move(it->second);
                active_.erase(it);
                auto result = outcome(*t, code);
                finish(std::move(t), std::move(result));
            }
            // Returns early on curl_multi_wakeup from submit() or the destructor.
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
        // After a stop, transfers still in flight end as "cancelled", so each callback is still
        // called once.
        for (auto& [easy, t] : active_) {
            curl_multi_remove_handle(multi_, easy);
            finish(std::move(t), Result<ResponseData>::failure(cancelledError()));
        }
        active_.clear();
        // Catches transfers submitted after the last swap.
        std::deque<std::unique_ptr<Transfer>> rest;
        {
            std::lock_guard lock(mutex_);
            rest.swap(pending_);
        }
        for (auto& t : rest) finish(std::move(t), Result<ResponseData>::failure(cancelledError()));
    }

    // The callback is moved out first so the transfer can be freed before it runs. It runs on the
    // worker; an exception is logged and swallowed so the worker keeps running.
    static void finish(std::unique_ptr<Transfer> t, Result<ResponseData> result) {
        auto response = std::move(t->response);
        t.reset();  // the transfer's resources go before the caller runs
        try {
            response(std::move(result));
        } catch (...) {
            logLine("HTTP completion handler threw an exception");
        }
    }

    // A completed exchange is a success below 400, 3xx included since redirects are not followed.
    // At 400 or more the status becomes the error code, and the body becomes the message when it
    // is valid UTF-8: a 404 with body "gone" gives {404, "gone"}. The flags come before the switch
    // because they explain generic codes: an over-size body shows as a write error, an idle abort
    // as CURLE_ABORTED_BY_CALLBACK.
    static Result<ResponseData> outcome(Transfer& t, CURLcode code) {
        using namespace NetworkErrorCodes;
        if (code == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
            if (status < 400)
                return Result<ResponseData>::success(ResponseData{status, std::move(t.received)});
            NetworkError e{status, std::nullopt};
            std::string text(t.received.begin(), t.received.end());
            if (isValidUtf8(text)) e.error_message = std::move(text);
            return Result<ResponseData>::failure(std::move(e));
        }
        if (t.tlsOutcome->refused) return Result<ResponseData>::failure(cancelledError());
        if (t.receivedTooMuch) return Result<ResponseData>::failure(responseTooLarge());
        if (t.idledOut) return Result<ResponseData>::failure(makeError(timedOut, "The request timed out."));
        switch (code) {
            case CURLE_FILESIZE_EXCEEDED:  // announced by Content-Length before any byte came
                return Result<ResponseData>::failure(responseTooLarge());
            case CURLE_OPERATION_TIMEDOUT:  // the deadline or the low-speed limit
                return Result<ResponseData>::failure(makeError(timedOut, "The request timed out."));
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
                return Result<ResponseData>::failure(
                    makeError(cannotFindHost, "A server with the specified hostname could not be found."));
            case CURLE_COULDNT_CONNECT:
                return Result<ResponseData>::failure(
                    makeError(cannotConnectToHost, "Could not connect to the server."));
            case CURLE_UNSUPPORTED_PROTOCOL:
            case CURLE_URL_MALFORMAT:
                return Result<ResponseData>::failure(makeError(unsupportedURL, "unsupported URL"));
            case CURLE_TOO_MANY_REDIRECTS:
                return Result<ResponseData>::failure(makeError(tooManyRedirects, "too many HTTP redirects"));
            case CURLE_GOT_NOTHING:
            case CURLE_SEND_ERROR:
            case CURLE_RECV_ERROR:
            case CURLE_PARTIAL_FILE:
            case CURLE_HTTP2:
            case CURLE_HTTP2_STREAM:
                return Result<ResponseData>::failure(
                    makeError(connectionLost, "The network connection was lost."));
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            case CURLE_SSL_CACERT_BADFILE:
            // A callback abort not marked as idle maps to "cancelled".
            case CURLE_ABORTED_BY_CALLBACK:
                return Result<ResponseData>::failure(cancelledError());
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_CIPHER:
            case CURLE_SSL_ENGINE_NOTFOUND:
            case CURLE_SSL_ENGINE_SETFAILED:
            case CURLE_USE_SSL_FAILED:
                return Result<ResponseData>::failure(makeError(
                    secureConnectionFailed,
                    "An SSL error has occurred and a secure connection to the server cannot be made."));
            default:
                return Result<ResponseData>::failure(makeError(unknown, "An unknown error occurred."));
        }
    }

    Options options_;
    NetworkLimits limits_;  // guarded by mutex_
    // One multi handle for all transfers, used on the worker except for curl_multi_wakeup.
    CURLM* multi_ = nullptr;
    std::thread worker_;
    mutable std::mutex mutex_;
    // Guarded by mutex_; read once per worker pass.
    bool stopping_ = false;
    // Filled by submit() on any thread, drained by the worker; guarded by mutex_.
    std::deque<std::unique_ptr<Transfer>> pending_;
    std::map<CURL*, std::unique_ptr<Transfer>> active_;  // worker thread only
};

namespace {

// Room left is maxReceived - min(maxReceived, size), which never wraps. With max 100 and 90 held,
// a 20-byte chunk exceeds the room of 10 and is refused. Returning a count other than n ends the
// transfer with a write error; a failed allocation does too and maps to "unknown".
std::size_t onData(char* ptr, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    // The bytes here are decoded already, so a compressed bomb is stopped at the real size.
    if (n > t->maxReceived - std::min(t->maxReceived, t->received.size())) {
        t->receivedTooMuch = true;
        return 0;  // ends the transfer with a write error
    }
    try {
        t->received.insert(t->received.end(), ptr, ptr + n);
    } catch (...) {
        return 0;
    }
    return n;
}

/// Progress callback: ends the transfer once nothing has moved either way for the idle time.
/// libcurl calls it at least about once a second, also while nothing moves.
int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    // The first call only records the count; any change restarts the clock. With a 60 s idle time
    // and the count stuck at 500 from t=0, the call at t=60 aborts.
    auto* t = static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (!t->lastMove || downloaded + uploaded != t->moved) {
        t->moved = downloaded + uploaded;
        t->lastMove = now;
    } else if (now - *t->lastMove >= t->idle) {
        t->idledOut = true;
        return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
    }
    return 0;
}

// Runs when libcurl builds the OpenSSL context and adds the transfer's own verify hook, so the
// outcome is recorded per transfer.
CURLcode onSslContext(CURL*, void* sslCtx, void* user) {
    auto* t = static_cast<Transfer*>(user);
    tls::installVerify(static_cast<ssl_ctx_st*>(sslCtx), t->trust, t->tlsOutcome);
    return CURLE_OK;
}

}  // namespace

// Allocated once and never deleted, so no destructor or worker join runs at process exit.
jxNetwork& jxNetwork::shared() {
    static auto* p = new jxNetwork();
    return *p;
}

jxNetwork::jxNetwork() : jxNetwork(Options{}) {}
jxNetwork::jxNetwork(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
jxNetwork::~jxNetwork() = default;

// Changes the shared trust object; only requests prepared afterwards see it, because each takes a
// snapshot.
void jxNetwork::setSSLCertificate(const std::string& path) {
    impl_->options().trust->setSSLCertificate(path);
}

const std::shared_ptr<TlsTrust>& jxNetwork::trust() const {
    return impl_->options().trust;
}

void jxNetwork::setLimits(const NetworkLimits& limits) {
    impl_->setLimits(limits);
}

NetworkLimits jxNetwork::limits() const {
    return impl_->limits();
}

void jxNetwork::logStatus(std::int64_t status) {
    logLine(std::to_string(status));
}

// Parses the address fully just to test it. Only GET is refused a body; HEAD and others may carry
// one.
std::optional<NLErrors> jxNetwork::precheck(const std::string& url, const HTTPMethod& method, bool hasBody) {
    if (!parseURL(url)) return NLErrors{NLErrors::Case::urlParseError, "Given url is wrong"};
    if (method == HTTPMethod::get && hasBody)
        return NLErrors{NLErrors::Case::getWithParameter,
                        "Cannot send body data with get method please use post"};
    return std::nullopt;
}

namespace {

enum class BodyKind { json, multipart };

// A failure is reported on the caller's thread; a transfer, even a refused one, goes to the
// worker.
struct Prepared {
    std::unique_ptr<Transfer> transfer;
    std::optional<NLErrors> failure;
};

/// A transfer that the worker fails with `error` without sending anything.
Prepared refused(NetworkError error) {
    // No easy handle is made; the worker reports the error through finish().
    auto t = std::make_unique<Transfer>();
    t->refusal = std::move(error);
    return {std::move(t), std::nullopt};
}

/// Builds the transfer: address, method, headers, body and signature. Runs on the caller's thread.
Prepared prepare(const std::string& url, const HTTPMethod& method, std::optional<Bytes> body, BodyKind kind,
                 const std::string& boundary, const std::optional<Headers>& headers,
                 const std::optional<Headers>& queryParams, const std::optional<std::string>& signKey,
                 const jxNetwork::Options& options, const NetworkLimits& limits) {
    // Steps are ordered so every failure returned here occurs before an easy handle exists.
    auto parsed = parseURL(url);
    if (!parsed) return {nullptr, NLErrors{NLErrors::Case::urlParseError, "Given url is wrong"}};
    if (method == HTTPMethod::get && body)
        return {nullptr, NLErrors{NLErrors::Case::getWithParameter,
                                  "Cannot send body data with get method please use post"}};
    auto trust = options.trust->snapshot();
    // A pin means nothing on a connection without TLS: such an address is refused like a wrong pin.
    if (trust->pinningEnabled && parsed->scheme != "https") return refused(cancelledError());

    if (queryParams) {
        // Any existing query is removed, even when queryParams is empty, and each pair is appended
        // encoded.
        curl_url_set(parsed->handle.get(), CURLUPART_QUERY, nullptr, 0);
        for (const auto& [key, value] : *queryParams) {
            std::string item = key + "=" + value;
            curl_url_set(parsed->handle.get(), CURLUPART_QUERY, item.c_str(),
                         CURLU_APPENDQUERY | CURLU_URLENCODE);
        }
    }
    char* full = nullptr;
    if (curl_url_get(parsed->handle.get(), CURLUPART_URL, &full, 0) != CURLUE_OK)
        return {nullptr, NLErrors{NLErrors::Case::urlParseError, "Given url is wrong"}};
    auto t = std::make_unique<Transfer>();
    t->url = full;
    curl_free(full);

    HeaderList list;
    if (headers)
        for (const auto& [name, value] : *headers) list.set(name, value);
    // Set after the caller's headers, so it replaces any User-Agent they gave.
    list.set("User-Agent", userAgent);
    // JSON keeps a caller's Content-Type; multipart overwrites Content-Length and Content-Type to
    // match the generated body and boundary.
    if (kind == BodyKind::json) {
        if (!list.has("Content-Type")) list.set("Content-Type", "application/json");
    } else if (body) {
        list.set("Content-Length", std::to_string(body->size()));
        list.set("Content-Type", "multipart/form-data; boundary=" + boundary);
    }
    // Signs the method, the decoded path (no query) and the body, or an empty view without one. It
    // is set after the caller's headers, so it replaces any Signature field.
    if (signKey) {
        ByteView signedBody = body ? ByteView(*body) : ByteView();
        list.set("Signature",
                 SignDocument::generateHMACSignature(*signKey, method.rawValue, parsed->path, signedBody));
    }
    // Checks generated fields too, such as the signature.
    for (const auto& [name, value] : list.fields())
        if (hasLineBreak(name) || hasLineBreak(value))
            return {nullptr,
                    NLErrors{NLErrors::Case::requestError, "Header fields must not contain line breaks"}};

    CURL* easy = curl_easy_init();
    t->easy = easy;
    t->trust = std::move(trust);
    curl_easy_setopt(easy, CURLOPT_URL, t->url.c_str());
    // Matches CURLU_PATH_AS_IS in parseURL, so the path sent is the path signed.
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    // Other schemes fail with CURLE_UNSUPPORTED_PROTOCOL, reported as unsupportedURL.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // No redirect is followed: one would carry the headers, the signature and (307/308) the body
    // to an address the caller never chose, possibly without TLS. A 3xx is an answer.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Stops libcurl from using signals for time-outs, which are unsafe with several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // An empty string offers every encoding libcurl supports and decodes replies, so onData counts
    // decoded bytes.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    // At least one second: an idle time-out of 0 becomes 1. It also bounds the connect phase.
    long idle = std::max<long>(1, static_cast<long>(options.idleTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, idle);
    t->idle = std::chrono::seconds(idle);
    // Progress calls only happen with NOPROGRESS off.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, t.get());
    // The idle time-out never ends a body that trickles in a byte at a time: the low-speed limit
    // ends one that stays too slow, the deadline any that takes too long in all. Silence is slow
    // too, also before the reply begins, so the low-speed window is never shorter than the idle
    // time-out: a server may think quietly for all of it.
    if (limits.lowSpeedLimit > 0) {
        // Clamped because the option takes a long.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT,
                         static_cast<long>(std::min<std::size_t>(limits.lowSpeedLimit, LONG_MAX)));
        // With idle 60 and lowSpeedTime 30, the window is 60 seconds.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                         std::max<long>(idle, static_cast<long>(limits.lowSpeedTime.count())));
    }
    // At least 1 ms, since 0 would mean no deadline at all to libcurl.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                     std::max<long>(1, static_cast<long>(limits.requestDeadline.count())));
    t->maxReceived = limits.maxResponseSize;
    // Lets libcurl fail at once when Content-Length announces more than the limit. It is clamped
    // because curl_off_t is signed.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(std::min<std::uint64_t>(limits.maxResponseSize, INT64_MAX)));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());

    // TLS: the system's roots (and an extra CA file when set), host-name check, and the leaf pin.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 requires the certificate to name the host.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (t->trust->caFile) curl_easy_setopt(easy, CURLOPT_CAINFO, t->trust->caFile->c_str());
    // The hook runs when the TLS context is made and gets the whole Transfer.
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, t.get());
    t->pinnedKey = tls::curlPinnedKey(*t->trust);
    if (!t->pinnedKey.empty()) {
        // The pin text is part of libcurl's connection and session matching, so
        // nothing made under another pin is reused; resumption is off as well.
        curl_easy_setopt(easy, CURLOPT_PINNEDPUBLICKEY, t->pinnedKey.c_str());
        curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }

    const bool isGet = method == HTTPMethod::get;
    const bool isHead = method == HTTPMethod::head;
    if (isGet) {
        // HEAD uses NOBODY so no reply body is read.
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (isHead) {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    }
    bool curlAddsContentType = false;
    // POSTFIELDS points at t->body rather than copying it. An empty body passes "" so libcurl
    // sends zero bytes instead of reading a callback. Setting it makes the request a POST unless
    // CUSTOMREQUEST changes the verb.
    if (body) {
        t->body = std::move(*body);
        t->hasBody = true;
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
                         t->body.empty() ? "" : reinterpret_cast<const char*>(t->body.data()));
        curlAddsContentType = true;
    } else if (method == HTTPMethod::post) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
        curlAddsContentType = true;
    }
    // PUT, PATCH, DELETE and the like keep any POSTFIELDS body and only change the verb.
    if (!isGet && !isHead && method != HTTPMethod::post)
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.rawValue.c_str());

    for (const auto& [name, value] : list.fields()) {
        // "Name;" is libcurl's form for sending a header with an empty value; "Name:" would remove
        // it.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        t->headerList = curl_slist_append(t->headerList, line.c_str());
    }
    // Removes libcurl's default "Expect: 100-continue" unless the caller set an Expect field.
    if (!list.has("Expect")) t->headerList = curl_slist_append(t->headerList, "Expect:");
    // libcurl adds a form-urlencoded Content-Type to POSTFIELDS bodies; a blank entry removes it
    // when none was given.
    if (curlAddsContentType && !list.has("Content-Type"))
        t->headerList = curl_slist_append(t->headerList, "Content-Type:");
    // libcurl keeps pointing at the list, so it lives in the Transfer until the destructor frees
    // it.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headerList);
    return {std::move(t), std::nullopt};
}

}  // namespace

// A preparation failure calls back synchronously on the caller's thread; otherwise the callback is
// attached and the transfer queued.
void jxNetwork::request(const std::string& url, const HTTPMethod& method, std::optional<std::string> jsonBody,
                        const std::optional<Headers>& headers, const std::optional<Headers>& queryParams,
                        const std::optional<std::string>& signKey, RawResponse response) {
    std::optional<Bytes> body;
    if (jsonBody) body = toBytes(*jsonBody);
    auto prepared = prepare(url, method, std::move(body), BodyKind::json, {}, headers, queryParams, signKey,
                            impl_->options(), impl_->limits());
    if (prepared.failure) {
        response(Result<ResponseData>::failure(*prepared.failure));
        return;
    }
    prepared.transfer->response = std::move(response);
    impl_->submit(std::move(prepared.transfer));
}

void jxNetwork::multiPartRequest(const std::string& url, const HTTPMethod& method,
                                 std::optional<FormFields> fields, const std::optional<Headers>& headers,
                                 const std::optional<Headers>& queryParams,
                                 const std::optional<std::string>& signKey, RawResponse response) {
    // Checked before a boundary is made or fields are encoded.
    if (auto failure = precheck(url, method, fields.has_value())) {
        response(Result<ResponseData>::failure(*failure));
        return;
    }
    // A random UUID as boundary keeps it unlikely to occur inside field data.
    const std::string boundary = crypto::randomUuid();
    // Read once, so the upload bound and the request bounds come from the same limits.
    const NetworkLimits limits = impl_->limits();
    std::optional<Bytes> body;
    if (fields && !(method == HTTPMethod::get)) {
        MultipartFormData builder(boundary, limits.upload);
        body = std::move(builder.getBodyData(*fields));
        // Reset even when a refusal follows.
        fields.reset();  // the values now live in the body only
        // An upload over the limits goes through the worker as dataLengthExceedsMaximum, like
        // other size failures.
        if (auto refusal = builder.refusal()) {
            logLine("upload refused: " + *refusal);
            auto t = refused(makeError(NetworkErrorCodes::dataLengthExceedsMaximum, *refusal)).transfer;
            t->response = std::move(response);
            impl_->submit(std::move(t));
            return;
        }
    }
    // Without fields the body is none: a POST then sends a zero-length body without multipart
    // headers.
    auto prepared = prepare(url, method, std::move(body), BodyKind::multipart, boundary, headers, queryParams,
                            signKey, impl_->options(), limits);
    if (prepared.failure) {
        response(Result<ResponseData>::failure(*prepared.failure));
        return;
    }
    prepared.transfer->response = std::move(response);
    impl_->submit(std::move(prepared.transfer));
}

}  // namespace kyrel
