// The SMTP client protocol apart from any socket: whole replies cut from the bytes that come in,
// the EHLO keywords, the message body as DATA sends it, and the commands and replies of one
// pipelined transaction (RFC 5321, RFC 2920). The transport feeds it bytes and writes what it
// gives; nothing here blocks or waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/smtp/smtp_types.h"

namespace listora {

// One reply: its code, the enhanced status code of its last line, and the text of every line.
struct SmtpReplyLines {
    int code = 0;
    std::string enhanced;
    std::vector<std::string> lines;
    SmtpReply last() const;  // the code, enhanced code and last line's text
};

// Cuts the incoming bytes into replies. A reply is one line "ddd text" or several lines
// "ddd-text" ending with "ddd text", all with the same code; a line ends with CR LF (a lone LF
// is taken too). Anything else is a protocol error, after which nothing more is read.
class SmtpReplyReader {
public:
    static constexpr std::size_t kMaxLine = 4096;   // RFC 5321 allows 512; servers send longer
    static constexpr std::size_t kMaxLines = 1000;  // lines of one reply

    // False once the input broke the rules (the reason in error()).
    bool feed(std::string_view bytes);
    // Takes the oldest whole reply; false when none is complete yet.
    bool next(SmtpReplyLines& reply);
    const std::string& error() const { return error_; }

private:
    bool takeLine(std::string_view line);

    std::string partial_;
    SmtpReplyLines building_;
    std::deque<SmtpReplyLines> ready_;
    std::string error_;
};

// What EHLO offered.
struct EhloKeywords {
    bool pipelining = false, startTls = false, eightBitMime = false, smtpUtf8 = false;
    bool chunking = false;       // BDAT (RFC 3030)
    std::set<std::string> auth;  // mechanisms, upper case
    std::uint64_t maxSize = 0;   // SIZE; 0 when not offered or without a limit
};
// The keywords of a 250 reply to EHLO (the first line is the greeting, not a keyword).
EhloKeywords ParseEhlo(const SmtpReplyLines& reply);

// The message as DATA sends it: every line ended with CR LF (a lone LF or CR becomes CR LF), a
// line that starts with "." gets another in front, and "." CR LF ends it.
std::string DataBody(std::string_view message);

// The same message as one BDAT chunk carries it: the lines of DataBody() without the dots put in
// front and without the ending "." line. ChunkSize counts its bytes; AppendChunk appends them.
std::size_t ChunkSize(std::string_view dataBody);
void AppendChunk(std::string& out, std::string_view dataBody);

// One message's envelope and what the server said to each of its commands.
struct Envelope {
    std::string from;
    std::vector<std::string> to;
};

// The transaction of one message on a server that pipelines: MAIL, every RCPT and DATA go in
// one flight (with the previous message's end of data when there is one), and the replies come
// in that order. The body goes only after DATA's 354 and only when a recipient was accepted.
//
// Chunked (the server offers CHUNKING): MAIL, every RCPT and "BDAT <size> LAST" go in one flight
// with the message itself, without waiting for any reply; the BDAT reply ends the transaction. A
// server discards the chunk of a transaction it refused (RFC 3030), so nothing is to be reset.
class PipelinedTransaction {
public:
    // SendBody: write DataBody() of the message, then the reply ends it (AwaitEndReply once it
    // is written). AbortData: DATA was taken although nothing is to go; write ".\r\n", then its
    // reply ends the transaction. Done: needsReset() says whether RSET must follow.
    enum class Step { AwaitEnvelopeReplies, SendBody, AwaitEndReply, AbortData, Done };

    explicit PipelinedTransaction(Envelope envelope);
    // A chunked transaction of a message of `chunkSize` bytes.
    PipelinedTransaction(Envelope envelope, std::size_t chunkSize);
    // MAIL FROM, RCPT TO for each recipient and DATA (or BDAT), each ended by CR LF.
    std::string commands() const;
    bool chunked() const { return chunked_; }
    // A chunked transaction whose BDAT was taken although its MAIL or every RCPT was refused: the
    // replies do not belong to the commands they came for.
    bool inconsistent() const;
    // Whether a reply can be the next one this transaction awaits: MAIL, RCPT and the end of data
    // take 2xx, 4xx or 5xx, DATA 354, 4xx or 5xx. Any other answers a command it was not sent for.
    bool fits(const SmtpReplyLines& reply) const;
    // Takes the next reply in order; returns the step the transaction is in after it.
    Step take(const SmtpReplyLines& reply);
    Step step() const { return step_; }
    // After the envelope's replies: RSET when the body is not to be sent (MAIL refused, no
    // recipient accepted or DATA refused), for the transport to send before the next message.
    bool needsReset() const { return needsReset_; }

    // What the server said: MAIL, each recipient in order, DATA, and the end of data. A recipient
    // refused keeps its own reply; the others get the end of data's reply.
    const SmtpReply& mailReply() const { return mail_; }
    const std::vector<SmtpReply>& rcptReplies() const { return rcpt_; }
    const SmtpReply& dataReply() const { return data_; }
    const SmtpReply& endReply() const { return end_; }
    // The outcome of recipient k: its RCPT refusal, the MAIL or DATA refusal, or the end reply.
    SmtpReply outcomeOf(std::size_t k) const;

private:
    Envelope envelope_;
    bool chunked_ = false;
    std::size_t chunkSize_ = 0;
    Step step_ = Step::AwaitEnvelopeReplies;
    std::size_t replies_ = 0;
    bool needsReset_ = false;
    SmtpReply mail_, data_, end_;
    std::vector<SmtpReply> rcpt_;
};

}  // namespace listora
