/*
 * Carries each step of a check to the site's script over one reused libcurl handle, and turns
 * whatever goes wrong into a ScriptFailure and a sentence. The constructor sets the handle's
 * options once. request builds the form body with ScriptRequestBody, sends it through perform, and
 * decides from the reply and the cookie jar whether the next body needs the password. perform
 * collects the body into a capped buffer while Progress watches the cancel flag and stalls, then
 * maps curl's result to a failure kind, returning kNoConnection for every failure. failureSentence
 * reads failure_ and lastError_, so it describes only the latest perform.
 */
#include "core/server/script_client.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>

#include "core/server/network_libraries.h"
#include "core/text/strings.h"

namespace listora {

namespace {

// The reply as it arrives, capped at limit; tooLong records that Collect refused a chunk, which
// perform needs because curl reports that refusal only as a write error.
struct Body {
    std::string text;
    std::size_t limit = 0;
    bool tooLong = false;
};

// Write callback: appends each chunk unless the text would pass limit, in which case it returns 0
// and curl ends the transfer. Example: limit 8 MiB, 8 MiB less 100 bytes held, a 200-byte chunk
// arrives: nothing of it is appended.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const std::size_t n = size * count;
    if (body->text.size() + n > body->limit) {
        body->tooLong = true;
        return 0;  // aborts the transfer
    }
    body->text.append(data, n);
    return n;
}

// What the progress callback watches: the cancel flag, and the time since a byte last went or
// came. Curl's own low-speed check averages over several seconds, so a request whose body has
// just gone out would count as moving for a while after the site fell silent.
struct Watch {
    const std::atomic<bool>* cancel = nullptr;
    long stallSeconds = 0;
    // -1 is never a byte count, so the first callback always counts as a change and starts the
    // stall clock from real progress.
    curl_off_t lastBytes = -1;
    std::chrono::steady_clock::time_point lastChange;
    bool stalled = false;
};

// Curl calls this often during a transfer; returning 1 aborts it with CURLE_ABORTED_BY_CALLBACK,
// and stalled tells perform whether that was a stall or a cancel. Bytes sent and received are
// summed, so progress in either direction resets the clock.
int Progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* watch = static_cast<Watch*>(user);
    if (watch->cancel && watch->cancel->load()) return 1;
    const auto now = std::chrono::steady_clock::now();
    if (down + up != watch->lastBytes) {
        watch->lastBytes = down + up;
        watch->lastChange = now;
    } else if (watch->stallSeconds > 0 && now - watch->lastChange >= std::chrono::seconds(watch->stallSeconds)) {
        watch->stalled = true;
        return 1;
    }
    return 0;
}

// Only the text is lowered, so prefix must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

std::string HostOf(std::string_view url) {
    std::size_t start = url.find("://");
    start = start == std::string_view::npos ? 0 : start + 3;
    std::size_t end = url.find_first_of("/?#", start);
    std::string_view host = url.substr(start, end == std::string_view::npos ? url.npos : end - start);
    const std::size_t at = host.rfind('@');
    if (at != std::string_view::npos) host = host.substr(at + 1);
    return std::string(host);
}

// The hint after the status number in the HttpStatus sentence; an unlisted status gets none.
std::string StatusName(long status) {
    switch (status) {
        case 401:
        case 403:
            return " (access denied)";
        case 404:
            return " (not found): check the script's address";
        case 429:
            return " (too many wrong passwords from this computer): the script refuses it for an "
                   "hour; check the password in the profile's settings, then try again later";
        case 500:
            return " (the script failed on the server): look at the site's error log";
        case 502:
        case 503:
        case 504:
            return " (the site is unavailable): try again later";
        default:
            return "";
    }
}

}  // namespace

std::string_view StepWord(ScriptStep step) {
    switch (step) {
        case ScriptStep::QuantIn:
            return "quantin";
        case ScriptStep::ReadIn:
            return "readin";
        case ScriptStep::DeleteIn:
            return "deletein";
        case ScriptStep::QuantOut:
            return "quantout";
        case ScriptStep::ReadOut:
            return "readout";
        case ScriptStep::DeleteOut:
            return "deleteout";
        case ScriptStep::Forget:
            return "forget";
    }
    // Reached only for a value outside the enumerators; the empty word then goes into the body.
    return {};
}

std::string InsecureUrlWarning(std::string_view url) {
    if (!StartsWithNoCase(Trim(url), "http://")) return {};
    // Traffic to this machine itself never crosses a network.
    std::string host = HostOf(Trim(url));
    // A port is cut off only when there is no ], since an IPv6 literal has colons of its own;
    // [::1]:8080 keeps its port and still matches the prefix test below.
    const std::size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find(']') == std::string::npos) host.resize(colon);
    if (host == "localhost" || host.rfind("127.", 0) == 0 || host.rfind("[::1]", 0) == 0) return {};
    return "Warning: the script's address begins with http://, so the password travels "
           "unencrypted. Use https:// if the site offers it.";
}

std::string ScriptFailureSentence(ScriptFailure failure, std::string_view detail, std::string_view url,
                                  const HttpLimits& limits) {
    const std::string host = HostOf(url);
    switch (failure) {
        case ScriptFailure::None:
            return {};
        case ScriptFailure::Refused:
            return "The connection to " + host +
                   " was refused: check the script's address and "
                   "that the web server is running.";
        case ScriptFailure::UnknownHost:
            return "The host name " + host + " could not be found: check the script's address.";
        case ScriptFailure::Timeout:
            return "The site " + host + " did not answer in time: try again later.";
        case ScriptFailure::Certificate:
            return "The secure connection to " + host + " failed (" + std::string(detail) +
                   "): the site's certificate could not be verified.";
        case ScriptFailure::HttpStatus:
            // detail is the status as text, as perform stores it in lastError_; atol turns it back
            // into a number for StatusName, and a non-number gives 0, which has no hint.
            return "The site answered with HTTP status " + std::string(detail) +
                   StatusName(std::atol(std::string(detail).c_str())) + ".";
        case ScriptFailure::TooLong:
            // Whole MiB rounded down: the default limit of 8u << 20 prints as 8.
            return "The script's reply is longer than " + std::to_string(limits.maxBody >> 20) +
                   " MiB, which no script of this program sends: the check was stopped.";
        case ScriptFailure::InsecureRedirect:
            return "The site redirected the request from https to http, where the password would "
                   "travel unencrypted: the request was refused. Fix the script's address.";
        case ScriptFailure::Cancelled:
            return "The check was cancelled.";
        case ScriptFailure::NoAuthorization:
            return "The script refused the account, the password or the profile ID: check them "
                   "in the profile's settings and in the script's configuration.";
        case ScriptFailure::NotACount: {
            // Quoted harmlessly: a control character from the site must not reach a terminal.
            std::string quote(detail.substr(0, 80));
            for (char& c : quote)
                if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
            return "The script's answer is not a number of waiting records: \"" + quote +
                   "\". Check that the profile's address is that of the script.";
        }
        case ScriptFailure::Repeating:
            return "The script handed over records it had already handed over, so it does not "
                   "delete what was fetched: the check was stopped. Check the script's data folder "
                   "is writable.";
        case ScriptFailure::Other:
            return "The request to " + host + " failed: " + std::string(detail) + ".";
    }
    return {};
}

std::string ScriptRequestBody(const ScriptAccess& a, ScriptStep step, bool withPassword, long quant) {
    std::string body = "step=";
    body += StepWord(step);
    body += "&account=" + PercentEncode(a.login);
    if (withPassword) body += "&password=" + PercentEncode(a.password);
    body += "&profile=" + PercentEncode(a.profileId);
    // Count and forget steps carry no batch size. Example: ReadIn with quant 20 and no session
    // gives step=readin&account=…&password=…&profile=…&quant=20.
    if (step != ScriptStep::QuantIn && step != ScriptStep::QuantOut && step != ScriptStep::Forget)
        body += "&quant=" + std::to_string(quant);
    return body;
}

// Options set here hold for every transfer of this handle, so cookies and the open connection
// carry over from one request to the next.
ScriptClient::ScriptClient(ScriptAccess access, HttpLimits limits) : access_(std::move(access)), limits_(limits) {
    StartNetworkLibraries();
    CURL* c = curl_easy_init();
    curl_ = c;
    // Without a handle the object still exists; every later perform then fails with Other.
    if (!c) return;
    // The header list belongs to this object and is freed in the destructor; curl keeps only the
    // pointer, so the list must outlive every perform.
    headers_ = curl_slist_append(nullptr, "Accept: text/html, */*");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(headers_));
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");  // cookies on, kept for the whole check
    curl_easy_setopt(c, CURLOPT_PROXY, "");       // never through a proxy, whatever the environment
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    // Statuses of 400 and above end the transfer as CURLE_HTTP_RETURNED_ERROR instead of
    // delivering the error page as a reply.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // A redirect from https to http would put the password on the wire in the clear.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR,
                     StartsWithNoCase(Trim(access_.url), "https://") ? "https" : "http,https");
    // Only http and https at all, for the first request as for any redirect.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits_.connectSeconds);
    // Together with the next option, curl ends a transfer that moves under 1 byte a second for
    // stallSeconds; Progress applies the same limit to the time since the last byte.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits_.stallSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, limits_.totalSeconds);
    // Lets curl refuse a body whose announced size is too large before it arrives; Collect still
    // enforces the cap on a body with no announced size.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.maxBody));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
}

ScriptClient::~ScriptClient() {
    if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
    if (headers_) curl_slist_free_all(static_cast<curl_slist*>(headers_));
}

std::string ScriptClient::request(ScriptStep step, const std::string& extra) {
    const std::string url = EncodeUrlText(access_.url);
    // A session stands only while the last reply left a cookie in the jar; until then each body
    // carries the password.
    const bool withPassword = !session_;
    std::string body = ScriptRequestBody(access_, step, withPassword, quant_) + extra;
    passwordsSent_ += withPassword ? 1 : 0;
    std::string reply = perform(url, &body);
    // Only a request sent on the cookie alone is retried, so a wrong password costs one attempt,
    // not two.
    if (!withPassword && reply == kNoAuthorization) {
        // The session ran out (or the script forgot its key): the password once more.
        session_ = false;
        body = ScriptRequestBody(access_, step, true, quant_) + extra;
        ++passwordsSent_;
        reply = perform(url, &body);
    }
    // Failures leave session_ as it was; any other reply re-reads the jar, so a script that stops
    // sending its cookie gets the password again.
    if (reply != kNoConnection && reply != kNoAuthorization) session_ = holdsCookie();
    return reply;
}

// Judged exactly as a request is, but a GET with no form body.
std::string ScriptClient::page(const std::string& url) {
    return perform(EncodeUrlText(Trim(url)), nullptr);
}

// True when the jar holds any cookie at all, from any host; the list curl returns is this
// function's to free.
bool ScriptClient::holdsCookie() const {
    curl_slist* cookies = nullptr;
    if (!curl_ || curl_easy_getinfo(static_cast<CURL*>(curl_), CURLINFO_COOKIELIST, &cookies) != CURLE_OK) return false;
    const bool any = cookies != nullptr;
    curl_slist_free_all(cookies);
    return any;
}

std::string ScriptClient::perform(const std::string& url, const std::string* postBody) {
    CURL* c = static_cast<CURL*>(curl_);
    // Cleared first so that lastFailure, lastStatus and failureSentence describe this transfer
    // only, even when it returns early.
    failure_ = ScriptFailure::None;
    status_ = 0;
    if (!c) {
        lastError_ = "the HTTP library could not start";
        failure_ = ScriptFailure::Other;
        return std::string(kNoConnection);
    }
    // Checked before the transfer as well, since Progress only runs once curl has started.
    if (cancel_ && cancel_->load()) {
        lastError_ = "cancelled";
        failure_ = ScriptFailure::Cancelled;
        return std::string(kNoConnection);
    }
    Body body;
    body.limit = limits_.maxBody;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    if (postBody) {
        // COPYPOSTFIELDS copies the body and turns the request into a POST; the HTTPGET option in
        // the other branch switches a later page call back to GET.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody->size()));
        curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, postBody->c_str());
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    // body and watch live on this stack frame; curl uses the pointers to them only until
    // curl_easy_perform returns.
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    Watch watch;
    watch.cancel = cancel_;
    watch.stallSeconds = limits_.stallSeconds;
    watch.lastChange = std::chrono::steady_clock::now();
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watch);
    const CURLcode rc = curl_easy_perform(c);
    long opened = 0;
    // Counts the connections newly opened by this transfer, 0 when the previous one was reused.
    if (curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK) connections_ += opened;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status_);
    // A completed transfer with another status, such as 204, still counts as failed.
    if (rc == CURLE_OK && status_ != 200) {
        lastError_ = std::to_string(status_);
        failure_ = ScriptFailure::HttpStatus;
        return std::string(kNoConnection);
    }
    if (rc != CURLE_OK || body.tooLong) {
        lastError_ = body.tooLong ? "the reply is longer than the limit" : curl_easy_strerror(rc);
        switch (rc) {
            case CURLE_COULDNT_CONNECT:
                failure_ = ScriptFailure::Refused;
                break;
            case CURLE_COULDNT_RESOLVE_HOST:
                failure_ = ScriptFailure::UnknownHost;
                break;
            case CURLE_OPERATION_TIMEDOUT:
                failure_ = ScriptFailure::Timeout;
                break;
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_CERTPROBLEM:
                failure_ = ScriptFailure::Certificate;
                break;
            case CURLE_HTTP_RETURNED_ERROR:
                failure_ = ScriptFailure::HttpStatus;
                break;
            case CURLE_FILESIZE_EXCEEDED:
                failure_ = ScriptFailure::TooLong;
                break;
            case CURLE_ABORTED_BY_CALLBACK:
                // A Progress abort is a stall when it set stalled, otherwise the cancel flag.
                failure_ = watch.stalled ? ScriptFailure::Timeout : ScriptFailure::Cancelled;
                break;
            case CURLE_UNSUPPORTED_PROTOCOL:
                // On an https address this is taken as a redirect to http refused by the
                // https-only redirect rule set in the constructor.
                failure_ = StartsWithNoCase(Trim(access_.url), "https://") ? ScriptFailure::InsecureRedirect
                                                                           : ScriptFailure::Other;
                break;
            default:
                failure_ = ScriptFailure::Other;
                break;
        }
        // Collect's refusal arrives as a write error, so tooLong decides the kind whatever rc
        // says.
        if (body.tooLong) failure_ = ScriptFailure::TooLong;
        // With FAILONERROR the HTTP error arrives through rc; the status number replaces curl's
        // text so the sentence can look up its hint.
        if (failure_ == ScriptFailure::HttpStatus) lastError_ = std::to_string(status_);
        return std::string(kNoConnection);
    }
    lastError_.clear();
    return std::move(body.text);
}

// Describes the latest perform only: after a later successful request it gives the empty text for
// None.
std::string ScriptClient::failureSentence() const {
    return ScriptFailureSentence(failure_, lastError_, access_.url, limits_);
}

}  // namespace listora
