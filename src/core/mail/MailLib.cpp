#include "mail/MailLib.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include "mail/mime_message.h"
#include "text/strings.h"

namespace listora {

namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Upload {
    const std::string* data;
    SmtpTransport* owner;
    std::size_t at = 0;
    bool ended = false;  // the library was told the message is complete: its end goes out next
};

std::size_t ReadUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* u = static_cast<Upload*>(user);
    const std::size_t n = std::min(size * count, u->data->size() - u->at);
    std::memcpy(buffer, u->data->data() + u->at, n);
    u->at += n;
    if (u->at == u->data->size() && !u->ended) {
        u->ended = true;
        u->owner->noteDataEnded();
    }
    return n;
}

// The server's replies come to the debug callback as incoming header data.
int OnDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    if (type == CURLINFO_HEADER_IN)
        static_cast<SmtpTransport*>(user)->noteReply(std::string_view(data, size));
    return 0;
}

bool IsTlsFailure(CURLcode rc) {
    return rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_PEER_FAILED_VERIFICATION ||
           rc == CURLE_SSL_CACERT_BADFILE || rc == CURLE_SSL_CERTPROBLEM || rc == CURLE_USE_SSL_FAILED ||
           rc == CURLE_SSL_CIPHER || rc == CURLE_SSL_ENGINE_NOTFOUND;
}

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

bool HasLogin(const RSMTPHost& h) { return !h.userLogin.empty() || !h.userPsw.empty(); }

// Errors after which the connection itself is gone, so that one fresh attempt makes sense.
bool ConnectionDropped(CURLcode rc) {
    return rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING ||
           rc == CURLE_COULDNT_CONNECT;
}

}  // namespace

SmtpTransport::SmtpTransport(const RSMTPHost& host, TransportSettings settings)
    : host_(host), settings_(std::move(settings)) {
    GlobalInit();
    const bool implicitTls = host_.security == kSecurityTls;
    const int port = host_.port > 0 ? host_.port : 25;
    url_ = std::string(implicitTls ? "smtps://" : "smtp://") + Trim(host_.host) + ":" + std::to_string(port);
    CURL* c = curl_easy_init();
    curl_ = c;
    if (!c) return;
    curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    if (!implicitTls) {
        // A login never travels unencrypted unless the server is set to "none": with a login,
        // "STARTTLS when offered" insists on it, so a server (or someone in the path) that does
        // not offer it gets no password.
        long useSsl = CURLUSESSL_TRY;
        if (host_.security == kSecurityNone) {
            useSsl = CURLUSESSL_NONE;
        } else if (host_.security == kSecurityStartTls || HasLogin(host_)) {
            useSsl = CURLUSESSL_ALL;
        }
        curl_easy_setopt(c, CURLOPT_USE_SSL, useSsl);
    }
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings_.caFile.c_str());
    if (HasLogin(host_)) {
        curl_easy_setopt(c, CURLOPT_USERNAME, host_.userLogin.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, host_.userPsw.c_str());
        curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    }
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, settings_.connectSeconds);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, settings_.stallSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, settings_.stallSeconds);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadUpload);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &OnDebug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    if (!host_.keepConnection) curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
}

SmtpTransport::~SmtpTransport() {
    if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

SmtpReply ParseSmtpReply(std::string_view line) {
    SmtpReply r;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.size() < 3) return r;
    for (int i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return r;
        r.code = r.code * 10 + (line[i] - '0');
    }
    std::string_view rest = line.substr(3);
    if (!rest.empty() && (rest.front() == ' ' || rest.front() == '-')) rest.remove_prefix(1);
    // An enhanced status code: class.subject.detail, the class matching the reply's first digit.
    const std::size_t sp = rest.find(' ');
    const std::string_view first = rest.substr(0, sp);
    int dots = 0;
    bool digits = !first.empty();
    for (char c : first) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') digits = false;
    }
    if (digits && dots == 2 && first.front() == line.front() && first.back() != '.' && first.find("..") == std::string_view::npos) {
        r.enhanced = std::string(first);
        rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    }
    r.text = std::string(rest);
    return r;
}

void SmtpTransport::noteReply(std::string_view chunk) {
    // The last complete line of what came in.
    while (!chunk.empty() && (chunk.back() == '\n' || chunk.back() == '\r')) chunk.remove_suffix(1);
    const std::size_t nl = chunk.rfind('\n');
    if (nl != std::string_view::npos) chunk.remove_prefix(nl + 1);
    if (chunk.empty()) return;
    const int code = ParseSmtpReply(chunk).code;
    if (code >= 400) errorReply_.assign(chunk);
    if (dataEnded_ && dataReply_.empty()) dataReply_.assign(chunk);
}

void SmtpTransport::reconnect() {
    if (curl_) curl_easy_setopt(static_cast<CURL*>(curl_), CURLOPT_FRESH_CONNECT, 1L);
    forceFresh_ = true;
}

SmtpReply SmtpTransport::send(const TMailUnit& mail) {
    if (!curl_) throw MailError("the mail library could not start", MailError::Kind::Fatal);
    MimeInput in{mail.FromAddress, mail.FromName, mail.ToAddress, mail.Subject,
                 mail.Body,        mail.ContentType, host_.agentName, mail.ListUnsubscribe};
    const MimeOutput message = BuildMimeMessage(in);
    if (message.recipients.empty())
        throw MailError("'" + mail.ToAddress + "' holds no recipient address");
    CURL* c = static_cast<CURL*>(curl_);

    const std::string from = "<" + WithoutControlCharacters(mail.FromAddress) + ">";
    curl_slist* rcpt = nullptr;
    for (const std::string& r : message.recipients) rcpt = curl_slist_append(rcpt, ("<" + r + ">").c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    try {
        perform(message.data, false);
    } catch (...) {
        curl_easy_setopt(c, CURLOPT_MAIL_RCPT, static_cast<curl_slist*>(nullptr));
        curl_slist_free_all(rcpt);
        throw;
    }
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, static_cast<curl_slist*>(nullptr));
    curl_slist_free_all(rcpt);
    return ParseSmtpReply(dataReply_);
}

void SmtpTransport::perform(const std::string& data, bool fresh) {
    CURL* c = static_cast<CURL*>(curl_);
    Upload upload{&data, this};
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data.size()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, (fresh || forceFresh_ || !host_.keepConnection) ? 1L : 0L);
    forceFresh_ = false;
    dataEnded_ = false;
    dataReply_.clear();
    errorReply_.clear();
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    long opened = 0;
    if (curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK) connections_ += opened;
    if (rc == CURLE_OK) return;
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    SmtpReply reply = ParseSmtpReply(errorReply_.empty() ? dataReply_ : errorReply_);
    if (reply.code == 0 && code > 0) reply.code = static_cast<int>(code);
    // A kept connection that went away before the message's end was sent (not a server's
    // refusal, which comes with a 4xx or 5xx reply): one attempt on a new one. After the end the
    // server may have the message, so it is never sent again.
    if (host_.keepConnection && !fresh && opened == 0 && code < 400 && !upload.ended && ConnectionDropped(rc)) {
        perform(data, true);
        return;
    }
    std::string reason = error[0] ? error : curl_easy_strerror(rc);
    if (code > 0) reason += " (server reply " + std::to_string(code) + ")";
    if (!reply.text.empty()) reason += ": " + (reply.enhanced.empty() ? "" : reply.enhanced + " ") + reply.text;
    if (rc == CURLE_USE_SSL_FAILED && host_.security != kSecurityStartTls && HasLogin(host_))
        reason = "the server " + Trim(host_.host) +
                 " does not offer STARTTLS, so the login would travel unencrypted; nothing was "
                 "sent. Use a server that offers it, or set the server's security to \"none\" if "
                 "you accept that (" + reason + ")";
    MailError::Kind kind = MailError::Kind::Permanent;
    if (code >= 400 && code < 500) {
        kind = MailError::Kind::Temporary;
    } else if (code >= 500) {
        kind = rc == CURLE_LOGIN_DENIED ? MailError::Kind::Fatal : MailError::Kind::Permanent;
    } else if (upload.ended) {
        kind = MailError::Kind::Unknown;
    } else if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_LOGIN_DENIED ||
               IsTlsFailure(rc) || (rc == CURLE_OPERATION_TIMEDOUT && code == 0)) {
        kind = MailError::Kind::Fatal;
    } else if (ConnectionDropped(rc)) {
        kind = MailError::Kind::Temporary;
    }
    if (rc == CURLE_LOGIN_DENIED) kind = MailError::Kind::Fatal;
    throw MailError(reason, kind, std::move(reply));
}

bool SendMail(const RSMTPHost& host, const TMailUnit& mail, const TransportSettings& settings) {
    if (Trim(host.host).empty()) return false;
    RSMTPHost single = host;
    single.keepConnection = false;
    SmtpTransport transport(single, settings);
    transport.send(mail);
    return true;
}

}  // namespace listora
