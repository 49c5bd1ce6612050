#include "server/script_client.h"

#include <curl/curl.h>

#include <mutex>

namespace listora {

namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

void AppendPercent(std::string& out, unsigned char c) {
    static const char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

struct Body {
    std::string text;
    std::size_t limit = 0;
    bool tooLong = false;
};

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

}  // namespace

std::string_view StepWord(ScriptStep step) {
    switch (step) {
        case ScriptStep::QuantIn: return "quantin";
        case ScriptStep::ReadIn: return "readin";
        case ScriptStep::DeleteIn: return "deletein";
        case ScriptStep::QuantOut: return "quantout";
        case ScriptStep::ReadOut: return "readout";
        case ScriptStep::DeleteOut: return "deleteout";
    }
    return {};
}

std::string PercentEncode(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (Unreserved(c)) {
            out += ch;
        } else {
            AppendPercent(out, c);
        }
    }
    return out;
}

std::string EncodeUrlText(std::string_view url) {
    std::string out;
    out.reserve(url.size());
    for (char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        const bool bad = c <= 32 || c >= 127 || ch == '"' || ch == '<' || ch == '>' || ch == '\\' ||
                         ch == '^' || ch == '`' || ch == '{' || ch == '|' || ch == '}';
        if (bad) {
            AppendPercent(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

std::string ScriptRequestUrl(const ScriptAccess& a, ScriptStep step) {
    std::string url = EncodeUrlText(a.url);
    url += "?step=";
    url += StepWord(step);
    url += "&&account=" + PercentEncode(a.login);
    url += "&&password=" + PercentEncode(a.password);
    url += "&&profile=" + PercentEncode(a.profileId);
    if (step != ScriptStep::QuantIn && step != ScriptStep::QuantOut) url += "&&quant=10";
    return url;
}

ScriptClient::ScriptClient(ScriptAccess access, HttpLimits limits)
    : access_(std::move(access)), limits_(limits) {
    GlobalInit();
    CURL* c = curl_easy_init();
    curl_ = c;
    if (!c) return;
    headers_ = curl_slist_append(nullptr, "Accept: text/html, */*");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(headers_));
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");  // cookies on, kept for the whole check
    curl_easy_setopt(c, CURLOPT_PROXY, "");       // never through a proxy, whatever the environment
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits_.connectSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits_.stallSeconds);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.maxBody));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
}

ScriptClient::~ScriptClient() {
    if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
    if (headers_) curl_slist_free_all(static_cast<curl_slist*>(headers_));
}

std::string ScriptClient::request(ScriptStep step) {
    CURL* c = static_cast<CURL*>(curl_);
    if (!c) {
        lastError_ = "the HTTP library could not start";
        return std::string(kNoConnection);
    }
    const std::string url = ScriptRequestUrl(access_, step);
    Body body;
    body.limit = limits_.maxBody;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    const CURLcode rc = curl_easy_perform(c);
    long opened = 0;
    if (curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK) connections_ += opened;
    if (rc != CURLE_OK || body.tooLong) {
        lastError_ = body.tooLong ? "the reply is longer than the limit" : curl_easy_strerror(rc);
        return std::string(kNoConnection);
    }
    lastError_.clear();
    return std::move(body.text);
}

}  // namespace listora
