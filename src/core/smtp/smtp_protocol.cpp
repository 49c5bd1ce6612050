/*
 * Implements the client side of SMTP replies and message bodies. SmtpReplyReader accepts bytes
 * split anywhere, cuts them into lines and gathers continuation lines into whole replies, which
 * next() hands out in arrival order. ParseEhlo reads the extensions from an EHLO reply. DataBody
 * dot-stuffs a message for DATA, and ChunkSize and AppendChunk undo that stuffing for a BDAT
 * chunk. PipelinedTransaction writes all envelope commands at once, is then fed each reply through
 * take(), and decides whether the body is sent, aborted or skipped.
 */
#include "core/smtp/smtp_protocol.h"

#include "core/text/strings.h"

namespace listora {

namespace {

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

}  // namespace

SmtpReply SmtpReplyLines::last() const {
    SmtpReply r;
    r.code = code;
    r.enhanced = enhanced;
    if (!lines.empty()) r.text = lines.back();
    return r;
}

bool SmtpReplyReader::feed(std::string_view bytes) {
    // An error is sticky: after one, every feed is refused and no further replies are produced.
    if (!error_.empty()) return false;
    partial_.append(bytes);
    std::size_t start = 0;
    while (true) {
        const std::size_t lf = partial_.find('\n', start);
        if (lf == std::string::npos) break;
        // Lines end at LF and a CR just before it is dropped, so both CR LF and a bare LF are
        // accepted.
        std::string_view line(partial_.data() + start, lf - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!takeLine(line)) return false;
        start = lf + 1;
    }
    // Whatever follows the last LF waits for the next feed; if that unfinished tail already
    // exceeds kMaxLine, the reader fails without waiting for its end.
    partial_.erase(0, start);
    if (partial_.size() > kMaxLine) {
        error_ = "a reply line longer than " + std::to_string(kMaxLine) + " bytes";
        return false;
    }
    return true;
}

bool SmtpReplyReader::takeLine(std::string_view line) {
    if (line.size() > kMaxLine) {
        error_ = "a reply line longer than " + std::to_string(kMaxLine) + " bytes";
        return false;
    }
    // A dash after the three digits marks a continuation, so "250-PIPELINING" continues while "250
    // OK" or a bare "250" ends the reply; any other fourth character is refused below.
    const bool more = line.size() > 3 && line[3] == '-';
    const SmtpReply parsed = ParseSmtpReply(line);
    const bool shaped = line.size() >= 3 && (line.size() == 3 || line[3] == ' ' || line[3] == '-');
    if (parsed.code < 200 || parsed.code > 599 || !shaped) {
        error_ = "not an SMTP reply: \"" + std::string(line.substr(0, 80)) + "\"";
        return false;
    }
    if (!building_.lines.empty() && parsed.code != building_.code) {
        error_ = "a reply whose lines have different codes";
        return false;
    }
    if (building_.lines.size() >= kMaxLines) {
        error_ = "a reply of more than " + std::to_string(kMaxLines) + " lines";
        return false;
    }
    building_.code = parsed.code;
    building_.lines.push_back(parsed.text);
    if (!more) {
        // Only the final line's enhanced status is kept, and building_ is cleared so the next line
        // starts a new reply.
        building_.enhanced = parsed.enhanced;
        ready_.push_back(std::move(building_));
        building_ = {};
    }
    return true;
}

bool SmtpReplyReader::next(SmtpReplyLines& reply) {
    if (ready_.empty()) return false;
    reply = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

EhloKeywords ParseEhlo(const SmtpReplyLines& reply) {
    EhloKeywords k;
    // A refused EHLO gives no extensions at all; the first line is the greeting and is skipped.
    if (reply.code != 250) return k;
    for (std::size_t i = 1; i < reply.lines.size(); ++i) {
        Lines words;
        for (std::string_view rest = reply.lines[i]; !rest.empty();) {
            const std::size_t sp = rest.find(' ');
            // A space at position 0 yields no word, so runs of spaces never make empty words.
            if (sp != 0) words.emplace_back(rest.substr(0, sp));
            if (sp == std::string_view::npos) break;
            rest.remove_prefix(sp + 1);
        }
        if (words.empty()) continue;
        const std::string keyword = Upper(words[0]);
        if (keyword == "PIPELINING")
            k.pipelining = true;
        else if (keyword == "STARTTLS")
            k.startTls = true;
        else if (keyword == "8BITMIME")
            k.eightBitMime = true;
        else if (keyword == "SMTPUTF8")
            k.smtpUtf8 = true;
        else if (keyword == "CHUNKING")
            k.chunking = true;
        else if (keyword == "SIZE" && words.size() > 1) {
            std::uint64_t size = 0;
            // At most 18 digits keeps the value below 10^18, inside uint64 without overflow; a
            // longer or non-numeric value leaves maxSize as it was, while "SIZE 35882577" sets
            // 35882577.
            bool digits = !words[1].empty() && words[1].size() <= 18;
            for (char c : words[1]) digits = digits && c >= '0' && c <= '9';
            if (digits) {
                for (char c : words[1]) size = size * 10 + static_cast<std::uint64_t>(c - '0');
                k.maxSize = size;
            }
        } else if (keyword == "AUTH") {
            for (std::size_t w = 1; w < words.size(); ++w) k.auth.insert(Upper(words[w]));
        }
    }
    return k;
}

std::string DataBody(std::string_view message) {
    std::string out;
    out.reserve(message.size() + message.size() / 64 + 8);
    // A line at a time: a dot in front of one that starts with a dot, every line end CR LF.
    const char* p = message.data();
    const char* const end = p + message.size();
    // For example, "a\r\n.b" becomes "a\r\n..b\r\n.\r\n", and an empty message gives only ".\r\n".
    while (p < end) {
        if (*p == '.') out += '.';
        const char* stop = FindLineBreak(p, end);
        out.append(p, static_cast<std::size_t>(stop - p));
        out += "\r\n";
        // A message that ends in a break stops after its last line, so no empty line is added
        // before the dot.
        if (stop == end) break;
        p = AfterLineBreak(stop, end);
    }
    out += ".\r\n";
    return out;
}

namespace {

// Calls `piece` with the parts of a DATA body that a chunk carries: every line without the dot
// put in front of it, and nothing of the ending "." line.
template <typename Piece>
void ChunkPieces(std::string_view data, Piece piece) {
    // Undoes DataBody. "a\r\n..b\r\n.\r\n" loses its ending to become "a\r\n..b\r\n", and the dot
    // after each "\n." is skipped, giving the pieces "a\r\n" and ".b\r\n", 7 bytes in all.
    if (data.size() >= 3 && data.substr(data.size() - 3) == ".\r\n") data.remove_suffix(3);
    std::size_t from = 0;
    if (!data.empty() && data[0] == '.') from = 1;
    for (std::size_t at = data.find("\n.", from); at != std::string_view::npos; at = data.find("\n.", from)) {
        piece(data.substr(from, at + 1 - from));
        from = at + 2;
    }
    piece(data.substr(from));
}

}  // namespace

std::size_t ChunkSize(std::string_view dataBody) {
    std::size_t n = 0;
    // Counts exactly the pieces that AppendChunk writes, so the size in the BDAT command matches
    // the chunk sent.
    ChunkPieces(dataBody, [&](std::string_view p) { n += p.size(); });
    return n;
}

void AppendChunk(std::string& out, std::string_view dataBody) {
    ChunkPieces(dataBody, [&](std::string_view p) { out.append(p); });
}

PipelinedTransaction::PipelinedTransaction(Envelope envelope) : envelope_(std::move(envelope)) {}

PipelinedTransaction::PipelinedTransaction(Envelope envelope, std::size_t chunkSize)
    : envelope_(std::move(envelope)), chunked_(true), chunkSize_(chunkSize) {
    data_.code = 354;  // no DATA: the chunk goes with the commands
}

std::string PipelinedTransaction::commands() const {
    // All commands go out as one string for pipelining; with chunking, chunkSize_ must be
    // ChunkSize of the body sent after them.
    std::string out = "MAIL FROM:<" + envelope_.from + ">\r\n";
    for (const std::string& to : envelope_.to) out += "RCPT TO:<" + to + ">\r\n";
    out += chunked_ ? "BDAT " + std::to_string(chunkSize_) + " LAST\r\n" : std::string("DATA\r\n");
    return out;
}

bool PipelinedTransaction::inconsistent() const {
    // True only for a finished chunked transaction whose chunk was accepted even though MAIL
    // failed or no recipient was accepted, since BDAT is sent without waiting for those replies.
    if (!chunked_ || step_ != Step::Done || end_.code / 100 != 2) return false;
    bool anyAccepted = false;
    for (const SmtpReply& rc : rcpt_) anyAccepted = anyAccepted || rc.code / 100 == 2;
    return mail_.code / 100 != 2 || !anyAccepted;
}

bool PipelinedTransaction::fits(const SmtpReplyLines& reply) const {
    const int code = reply.code;
    if (code >= 400 && code < 600) return true;
    // In DATA mode, the reply after MAIL and every RCPT answers DATA and must be 354; any other
    // awaited reply must be 2xx, and a 4xx or 5xx fits anywhere. With two recipients, the fourth
    // reply (replies_ == 3) is DATA's.
    const bool dataReply = !chunked_ && step_ == Step::AwaitEnvelopeReplies && replies_ == envelope_.to.size() + 1;
    return dataReply ? code == 354 : code / 100 == 2;
}

PipelinedTransaction::Step PipelinedTransaction::take(const SmtpReplyLines& reply) {
    const SmtpReply r = reply.last();
    // Replies are filed by their count: the first answers MAIL, the next n answer the RCPTs in
    // order, and the one after that answers DATA.
    if (step_ == Step::AwaitEnvelopeReplies) {
        const std::size_t n = envelope_.to.size();
        if (replies_ == 0) {
            mail_ = r;
        } else if (replies_ <= n) {
            rcpt_.push_back(r);
        } else {
            data_ = r;
        }
        ++replies_;
        // With BDAT there is no DATA reply, so after MAIL and the RCPTs the next reply is the
        // chunk's.
        if (chunked_ && replies_ == n + 1) {
            step_ = Step::AwaitEndReply;  // the chunk went with the commands
            return step_;
        }
        // In DATA mode the decision comes after n + 2 replies, at the fourth reply for two
        // recipients. The body is sent only when MAIL and at least one RCPT were accepted and DATA
        // got 354.
        if (replies_ == n + 2) {
            bool anyAccepted = false;
            for (const SmtpReply& rc : rcpt_) anyAccepted = anyAccepted || rc.code / 100 == 2;
            if (mail_.code / 100 == 2 && anyAccepted && data_.code == 354) {
                step_ = Step::SendBody;
            } else if (data_.code == 354) {
                // DATA went through although nothing is to be sent (a server that pipelines
                // may answer it before it knows the recipients): the data must be ended with the
                // lone dot, and the transaction reset.
                needsReset_ = true;
                step_ = Step::AbortData;
            } else {
                needsReset_ = true;
                step_ = Step::Done;
            }
        }
        return step_;
    }
    if (step_ == Step::SendBody || step_ == Step::AwaitEndReply) {
        end_ = r;
        step_ = Step::Done;
    } else if (step_ == Step::AbortData) {
        step_ = Step::Done;  // the empty data's reply means nothing for the recipients
    }
    return step_;
}

SmtpReply PipelinedTransaction::outcomeOf(std::size_t k) const {
    // A recipient's result is the first stage that failed for it: MAIL, then its own RCPT, then
    // DATA; when all passed, it is the end reply. The 354 set by the chunked constructor lets the
    // DATA stage pass.
    if (mail_.code / 100 != 2) return mail_;
    if (k < rcpt_.size() && rcpt_[k].code / 100 != 2) return rcpt_[k];
    if (data_.code != 354) return data_;
    return end_;
}

}  // namespace listora
