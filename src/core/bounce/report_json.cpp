// A sending service's notification in JSON, as it sends it by mail: read in one pass for the
// bounce, complaint or delay it reports.
#include "core/bounce/report_parts.h"

#include "core/bounce/report.h"
#include "core/text/strings.h"

namespace listora::detail {

namespace {

// A notification a sending service posts as JSON ({"notificationType":"Bounce", ...}): the fields
// a bounce or a complaint needs, found by where they stand. One pass, no recursion; a notice
// nested deeper than kJsonDepth ends the reading there.
struct JsonRecipient {
    // Raw strings of one element of a recipients array, filled by key in any order.
    std::string address, status, action, diagnostic;
};
struct JsonNotice {
    std::string type;  // notificationType or eventType
    std::string bounceType, bounceSubType, feedbackType;
    std::string headerMessageId, commonMessageId, source;
    std::string envelope;  // the notice as a string inside another ({"Type":"Notification","Message":"..."})
    // Entries are found by array index, so an element with none of the wanted keys still leaves an
    // entry with empty strings.
    std::vector<JsonRecipient> bounced, complained, delayed;
    std::vector<std::string> destination;
};

// At this depth a further '{' or '[' stops the reading, keeping everything found so far.
constexpr std::size_t kJsonDepth = 32;
constexpr std::size_t kJsonString = 8192;  // longer strings are cut
// Also caps the array index at which recipients and headers are still read.
constexpr std::size_t kJsonItems = 1000;   // recipients, headers and destinations read

// Four hex digits at t[i], or -1.
long Hex4(std::string_view t, std::size_t i) {
    if (i + 4 > t.size()) return -1;
    long v = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
        const char c = t[k];
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        // Any non-hex character, as in "00g1", rejects all four.
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// The JSON string that starts at t[i] == '"', decoded and cut at kJsonString bytes, into `out`;
// gives where it ends.
std::size_t JsonString(std::string_view t, std::size_t i, std::string& out) {
    out.clear();
    // Starts after the opening quote and stops at the first unescaped '"' or the end of the text.
    for (++i; i < t.size() && t[i] != '"'; ++i) {
        char c = t[i];
        // A backslash as the very last character is kept as it is.
        if (c == '\\' && i + 1 < t.size()) {
            c = t[++i];
            if (c == 'u') {
                long cp = Hex4(t, i + 1);
                if (cp < 0) continue;
                // `i` now stands on the last hex digit, and the loop's ++i moves past it.
                i += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF && i + 2 < t.size() && t[i + 1] == '\\' && t[i + 2] == 'u') {
                    const long low = Hex4(t, i + 3);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        i += 6;
                    }
                }
                // The limit is checked before appending, so one character's bytes may follow the
                // 8192nd.
                if (out.size() < kJsonString) AppendUtf8(out, static_cast<unsigned>(cp));
                continue;
            }
            c = c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == 'b' ? '\b' : c == 'f' ? '\f' : c;
        }
        if (out.size() < kJsonString) out += c;
    }
    // Gives the index just past the closing quote. An unterminated string gives t.size(), which
    // ends the caller's loop.
    return i < t.size() ? i + 1 : i;
}

struct JsonFrame {
    bool array = false;
    std::string key;  // in an object: the key of the value being read
    // In an array, the position of the element being read, advanced by each comma.
    std::size_t index = 0;
};

// One of the letter's headers as the notice lists them: {"name":"Message-ID","value":"<...>"}.
struct JsonHeader {
    // npos means no header element seen yet. Otherwise it is the array index whose name and value
    // are being gathered.
    std::size_t index = std::string::npos;
    std::string name, value;
};

// `st` is the path from the outermost object. For example,
// bounce.bouncedRecipients[i].emailAddress arrives with four frames: keys "bounce" and
// "bouncedRecipients", then the array, then the key "emailAddress". Only string values get here,
// so a number is never read.
void JsonValue(const std::vector<JsonFrame>& st, const std::string& value, JsonNotice& n, JsonHeader& header) {
    const std::size_t d = st.size();
    const JsonFrame& top = st.back();
    if (top.array) {
        if (d == 3 && st[0].key == "mail" && st[1].key == "destination" && n.destination.size() < kJsonItems)
            n.destination.push_back(value);
        return;
    }
    const std::string& key = top.key;
    if (d == 1) {
        if (key == "notificationType" || key == "eventType") n.type = value;
        // The wrapped notice is kept whole as text, to be read again.
        if (key == "Message") n.envelope = value;
    } else if (d == 2) {
        const std::string& owner = st[0].key;
        if (owner == "bounce" && key == "bounceType") n.bounceType = value;
        if (owner == "bounce" && key == "bounceSubType") n.bounceSubType = value;
        if (owner == "complaint" && key == "complaintFeedbackType") n.feedbackType = value;
        if (owner == "mail" && key == "source") n.source = value;
    } else if (d == 3) {
        if (st[0].key == "mail" && st[1].key == "commonHeaders" && key == "messageId") n.commonMessageId = value;
    } else if (d == 4 && st[2].array && st[2].index < kJsonItems) {
        const std::string &owner = st[0].key, &list = st[1].key;
        const std::size_t index = st[2].index;
        std::vector<JsonRecipient>* people = owner == "bounce" && list == "bouncedRecipients"          ? &n.bounced
                                             : owner == "complaint" && list == "complainedRecipients"  ? &n.complained
                                             : owner == "deliveryDelay" && list == "delayedRecipients" ? &n.delayed
                                                                                                       : nullptr;
        if (people) {
            // The first wanted field of a new element grows the list to that index.
            if (people->size() <= index) people->resize(index + 1);
            JsonRecipient& one = (*people)[index];
            if (key == "emailAddress") one.address = value;
            if (key == "status") one.status = value;
            if (key == "action") one.action = value;
            if (key == "diagnosticCode") one.diagnostic = value;
        } else if (owner == "mail" && list == "headers") {
            // The name and the value, in either order.
            if (header.index != index) header = {index, {}, {}};
            if (key == "name") header.name = value;
            if (key == "value") header.value = value;
            // Tested after each field, so the pair matches whether "name" or "value" comes first.
            // The first Message-ID header wins.
            if (n.headerMessageId.empty() && Lower(header.name) == "message-id" && !header.value.empty())
                n.headerMessageId = header.value;
        }
    }
}

JsonNotice ReadJsonNotice(std::string_view t) {
    JsonNotice n;
    std::vector<JsonFrame> st;
    std::string text;
    JsonHeader header;
    // True after '{' or ',' inside an object and false after ':', so the next string is taken as a
    // key or as a value.
    bool key = false;  // in an object, before the colon
    // Text before the first '{' is skipped. With no '{' at all, `i` is npos and the notice stays
    // empty.
    std::size_t i = t.find('{');
    while (i < t.size()) {
        const char c = t[i];
        if (c == '{' || c == '[') {
            if (st.size() >= kJsonDepth) break;
            st.push_back({c == '[', {}, 0});
            // After '[' strings are values, so `key` is false.
            key = c == '{';
            ++i;
        } else if (c == '}' || c == ']') {
            if (st.empty()) break;
            st.pop_back();
            // Text after the outermost closing bracket is ignored.
            if (st.empty()) break;  // the whole notice is read
            key = false;
            ++i;
        } else if (c == ',') {
            if (st.empty()) break;
            if (st.back().array) {
                // In an array a comma moves to the next element. In an object it makes the next
                // string a key.
                ++st.back().index;
            } else {
                key = true;
            }
            ++i;
        } else if (c == ':') {
            key = false;
            ++i;
        } else if (c == '"') {
            i = JsonString(t, i, text);
            if (st.empty()) break;
            if (!st.back().array && key) {
                // Keys are cut to 64 bytes.
                st.back().key = text.substr(0, 64);
            } else {
                JsonValue(st, text, n, header);
            }
        } else {
            // Nothing checks the grammar, and '}' may close a '['. Malformed JSON is read as far
            // as its brackets, commas and strings allow.
            ++i;  // blanks, numbers, true, false, null
        }
    }
    return n;
}

}  // namespace

bool ReadJsonNotification(const std::string& humanText, BounceReport& r) {
    // A cheap test before any parsing.
    if (humanText.find("notificationType") == std::string::npos && humanText.find("eventType") == std::string::npos)
        return false;
    JsonNotice n = ReadJsonNotice(humanText);
    // Only one level of wrapping is opened.
    if (n.type.empty() && !n.envelope.empty()) n = ReadJsonNotice(n.envelope);
    const std::string type = Lower(n.type);
    // Text that names these words but yields no type counts as no notice.
    if (type.empty()) return false;
    // The Message-ID from the headers list is preferred over commonHeaders. Without either, an
    // earlier value in the report stays.
    std::string id = Trim(!n.headerMessageId.empty() ? n.headerMessageId : n.commonMessageId);
    if (!id.empty() && id.front() == '<') id.erase(0, 1);
    if (!id.empty() && id.back() == '>') id.pop_back();
    if (!id.empty()) r.returnedMessageId = id;
    if (const std::string a = AddressIn(n.source); !a.empty()) r.returnedFrom = a;
    // The service's destinations replace any gathered before, even when every one turns out
    // hidden.
    if (!n.destination.empty()) r.returnedTo.clear();
    for (const std::string& d : n.destination)
        if (const std::string a = AddressIn(d); !a.empty() && !Redacted(a)) r.returnedTo.push_back(a);
    auto named = [](const std::string& value) {
        const std::string a = AddressIn(value);
        return Redacted(a) ? std::string() : a;
    };
    // A prefix shorter than 12 bytes before ';' is dropped: "smtp; 550 5.1.1 user unknown" gives
    // "550 5.1.1 user unknown". A ';' further into the server's words is kept.
    auto words = [](std::string d) {
        const std::size_t semi = d.find(';');
        if (semi != std::string::npos && semi < 12) d = d.substr(semi + 1);
        return OneLine(d);
    };
    if (type == "bounce") {
        const std::string kind = Lower(n.bounceType), sub = Lower(n.bounceSubType);
        for (const JsonRecipient& one : n.bounced) {
            const std::string address = named(one.address);
            if (address.empty()) continue;
            const std::string status = StatusOf(one.status);
            // An empty or malformed status gives 0 here and is kept; only 2.x.x successes are
            // skipped.
            if (StatusClass(status) == '2') continue;
            // Any action other than "delayed", including none, counts as failed.
            const std::string action = Lower(Trim(one.action)) == "delayed" ? "delayed" : "failed";
            BouncedRecipient b = Judged(address, status, action, words(one.diagnostic));
            // What the service says of the bounce, where the server's words say nothing.
            if (b.cause == BounceCause::Other) {
                if (kind == "permanent" &&
                    (sub == "noemail" || sub == "suppressed" || sub == "onaccountsuppressionlist"))
                    b.cause = BounceCause::DeadAddress;
                else if (sub == "mailboxfull")
                    b.cause = BounceCause::Mailbox;
                else if (sub == "messagetoolarge" || sub == "contentrejected" || sub == "attachmentrejected")
                    b.cause = BounceCause::Sender, b.problem = SenderProblem::Content;
                else if (kind == "transient")
                    b.cause = BounceCause::Transient;
            }
            // A bounce the service calls passing is no dead address unless the server
            // said so for good.
            if (kind == "transient" && b.cause == BounceCause::DeadAddress && StatusClass(status) != '5')
                b.cause = BounceCause::Transient;
            r.recipients.push_back(std::move(b));
        }
        // With no usable recipient the kind is left as it was, yet the notice still counts as
        // read.
        if (!r.recipients.empty()) r.kind = BounceKind::Bounce;
    } else if (type == "complaint") {
        // A complaint without a feedback type counts as "abuse".
        r.feedbackType = n.feedbackType.empty() ? std::string("abuse") : Lower(Trim(n.feedbackType));
        // A "not-spam" report adds no recipient and sets no kind.
        if (r.feedbackType != "not-spam") {
            r.kind = BounceKind::Complaint;
            for (const JsonRecipient& one : n.complained) {
                BouncedRecipient c;
                c.address = named(one.address);
                c.action = "complained";
                c.diagnostic = OneLine("Feedback-Type: " + r.feedbackType);
                c.cause = BounceCause::Complaint;
                r.recipients.push_back(std::move(c));
            }
            if (r.recipients.empty()) {
                BouncedRecipient c;  // found by the returned Message-ID, if at all
                c.action = "complained";
                c.diagnostic = OneLine("Feedback-Type: " + r.feedbackType);
                c.cause = BounceCause::Complaint;
                r.recipients.push_back(std::move(c));
            }
        }
    } else if (type == "deliverydelay") {
        for (const JsonRecipient& one : n.delayed) {
            const std::string address = named(one.address), status = StatusOf(one.status);
            if (address.empty() || StatusClass(status) == '2') continue;
            // The action is always "delayed", whatever the notice's own action says.
            r.recipients.push_back(Judged(address, status, "delayed", words(one.diagnostic)));
        }
        if (!r.recipients.empty()) r.kind = BounceKind::Bounce;
    }
    return true;  // deliveries, sends, opens: nothing to act on
}

}  // namespace listora::detail
