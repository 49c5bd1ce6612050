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
    std::size_t at = 0;
};

std::size_t ReadUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* u = static_cast<Upload*>(user);
    const std::size_t n = std::min(size * count, u->data->size() - u->at);
    std::memcpy(buffer, u->data->data() + u->at, n);
    u->at += n;
    return n;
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
    if (!host_.keepConnection) curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
}

SmtpTransport::~SmtpTransport() {
    if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

void SmtpTransport::send(const TMailUnit& mail) {
    if (!curl_) throw MailError("the mail library could not start");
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
}

void SmtpTransport::perform(const std::string& data, bool fresh) {
    CURL* c = static_cast<CURL*>(curl_);
    Upload upload{&data};
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data.size()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, (fresh || !host_.keepConnection) ? 1L : 0L);
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    long opened = 0;
    if (curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK) connections_ += opened;
    if (rc == CURLE_OK) return;
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    // A kept connection that went away (not a server's refusal, which comes with a 4xx or 5xx
    // reply): one attempt on a new one.
    if (host_.keepConnection && !fresh && opened == 0 && code < 400 && ConnectionDropped(rc)) {
        perform(data, true);
        return;
    }
    std::string reason = error[0] ? error : curl_easy_strerror(rc);
    if (code > 0) reason += " (server reply " + std::to_string(code) + ")";
    if (rc == CURLE_USE_SSL_FAILED && host_.security != kSecurityStartTls && HasLogin(host_))
        reason = "the server " + Trim(host_.host) +
                 " does not offer STARTTLS, so the login would travel unencrypted; nothing was "
                 "sent. Use a server that offers it, or set the server's security to \"none\" if "
                 "you accept that (" + reason + ")";
    throw MailError(reason);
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
