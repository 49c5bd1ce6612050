// The HTTP dialogue with the script on the user's web site.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/text/url.h"

namespace listora {

struct ScriptAccess {
    std::string url, login, password, profileId;
};

// Forget: the addresses of persons erased on request, for the script to drop what it keeps of them.
enum class ScriptStep { QuantIn, ReadIn, DeleteIn, QuantOut, ReadOut, DeleteOut, Forget };
std::string_view StepWord(ScriptStep step);

// The form body of one request, posted to the script's address: "step=" and the step word, then
// "&account=", "&password=" (only `withPassword`), "&profile=" and, for read and delete steps,
// "&quant=" and the batch size; each value percent-encoded. The password never goes into a URL, where every access
// log of the site would keep it.
std::string ScriptRequestBody(const ScriptAccess& access, ScriptStep step, bool withPassword, long quant = 10);

struct HttpLimits {
    long connectSeconds = 30;  // cannot connect within this: failed
    long stallSeconds = 120;   // receives nothing for this long: failed
    long totalSeconds = 300;   // one request takes longer than this: failed
    // A longer reply: failed. Ten records of the script are a few kilobytes at most.
    std::size_t maxBody = 8u << 20;
};

// Why a request gave no usable reply, for the sentence under the check's error message.
enum class ScriptFailure {
    None,
    Refused,  // nothing listens at the address
    UnknownHost,
    Timeout,
    Certificate,  // TLS: the certificate or the handshake failed
    HttpStatus,   // a status other than 200
    TooLong,
    InsecureRedirect,  // https redirected to http
    Cancelled,
    NoAuthorization,  // the script refused the account, password or profile
    NotACount,        // the count reply is no number
    Repeating,        // the script hands over the records it already handed over
    Other,
};

// "Warning: ..." when the script's address is plain http to another machine (the password
// travels in the clear); the empty text otherwise.
std::string InsecureUrlWarning(std::string_view url);

// Sends the requests of one check over one connection, each a POST. The password goes in the
// first request's body; once the script has given a session cookie, the later requests carry only
// that (and the password again, once, when the session has run out). A script that gives no
// cookie gets the password in each body. Any failure (no connection, name not found, an HTTP error
// status, a broken or stalled transfer, an oversized reply) is the reply "noconnection".
class ScriptClient {
public:
    explicit ScriptClient(ScriptAccess access, HttpLimits limits = {});
    ~ScriptClient();
    ScriptClient(const ScriptClient&) = delete;
    ScriptClient& operator=(const ScriptClient&) = delete;

    // `extra`: more of the form body ("&name=value", encoded), after the step's own fields.
    std::string request(ScriptStep step, const std::string& extra = {});
    // Any other page of the site (an unsubscribe link), fetched and judged as a request is.
    std::string page(const std::string& url);
    // The records a read step asks for (10 unless set; the script hands over at most 1000).
    void setBatchSize(long quant) { quant_ = quant; }
    // A flag that, once set, aborts the request under way within about a second.
    void setCancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }
    // Connections opened so far (a reused connection counts once).
    long connectionsOpened() const { return connections_; }
    const std::string& lastError() const { return lastError_; }
    // Why the last request failed, and a sentence a site owner understands.
    ScriptFailure lastFailure() const { return failure_; }
    std::string failureSentence() const;
    long lastStatus() const { return status_; }
    // Requests so far whose body carried the password.
    long passwordsSent() const { return passwordsSent_; }

private:
    std::string perform(const std::string& url, const std::string* postBody);
    bool holdsCookie() const;

    ScriptAccess access_;
    HttpLimits limits_;
    long quant_ = 10;
    void* curl_ = nullptr;
    void* headers_ = nullptr;
    long connections_ = 0;
    long status_ = 0;
    long passwordsSent_ = 0;
    bool session_ = false;
    const std::atomic<bool>* cancel_ = nullptr;
    ScriptFailure failure_ = ScriptFailure::None;
    std::string lastError_;
};

// The sentence for a failure; `detail` is the library's text, the status or the reply quoted.
std::string ScriptFailureSentence(ScriptFailure failure, std::string_view detail, std::string_view url,
                                  const HttpLimits& limits = {});

inline constexpr std::string_view kNoConnection = "noconnection";
inline constexpr std::string_view kNoAuthorization = "noauthorization";

}  // namespace listora
