/*
 * Talks to the bounce mailbox over IMAP or POP3 through one libcurl easy handle, set up once in
 * the constructor and reused by every request. Each public method builds a URL from base(),
 * usually with the encoded folder, and passes a protocol command to perform(). perform() caps each
 * request at the time left before the check's deadline and gathers the reply into a size-bounded
 * Sink. list() must run first: on POP3 it fills the number and UIDL tables that fetch() looks in,
 * and on IMAP it records the already-read UIDs that leaveUnread() relies on.
 */
#include "core/bounce/mailbox_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/server/network_libraries.h"
#include "core/text/strings.h"
#include "core/text/text_file.h"

namespace listora {

namespace {

// Collect fills this buffer with one reply; max comes from limits_.maxMessage, and tooLarge tells
// perform() why a transfer stopped.
struct Sink {
    std::string data;
    std::size_t max;
    bool tooLarge = false;
};

std::size_t Collect(char* p, std::size_t size, std::size_t n, void* user) {
    auto* s = static_cast<Sink*>(user);
    // Returning fewer bytes than libcurl offered makes it stop the transfer with a write error.
    // For example, with 31.9 MB held, a 200 KB chunk against a 32 MB max stops the transfer
    // instead of growing the buffer.
    if (s->data.size() + size * n > s->max) {
        s->tooLarge = true;
        return 0;
    }
    s->data.append(p, size * n);
    return size * n;
}

// A nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK; with no cancel flag the
// transfer is never cancelled.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel && cancel->load() ? 1 : 0;
}

// An IMAP folder name in a URL: every byte but letters and digits percent-encoded.
std::string UrlPart(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        // Besides letters and digits, '-', '_' and '.' also pass through. Every other byte is
        // encoded on its own, so "My Box" becomes "My%20Box" and a multibyte character becomes
        // several %XX groups.
        if (std::isalnum(b) || c == '-' || c == '_' || c == '.') {
            out += c;
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

// An IMAP quoted string.
std::string Quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        // Line breaks and NULs are dropped so that a name cannot end the command line early;
        // quotes and backslashes are escaped, so a"b becomes "a\"b".
        if (c == '\r' || c == '\n' || c == '\0') continue;
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool AllDigits(std::string_view s) {
    // An empty word is not taken as a number. There is no length limit, so very long digit runs
    // also pass.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The UIDs of "* SEARCH 3 4 7" lines.
std::vector<std::string> SearchIds(std::string_view reply) {
    std::vector<std::string> ids;
    Lines lines;
    SplitLines(reply, lines);
    for (const std::string& line : lines) {
        if (line.rfind("* SEARCH", 0) != 0) continue;
        // Skipping the 8 bytes of "* SEARCH" leaves a leading space; the empty word it gives is
        // rejected by AllDigits, like any word that is not a number.
        std::string_view rest = std::string_view(line).substr(8);
        while (!rest.empty()) {
            const std::size_t sp = rest.find(' ');
            const std::string_view word = rest.substr(0, sp);
            if (AllDigits(word)) ids.emplace_back(word);
            if (sp == std::string_view::npos) break;
            rest.remove_prefix(sp + 1);
        }
    }
    return ids;
}

}  // namespace

// The deadline is fixed here, so checkSeconds bounds every request made through this object, not
// each one. If curl_easy_init fails, curl_ stays null and each perform() throws.
MailboxClient::MailboxClient(BounceMailbox mailbox, MailboxLimits limits, const std::atomic<bool>* cancel)
    : mailbox_(std::move(mailbox)),
      limits_(std::move(limits)),
      cancel_(cancel),
      deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(limits_.checkSeconds)) {
    StartNetworkLibraries();
    CURL* c = curl_easy_init();
    curl_ = c;
    if (!c) return;
    const bool pop = mailbox_.protocol == "pop3";
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, pop ? "pop3,pop3s" : "imap,imaps");
    // An empty proxy together with NOPROXY "*" keeps proxy settings from the environment from
    // applying.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERNAME, mailbox_.login.c_str());
    // This has to come before CURLOPT_PASSWORD, which is handed this string.
    if (!limits_.password.empty()) mailbox_.password = limits_.password;
    curl_easy_setopt(c, CURLOPT_PASSWORD, mailbox_.password.c_str());
    // starttls asks for an upgrade on the plain port, with TLS required; implicit "tls" is chosen
    // by the scheme in base().
    if (mailbox_.security == "starttls") curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!limits_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, limits_.caFile.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits_.connectSeconds);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, limits_.stallSeconds);
    // A transfer slower than 1 byte per second for stallSeconds is aborted as stalled.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits_.stallSeconds);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel_));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
}

MailboxClient::~MailboxClient() {
    if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

std::string MailboxClient::base() const {
    const bool tls = mailbox_.security == "tls";
    const std::string scheme = mailbox_.protocol == "pop3" ? (tls ? "pop3s" : "pop3") : (tls ? "imaps" : "imap");
    return scheme + "://" + Trim(mailbox_.host) + ":" + std::to_string(mailbox_.effectivePort()) + "/";
}

std::string MailboxClient::perform(const std::string& url, const std::string& command, bool allowFailure) {
    CURL* c = static_cast<CURL*>(curl_);
    if (!c) throw MailboxError("the mail library could not start");
    // However the server answers, the check ends: a mailbox that keeps it busy past the bound
    // is not one to take decisions from.
    auto tooLong = [&] {
        return MailboxError("the bounce mailbox " + Trim(mailbox_.host) + " kept the check busy for more than " +
                            std::to_string(limits_.checkSeconds) +
                            " seconds (the limit); nothing was suppressed. Try again later, or check the server");
    };
    // Example: with checkSeconds 600 and 595 s already used, left is 5000 ms. That is below a 60 s
    // stall limit, so boundFirst is true and a time-out is reported as the check's limit.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw tooLong();
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    // Whether a time-out of this request is the check's bound rather than a stalled server.
    const bool boundFirst = left.count() < limits_.stallSeconds * 1000;
    Sink sink{{}, limits_.maxMessage};
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // An empty command clears any custom request left from an earlier call, so the URL's own
    // action (downloading a message) runs.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, command.empty() ? nullptr : command.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    const CURLcode rc = curl_easy_perform(c);
    // The error buffer lives on the stack, so the handle must not keep pointing at it after this
    // call.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    if (rc == CURLE_OPERATION_TIMEDOUT && boundFirst) throw tooLong();
    // With allowFailure, whatever arrived is returned even after an error or a cancel; the checks
    // below run only on failure.
    if (rc == CURLE_OK || allowFailure) return sink.data;
    if (rc == CURLE_ABORTED_BY_CALLBACK) throw MailboxError("cancelled");
    // Collect's refusal surfaces as a write error. The limit is shown in whole MB: 32u << 20
    // shifted back gives 32.
    if (sink.tooLarge)
        throw MailboxError("a message is larger than " + std::to_string(limits_.maxMessage >> 20) + " MB");
    std::string why = error[0] ? error : curl_easy_strerror(rc);
    if (rc == CURLE_LOGIN_DENIED) why = "the mailbox refused the login (" + why + ")";
    throw MailboxError("the bounce mailbox " + Trim(mailbox_.host) + ": " + why);
}

std::vector<std::string> MailboxClient::list(std::size_t most) {
    std::vector<std::string> ids;
    if (mailbox_.protocol == "pop3") {
        popNumbers_.clear();
        popIds_.clear();
        Lines lines;
        SplitLines(perform(base(), "UIDL"), lines);
        for (const std::string& line : lines) {
            const std::size_t sp = line.find(' ');
            if (sp == std::string::npos) continue;
            const std::string number = line.substr(0, sp), id = Trim(line.substr(sp + 1));
            // This skips the "+OK ..." status line and anything else that does not start with a
            // message number. popNumbers_ and popIds_ stay index-aligned for fetch().
            if (!AllDigits(number) || id.empty()) continue;
            popNumbers_.push_back(number);
            popIds_.push_back(id);
            ids.push_back(id);
            if (ids.size() >= most) break;
        }
        return ids;
    }
    // The library counts a command's untagged replies against a limit of a few hundred
    // kilobytes, so one SEARCH ALL fails on a large folder: the folder is read in slices of
    // message numbers instead, each reply a few kilobytes.
    const std::string status = perform(base(), "STATUS " + Quoted(mailbox_.folder) + " (MESSAGES)");
    const std::size_t at = status.find("MESSAGES ");
    if (at == std::string::npos)
        throw MailboxError("the bounce mailbox " + Trim(mailbox_.host) + " did not say how many messages " +
                           mailbox_.folder + " holds");
    // If no number follows "MESSAGES ", strtoull gives 0 and no slice is searched.
    const std::size_t count = std::strtoull(status.c_str() + at + 9, nullptr, 10);
    // Message numbers run from 1 to the count without gaps, so each slice finds as many UIDs as it
    // spans; one that finds none means the count is not borne out, and reading on would only
    // make round trips for messages that are not there.
    constexpr std::size_t kSlice = 2000;
    seenBefore_.clear();
    for (std::size_t first = 1; first <= count && ids.size() < most; first += kSlice) {
        // Example: a count of 4500 with most 2500 gives the slices 1:2000 and then 2001:2500, so
        // no slice goes past the count or past what is still wanted.
        const std::size_t last = std::min({count, first + kSlice - 1, first + (most - ids.size()) - 1});
        const std::string range = std::to_string(first) + ":" + std::to_string(last);
        const std::vector<std::string> slice =
            SearchIds(perform(base() + UrlPart(mailbox_.folder), "UID SEARCH " + range));
        const std::size_t span = last - first + 1;
        // An empty first slice is an error. An empty later slice is accepted, and the shortfall
        // check below ends the loop.
        if (slice.size() > span || (slice.empty() && ids.empty()))
            throw MailboxError("the bounce mailbox " + Trim(mailbox_.host) + " said " + mailbox_.folder + " holds " +
                               std::to_string(count) + " messages, but its search of messages " + range + " found " +
                               std::to_string(slice.size()) +
                               "; nothing was suppressed. Try again; if it stays so, check the server");
        ids.insert(ids.end(), slice.begin(), slice.end());
        // Read marks are recorded now, before any fetch in this check can set them.
        const std::vector<std::string> seen =
            SearchIds(perform(base() + UrlPart(mailbox_.folder), "UID SEARCH " + range + " SEEN"));
        seenBefore_.insert(seenBefore_.end(), seen.begin(), seen.end());
        if (slice.size() < span) break;  // fewer than counted: the rest went meanwhile
    }
    // Sorted for the binary_search in leaveUnread(); the order is by string, which is enough for
    // an equality lookup.
    std::sort(seenBefore_.begin(), seenBefore_.end());
    return ids;
}

void MailboxClient::leaveUnread(const std::vector<std::string>& ids) {
    if (mailbox_.protocol == "pop3") return;
    std::string set;
    for (const std::string& id : ids) {
        // Ids that are not numbers are skipped, and so are messages already read before the check;
        // all others go into a single STORE.
        if (!AllDigits(id) || std::binary_search(seenBefore_.begin(), seenBefore_.end(), id)) continue;
        if (!set.empty()) set += ',';
        set += id;
    }
    if (set.empty()) return;
    perform(base() + UrlPart(mailbox_.folder), "UID STORE " + set + " -FLAGS.SILENT (\\Seen)");
}

std::string MailboxClient::fetch(const std::string& id) {
    if (mailbox_.protocol == "pop3") {
        // This is a linear lookup in the tables from list(); without an earlier list(), every id
        // throws.
        for (std::size_t i = 0; i < popIds_.size(); ++i)
            if (popIds_[i] == id) return perform(base() + popNumbers_[i], "");
        throw MailboxError("no message " + id + " in the mailbox");
    }
    if (!AllDigits(id)) throw MailboxError("no message " + id + " in the folder");
    // The ;UID= form makes libcurl fetch the message by UID rather than by message number.
    return perform(base() + UrlPart(mailbox_.folder) + "/;UID=" + id, "");
}

void MailboxClient::markHandled(const std::vector<std::string>& ids) {
    moveTo(ids, mailbox_.handledFolder);
}

void MailboxClient::setAside(const std::vector<std::string>& ids) {
    moveTo(ids, "Unreadable bounces");
}

void MailboxClient::moveTo(const std::vector<std::string>& ids, const std::string& folder) {
    if (mailbox_.protocol == "pop3" || ids.empty()) return;
    // An error from CREATE, such as the folder already existing, is ignored.
    perform(base(), "CREATE " + Quoted(folder), /*allowFailure=*/true);  // it may be there
    // A few hundred UIDs a command keeps each line short.
    for (std::size_t at = 0; at < ids.size(); at += 200) {
        std::string set;
        for (std::size_t i = at; i < ids.size() && i < at + 200; ++i) {
            if (!AllDigits(ids[i])) continue;
            if (!set.empty()) set += ',';
            set += ids[i];
        }
        if (set.empty()) continue;
        perform(base() + UrlPart(mailbox_.folder), "UID MOVE " + set + " " + Quoted(folder));
    }
}

// No protocol check is made here; the name and the value are both sent as quoted strings.
std::vector<std::string> MailboxClient::searchHeader(const std::string& name, const std::string& value) {
    return SearchIds(
        perform(base() + UrlPart(mailbox_.folder), "UID SEARCH HEADER " + Quoted(name) + " " + Quoted(value)));
}

}  // namespace listora
