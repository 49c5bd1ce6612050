// The cause of a bounce, judged on reports in the forms many mail systems write: the address is
// dead, the mailbox is full, the letter failed for now, the receiving side refused it because of
// the sender, or the recipient complained.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/bounce/cause.h"
#include "core/bounce/report.h"
#include "core/letter/message_tags.h"

namespace listora {
namespace {

using C = BounceCause;
using P = SenderProblem;

// Header block of the letter that bounced; each builder appends it with the recipient filled in,
// and its Message-Id is the single value every case must read back as returnedMessageId, so
// changing it means changing that expectation too.
const std::string kReturned =
    "Return-Path: <owner@example.com>\r\nFrom: Owner <owner@example.com>\r\nTo: {to}\r\n"
    "Subject: News\r\nMessage-Id: <ls.0123456789abcdef.7.6759a1b0@example.com>\r\n";

std::string Fill(std::string s, const std::string& to) {
    // Each pass inserts `to` where the placeholder stood, so the loop ends once no "{to}" is left
    // in the string.
    for (std::size_t at = s.find("{to}"); at != std::string::npos; at = s.find("{to}")) s.replace(at, 4, to);
    return s;
}

// A multipart/report with a delivery-status part, as most MTAs write one.
std::string Dsn(const std::string& from, const std::string& subject, const std::string& human, const std::string& mta,
                const std::string& to, const std::string& status, const std::string& diagnostic,
                const std::string& action = "failed") {
    // The report's own Message-Id hashes recipient, status, diagnostic and reporting host, so
    // cases that differ in any of them get different ids; the body has three parts under boundary
    // B: human text, the delivery-status fields, and the returned headers.
    std::string m = "From: " + from + "\r\nTo: owner@example.com\r\nSubject: " + subject + "\r\nMessage-Id: <r" +
                    std::to_string(std::hash<std::string>{}(to + status + diagnostic + mta)) + "@" + mta +
                    ">\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/report; report-type=delivery-status; boundary=\"B\"\r\n\r\n"
                    "--B\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
                    human + "\r\n\r\n--B\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; " + mta +
                    "\r\n\r\nFinal-Recipient: rfc822; " + to + "\r\nAction: " + action + "\r\n";
    // An empty status leaves out the Status field altogether instead of writing an empty one.
    if (!status.empty()) m += "Status: " + status + "\r\n";
    // An empty diagnostic likewise drops Diagnostic-Code; the "expanded" note in the no-bounce
    // test is built this way, and the trace in the main test then starts at the message's first
    // character.
    if (!diagnostic.empty()) m += "Diagnostic-Code: smtp; " + diagnostic + "\r\n";
    // The last part holds the returned headers, so the reader can find the returned Message-Id and
    // the recipient even where the status part says little.
    m += "\r\n--B\r\nContent-Type: text/rfc822-headers\r\n\r\n" + Fill(kReturned, to) + "\r\n--B--\r\n";
    return m;
}

// A bounce in plain words, with the returned message after the words.
std::string Plain(const std::string& from, const std::string& subject, const std::string& words,
                  const std::string& to) {
    // No MIME structure at all: the reader must find the cause in free words and the returned
    // headers after the separator line; a one-line body "Hello" follows them.
    return "From: " + from + "\r\nTo: owner@example.com\r\nSubject: " + subject + "\r\nMessage-Id: <p" +
           std::to_string(std::hash<std::string>{}(words + to)) + "@mx.example.net>\r\n\r\n" + words +
           "\r\n\r\n------ This is a copy of the message, including all the headers. ------\r\n" + Fill(kReturned, to) +
           "\r\nHello\r\n";
}

// An ARF feedback report (RFC 5965).
std::string Arf(const std::string& from, const std::string& type, const std::string& rcpt,
                const std::string& returnedTo) {
    // The feedback-report part carries Feedback-Type; the third part returns the original headers
    // addressed to `returnedTo`, which may differ from the complained-about recipient.
    std::string m = "From: " + from +
                    "\r\nTo: fbl@example.com\r\nSubject: Complaint about message\r\n"
                    "Message-Id: <f" +
                    std::to_string(std::hash<std::string>{}(from + type + rcpt + returnedTo)) +
                    "@fbl.example.net>\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/report; report-type=feedback-report; boundary=\"F\"\r\n\r\n"
                    "--F\r\nContent-Type: text/plain\r\n\r\nThis is an email abuse report.\r\n\r\n"
                    "--F\r\nContent-Type: message/feedback-report\r\n\r\nFeedback-Type: " +
                    type + "\r\nUser-Agent: FBL/1.0\r\nVersion: 1\r\n";
    // With an empty `rcpt` the report names no recipient, so the address can only come from the
    // returned headers' To line; the main test expects `d` in that case.
    if (!rcpt.empty()) m += "Original-Rcpt-To: " + rcpt + "\r\n";
    // Only the auth-failure type gets these fields, and that case is expected to read as a sender
    // authentication problem, not as a complaint.
    if (type == "auth-failure") m += "Auth-Failure: dkim\r\nAuthentication-Results: fbl.example.net; dkim=fail\r\n";
    // `returnedTo` fills the To of the returned headers; one opt-out case passes "redacted" there,
    // and the main test skips its address check.
    m += "\r\n--F\r\nContent-Type: text/rfc822-headers\r\n\r\n" + Fill(kReturned, returnedTo) + "\r\n--F--\r\n";
    return m;
}

// `action` defaults to "failed"; other callers pass "delayed", "delivered", "relayed" or
// "expanded" to test how the Action field changes the kind and cause.
std::string Postfix(const std::string& to, const std::string& status, const std::string& diag,
                    const std::string& action = "failed") {
    // Human text and subject follow one common bounce wording, and the reporting host is fixed, so
    // only recipient, status, diagnostic and action vary between cases.
    return Dsn("MAILER-DAEMON@mail.example.com (Mail Delivery System)", "Undelivered Mail Returned to Sender",
               "This is the mail system at host mail.example.com.\r\n\r\nI'm sorry to have to inform you that your "
               "message could not\r\nbe delivered to one or more recipients.",
               "mail.example.com", to, status, diag, action);
}
// Same delivery-status layout as the other builders, with a different sender, subject and opening
// text, so the cause must come from the status fields rather than the wording around them.
std::string Sendmail(const std::string& to, const std::string& status, const std::string& diag) {
    return Dsn("Mail Delivery Subsystem <MAILER-DAEMON@relay.example.com>", "Returned mail: see transcript for details",
               "The original message was received at Sun, 13 Dec 2026\r\n   ----- The following addresses had "
               "permanent fatal errors -----",
               "relay.example.com", to, status, diag);
}
std::string Courier(const std::string& to, const std::string& status, const std::string& diag) {
    // The subject repeats the diagnostic itself, so the same words reach the reader twice.
    return Dsn("Courier mail server at mx.courier.example <@>", "DELIVERY FAILURE: " + diag,
               "This is a delivery status notification from mx.courier.example, running the Courier mail server.",
               "mx.courier.example", to, status, diag);
}
std::string OpenSmtpd(const std::string& to, const std::string& status, const std::string& diag) {
    return Dsn("Mailer Daemon <MAILER-DAEMON@smtpd.example>", "Delivery status notification: error",
               "Hi!\r\n\r\nThis is the MAILER-DAEMON, please DO NOT REPLY to this email.\r\n\r\nAn error has "
               "occurred while attempting to deliver a message for the following list of recipients:",
               "smtpd.example", to, status, diag);
}
std::string Exchange(const std::string& to, const std::string& status, const std::string& diag) {
    // The recipient also appears in the human text, not only in Final-Recipient.
    return Dsn("Microsoft Outlook <MicrosoftExchange329e71ec88ae4615bbc36ab6ce41109e@corp.example.org>",
               "Undeliverable: News", "Delivery has failed to these recipients or groups:\r\n\r\n" + to,
               "EXCH01.corp.example.org", to, status, diag);
}
std::string Office365(const std::string& to, const std::string& status, const std::string& diag) {
    // The reporting host name is long and dotted, and the recipient appears in the human text.
    return Dsn("postmaster@outlook.com", "Undeliverable: News", "Your message to " + to + " couldn't be delivered.",
               "AM0PR01MB.eurprd01.prod.outlook.com", to, status, diag);
}
std::string Gmail(const std::string& to, const std::string& status, const std::string& diag) {
    // A short human text: the cause rests almost wholly on Status and Diagnostic-Code.
    return Dsn("Mail Delivery Subsystem <mailer-daemon@googlemail.com>", "Delivery Status Notification (Failure)",
               "** Message not delivered **", "mx.google.com", to, status, diag);
}
std::string OutlookCom(const std::string& to, const std::string& status, const std::string& diag) {
    return Dsn("postmaster@hotmail.com", "Undeliverable: News", "Delivery has failed to these recipients.",
               "BAY004-MC1F1.hotmail.com", to, status, diag);
}
std::string Ses(const std::string& to, const std::string& status, const std::string& diag) {
    // The human part ends with the recipient; several of its cases pass a diagnostic that itself
    // starts with "smtp; ", so that prefix appears twice in the field.
    return Dsn("MAILER-DAEMON@amazonses.com", "Delivery Status Notification (Failure)",
               "An error occurred while trying to deliver the mail to the following recipients:\r\n" + to,
               "a48-30.smtp-out.amazonses.com", to, status, diag);
}
std::string Gateway(const std::string& to, const std::string& status, const std::string& diag) {
    // A filtering gateway's report; its cases refuse for content, viruses or reputation rather
    // than for the recipient.
    return Dsn("Mail Security Gateway <postmaster@gw.filter.example>", "Message blocked",
               "Your message was not delivered. The gateway returned the following report.", "gw.filter.example", to,
               status, diag);
}
std::string Domino(const std::string& to, const std::string& status, const std::string& diag) {
    // The subject claims the user is unknown whatever `diag` says, and the human text repeats both
    // address and diagnostic, so relay refusals sent through this builder test that the diagnostic
    // outweighs the subject.
    return Dsn("Postmaster@notes.example.com", "DELIVERY FAILURE: User " + to + " not listed in Domino Directory",
               "Your message\r\n\r\n  Subject: News\r\n\r\nwas not delivered to:\r\n\r\n  " + to +
                   "\r\n\r\nbecause:\r\n\r\n  " + diag,
               "notes.example.com", to, status, diag);
}
std::string Exim(const std::string& to, const std::string& words) {
    // Plain-words report with no Status field: the cause comes from `words`, which follow the
    // recipient, the remote host line and the RCPT TO line.
    return Plain("Mail Delivery System <Mailer-Daemon@mx.exim.example>",
                 "Mail delivery failed: returning message to sender",
                 "This message was created automatically by mail delivery software.\r\n\r\nA message that you sent "
                 "could not be delivered to one or more of its\r\nrecipients. This is a permanent error. The following "
                 "address(es) failed:\r\n\r\n  " +
                     to +
                     "\r\n    host mx.dest.example [192.0.2.7]\r\n    SMTP error "
                     "from remote mail server after RCPT TO:<" +
                     to + ">:\r\n    " + words,
                 to);
}
std::string EximDelay(const std::string& to, const std::string& words) {
    // Plain-words delay warning without any Action field; the subject and the closing line saying
    // attempts continue are what mark it, and the expected cause is Delayed.
    return Plain(
        "Mail Delivery System <Mailer-Daemon@mx.exim.example>", "Warning: message 1kQ3 delayed 24 hours",
        "This message was created automatically by mail delivery software.\r\nA message that you sent has not "
        "yet been delivered to one or more of its\r\nrecipients after more than 24 hours on the queue.\r\n\r\n  " +
            to + "\r\n    " + words + "\r\n\r\nNo action is required on your part. Delivery attempts will continue.",
        to);
}
std::string Qmail(const std::string& to, const std::string& words) {
    // The words sit on the line after "<to>:", with any code only in a trailing "(#x.y.z)" or
    // inside the remote host's reply.
    return Plain(
        "MAILER-DAEMON@qmail.example.org", "failure notice",
        "Hi. This is the qmail-send program at qmail.example.org.\r\nI'm afraid I wasn't able to deliver your "
        "message to the following addresses.\r\nThis is a permanent error; I've given up. Sorry it didn't work "
        "out.\r\n\r\n<" +
            to + ">:\r\n" + words,
        to);
}
std::string Yahoo(const std::string& to, const std::string& words) {
    // Same shape as the previous builder: recipient in angle brackets, then the remote reply on
    // its own line.
    return Plain(
        "MAILER-DAEMON@yahoo.com", "Failure Notice",
        "Sorry, we were unable to deliver your message to the following address.\r\n\r\n<" + to + ">:\r\n" + words, to);
}
std::string OldSendmail(const std::string& to, const std::string& words) {
    // The subject itself says "User unknown"; the words are the remote reply after "<<< " in a
    // session transcript following the RCPT line.
    return Plain("Mail Delivery Subsystem <MAILER-DAEMON@old.example.edu>", "Returned mail: User unknown",
                 "   ----- The following addresses had permanent fatal errors -----\r\n<" + to +
                     ">\r\n\r\n   ----- Transcript of session follows -----\r\n... while talking to "
                     "mx.example.edu.:\r\n>>> RCPT "
                     "To:<" +
                     to + ">\r\n<<< " + words,
                 to);
}
std::string Groupware(const std::string& to, const std::string& words) {
    // The words are indented under the recipient, with no status field and, in some cases, a code
    // wrapped in "#...##".
    return Plain(
        "System Administrator <postmaster@groupware.example>", "Undeliverable: News",
        "Your message did not reach some or all of the intended recipients.\r\n\r\n      Subject:  News\r\n\r\n"
        "The following recipient(s) cannot be reached:\r\n\r\n      " +
            to + "\r\n            " + words,
        to);
}

// One expected reading; `problem` stays None for every cause but Sender and is only compared for
// Sender cases.
struct Case {
    const char* system;
    std::string message;
    C cause;
    P problem = P::None;
};

TEST(BounceCause, EachReportGetsItsCause) {
    // Four recipients at different domains; `a` is the default, `d` is what an address-less
    // complaint must resolve to through the returned headers.
    const std::string a = "ann@example.org", b = "bob@gmail.com", c = "cy@yahoo.com", d = "di@outlook.com";
    // 30,000 letters, repeated three times in one diagnostic, so a plain-words report of about
    // 90,000 characters must still read as a dead address.
    const std::string longWord(30000, 'x');
    // Cases are grouped by expected cause; within a group the builders and languages vary, so a
    // change that passes one system's wording but not another's fails here.
    const Case cases[] = {
        // Dead addresses.
        {"Postfix",
         Postfix(a, "5.1.1",
                 "550 5.1.1 <ann@example.org>: Recipient address rejected: User unknown in virtual mailbox table"),
         C::DeadAddress},
        {"Postfix",
         Postfix(a, "5.1.2", "Host or domain name not found. Name service error for name=example.org type=MX"),
         C::DeadAddress},
        {"Postfix", Postfix(a, "5.1.10", "556 5.1.10 Recipient address has null MX"), C::DeadAddress},
        {"Postfix", Postfix(a, "5.4.4", "Host or domain name not found. Name service error: host not found"),
         C::DeadAddress},
        {"Sendmail", Sendmail(a, "5.1.1", "550 5.1.1 <ann@example.org>... User unknown"), C::DeadAddress},
        {"Sendmail", Sendmail(a, "5.1.6", "551 5.1.6 User has moved; no forwarding address"), C::DeadAddress},
        {"Courier", Courier(a, "5.0.0", "550 User unknown."), C::DeadAddress},
        {"OpenSMTPD", OpenSmtpd(a, "5.0.0", "550 Invalid recipient <ann@example.org>"), C::DeadAddress},
        {"Exchange", Exchange(a, "5.1.1", "550 5.1.1 RESOLVER.ADR.RecipNotFound; not found"), C::DeadAddress},
        {"Exchange Online",
         Office365(d, "5.1.10",
                   "550 5.1.10 RESOLVER.ADR.RecipientNotFound; Recipient not found by SMTP address lookup"),
         C::DeadAddress},
        {"Exchange Online", Office365(d, "5.4.1", "550 5.4.1 Recipient address rejected: Access denied. AS(201806281)"),
         C::DeadAddress},
        {"Gmail",
         Gmail(b, "5.1.1",
               "550-5.1.1 The email account that you tried to reach does not exist. Please try double-checking the "
               "recipient's email address"),
         C::DeadAddress},
        {"Outlook.com",
         OutlookCom(d, "5.5.0",
                    "550 5.5.0 Requested action not taken: mailbox unavailable (S2017062302). User doesn't exist"),
         C::DeadAddress},
        {"cloud sending service", Ses(a, "5.1.1", "smtp; 550 5.1.1 user unknown"), C::DeadAddress},
        {"Domino", Domino(a, "5.0.0", "User ann@example.org not listed in Domino Directory"), C::DeadAddress},
        {"Exim", Exim(a, "550 5.1.1 No such user here"), C::DeadAddress},
        {"Exim", Exim(a, "550 Unrouteable address"), C::DeadAddress},
        {"qmail", Qmail(a, "Sorry, no mailbox here by that name. (#5.1.1)"), C::DeadAddress},
        {"Yahoo",
         Yahoo(c,
               "554 delivery error: dd This user doesn't have a yahoo.com account (cy@yahoo.com) [0] - "
               "mta1.mail.yahoo.com"),
         C::DeadAddress},
        {"legacy Sendmail", OldSendmail(a, "550 <ann@example.org>... User unknown"), C::DeadAddress},
        {"groupware", Groupware(a, "The e-mail account does not exist at the organization this message was sent to."),
         C::DeadAddress},
        {"German server", Postfix(a, "5.0.0", "550 Benutzer unbekannt / Postfach existiert nicht"), C::DeadAddress},
        {"French server", Postfix(a, "5.0.0", "550 Adresse du destinataire inconnue : l'utilisateur n'existe pas"),
         C::DeadAddress},
        {"Spanish server", Postfix(a, "5.0.0", "550 El buzón no existe"), C::DeadAddress},
        {"Italian server", Exim(a, "550 Utente sconosciuto / la casella non esiste"), C::DeadAddress},
        {"Russian server", Postfix(a, "5.0.0", "550 Адрес не существует"), C::DeadAddress},
        // Full, disabled or inactive mailboxes: soft.
        {"Postfix", Postfix(a, "5.2.2", "552 5.2.2 Mailbox full"), C::Mailbox},
        {"Gmail", Gmail(b, "5.2.2", "552-5.2.2 The email account that you tried to reach is over quota"), C::Mailbox},
        {"Exchange", Exchange(a, "5.2.1", "550 5.2.1 Mailbox disabled, not accepting messages"), C::Mailbox},
        {"Yahoo", Yahoo(c, "554 delivery error: dd Requested mail action aborted, mailbox inactive - mta1"),
         C::Mailbox},
        {"qmail", Qmail(a, "The users mailfolder is over the allowed quota (size). (#5.2.2)"), C::Mailbox},
        {"Courier", Courier(a, "5.0.0", "552 Account disabled"), C::Mailbox},
        {"Outlook.com", OutlookCom(d, "5.2.2", "552 5.2.2 This message exceeds the mailbox storage allocation"),
         C::Mailbox},
        {"German server", Exim(a, "552 Postfach voll"), C::Mailbox},
        {"Exim", Exim(a, "452 4.2.2 mailbox full (giving up)"), C::Mailbox},
        // Transient failures, counted when the report failed.
        {"Postfix",
         Postfix(a, "4.4.7",
                 "delivery temporarily suspended: connect to mx.example.org[192.0.2.1]:25: Connection timed out"),
         C::Transient},
        {"Sendmail", Sendmail(a, "4.4.7", "Message could not be delivered for 5 days"), C::Transient},
        {"Postfix", Postfix(a, "5.4.6", "mail for example.org loops back to myself"), C::Transient},
        {"OpenSMTPD", OpenSmtpd(a, "5.3.0", "554 Mail system not accepting messages"), C::Transient},
        {"Exchange", Exchange(a, "4.4.7", "Message expired"), C::Transient},
        {"qmail", Qmail(a, "I'm not going to try again; this message has been in the queue too long."), C::Transient},
        // Delays never count, whatever their code.
        {"Postfix delayed", Postfix(a, "4.4.1", "connect to mx.example.org: Connection refused", "delayed"),
         C::Delayed},
        {"Postfix delayed", Postfix(a, "4.2.2", "452 4.2.2 Mailbox full", "delayed"), C::Delayed},
        {"Postfix delayed", Postfix(a, "4.1.1", "450 4.1.1 Recipient address rejected: unverified address", "delayed"),
         C::Delayed},
        {"Exim delayed", EximDelay(a, "Connection timed out"), C::Delayed},
        {"Gmail delayed",
         Dsn("Mail Delivery Subsystem <mailer-daemon@googlemail.com>", "Delivery Status Notification (Delay)",
             "** Delivery incomplete **", "mx.google.com", a, "4.0.0", "Temporary failure", "delayed"),
         C::Delayed},
        // Refused because of the sender: never counted against the subscriber.
        {"Gmail",
         Gmail(b, "5.7.26",
               "550-5.7.26 Unauthenticated email from example.com is not accepted due to domain's DMARC policy"),
         C::Sender, P::Authentication},
        {"Gmail",
         Gmail(b, "5.7.26",
               "550-5.7.26 This mail has been blocked because the sender is unauthenticated. Gmail requires all "
               "senders to authenticate with either SPF or DKIM"),
         C::Sender, P::Authentication},
        {"Gmail", Gmail(b, "5.7.1", "550-5.7.1 Our system has detected that this message is likely unsolicited mail"),
         C::Sender, P::Content},
        {"Gmail",
         Gmail(
             b, "4.7.28",
             "421-4.7.28 Our system has detected an unusual rate of unsolicited mail originating from your IP address"),
         C::Sender, P::RateLimit},
        {"Gmail", Gmail(b, "5.7.25", "550-5.7.25 The IP address sending this message does not have a PTR record setup"),
         C::Sender, P::ReverseDns},
        {"Gmail",
         Gmail(b, "5.7.23", "550-5.7.23 The message was rejected because of Sender Policy Framework violation"),
         C::Sender, P::Authentication},
        {"Outlook.com",
         OutlookCom(d, "5.7.1",
                    "550 5.7.1 Unfortunately, messages from [192.0.2.9] weren't sent. Please contact your Internet "
                    "service provider since part of their network is on our block list (S3150)"),
         C::Sender, P::Reputation},
        {"Outlook.com",
         OutlookCom(
             d, "5.7.515",
             "550 5.7.515 Access denied, sending domain example.com does not meet the required authentication level"),
         C::Sender, P::Authentication},
        {"Exchange Online", Office365(d, "5.7.606", "550 5.7.606 Access denied, banned sending IP [192.0.2.9]"),
         C::Sender, P::Reputation},
        {"Exchange Online",
         Office365(d, "5.7.708", "550 5.7.708 Service unavailable. Access denied, traffic not accepted from this IP"),
         C::Sender, P::Policy},
        {"Yahoo",
         Yahoo(
             c,
             "553 5.7.1 [BL21] Connections will not be accepted from 192.0.2.9, because the ip is in Spamhaus's list"),
         C::Sender, P::Reputation},
        {"Yahoo",
         Yahoo(c,
               "421 4.7.0 [TSS04] Messages from 192.0.2.9 temporarily deferred due to unexpected volume or user "
               "complaints"),
         C::Sender, P::Policy},
        {"Yahoo", Yahoo(c, "554 5.7.9 Message not accepted for policy reasons"), C::Sender, P::Content},
        {"Postfix",
         Postfix(a, "5.7.1", "554 5.7.1 Service unavailable; Client host [192.0.2.9] blocked using zen.spamhaus.org"),
         C::Sender, P::Reputation},
        {"Postfix", Postfix(a, "5.7.1", "554 5.7.1 <ann@example.org>: Relay access denied"), C::Sender, P::Relay},
        {"Postfix",
         Postfix(a, "4.7.1", "450 4.7.1 Client host rejected: cannot find your reverse hostname, [192.0.2.9]"),
         C::Sender, P::ReverseDns},
        {"Postfix", Postfix(a, "5.1.8", "553 5.1.8 <owner@example.com>: Sender address rejected: Domain not found"),
         C::Sender, P::SenderAddress},
        {"Postfix", Postfix(a, "5.1.7", "553 5.1.7 Bad sender's mailbox address syntax"), C::Sender, P::SenderAddress},
        {"Postfix", Postfix(a, "4.7.0", "450 4.7.0 too many connections from your host, slow down"), C::Sender,
         P::RateLimit},
        {"Postfix", Postfix(a, "4.4.5", "452 4.4.5 Insufficient system storage, too many recipients"), C::Sender,
         P::RateLimit},
        {"Sendmail", Sendmail(a, "5.7.1", "550 5.7.1 Mail from 192.0.2.9 refused by blackhole site bl.spamcop.net"),
         C::Sender, P::Reputation},
        {"Sendmail", Sendmail(a, "5.3.4", "552 5.3.4 Message size exceeds fixed limit"), C::Sender, P::Content},
        {"Sendmail", Sendmail(a, "5.2.3", "552 5.2.3 Message exceeds maximum fixed size"), C::Sender, P::Content},
        {"Exchange", Exchange(a, "5.7.1", "550 5.7.1 RESOLVER.RST.NotAuthorized; not authorized"), C::Sender,
         P::Policy},
        {"cloud sending service", Ses(a, "5.7.1", "554 5.7.1 Message rejected: Email address is not verified"),
         C::Sender, P::Policy},
        {"mail-filtering gateway", Gateway(a, "5.7.1", "554 5.7.1 Message blocked due to spam content in the message"),
         C::Sender, P::Content},
        {"mail-filtering gateway", Gateway(a, "5.7.1", "550 5.7.1 Virus detected: Eicar-Test-Signature"), C::Sender,
         P::Virus},
        {"mail-filtering gateway",
         Gateway(a, "5.0.0", "554 Rejected: IP reputation too low, see https://reputation.example"), C::Sender,
         P::Reputation},
        {"Exim", Exim(a, "550 5.7.1 Message rejected due to DKIM signature verification failure"), C::Sender,
         P::Authentication},
        {"Exim", Exim(a, "421 Too many concurrent SMTP connections; please try again later"), C::Sender, P::RateLimit},
        {"qmail",
         Qmail(a,
               "Connected to 192.0.2.1 but sender was rejected.\r\nRemote host said: 553 sorry, your envelope sender "
               "domain must exist (#5.7.1)"),
         C::Sender, P::SenderAddress},
        {"Domino", Domino(a, "5.0.0", "Relaying denied. Proper authentication required"), C::Sender, P::Relay},
        {"groupware", Groupware(a, "#550 5.7.1 Your message was rejected by policy ##"), C::Sender, P::Policy},
        {"German server", Postfix(a, "5.7.1", "554 5.7.1 Ihre Nachricht wurde als Spam eingestuft und abgelehnt"),
         C::Sender, P::Content},
        // Complaints of each kind; a complaint about authentication is the sender's.
        {"feedback loop", Arf("feedback@fbl.mail.example.net", "abuse", a, a), C::Complaint},
        {"feedback loop", Arf("staff@hotmail.com", "abuse", "", d), C::Complaint},
        {"feedback loop", Arf("fbl@fbl.example.net", "fraud", a, a), C::Complaint},
        {"feedback loop", Arf("fbl@fbl.example.net", "opt-out", a, "redacted"), C::Complaint},
        {"feedback loop", Arf("fbl@fbl.example.net", "auth-failure", a, a), C::Sender, P::Authentication},
        // Other permanent failures that say no more count as soft.
        {"Postfix", Postfix(a, "5.0.0", "554 Transaction failed"), C::Other},
        {"legacy, no code",
         Plain("MAILER-DAEMON@mx.old.example", "Undeliverable mail",
               "Your message could not be delivered to <ann@example.org>.", a),
         C::Other},
        // A stranger's mail with a 30,000-letter word is read like any other.
        {"long word",
         Plain("MAILER-DAEMON@mx.example.net", "Undelivered Mail",
               "550 5.1.1 " + longWord + " unknown user " + longWord + "@" + longWord + " <ann@example.org>", a),
         C::DeadAddress},
    };
    // Counts cases per system label, only so the end of the test can require a spread of distinct
    // systems.
    std::map<std::string, int> systems;
    std::map<C, int> perCause;
    for (const Case& k : cases) {
        // The trace names the system and shows up to 160 characters starting at Diagnostic-Code
        // when there is one, else from the start; substr clamps the length when fewer characters
        // remain.
        SCOPED_TRACE(
            std::string(k.system) + ": " +
            k.message.substr(
                k.message.find("Diagnostic-Code") == std::string::npos ? 0 : k.message.find("Diagnostic-Code"), 160));
        // Parses the whole raw message: kind, recipients with cause and problem, feedback type and
        // returned Message-Id.
        const BounceReport r = ReadBounce(k.message);
        // ASSERT returns from the whole test function, so one case with no recipients ends the
        // loop and leaves the remaining cases unchecked.
        ASSERT_FALSE(r.recipients.empty());
        // Only the Complaint cause expects the Complaint kind; the auth-failure feedback report,
        // expected as Sender, must come back as a Bounce.
        EXPECT_EQ(r.kind, k.cause == C::Complaint ? BounceKind::Complaint : BounceKind::Bounce);
        // Only the first recipient is checked; every builder names exactly one.
        const BouncedRecipient& got = r.recipients.front();
        // Comparing the cause words rather than the enum values prints readable names on failure,
        // with the diagnostic the reader kept appended.
        EXPECT_EQ(CauseWord(got.cause), CauseWord(k.cause)) << got.diagnostic;
        // The problem is compared as an int, and only when the cause is Sender.
        if (k.cause == C::Sender)
            EXPECT_EQ(static_cast<int>(got.problem), static_cast<int>(k.problem)) << got.diagnostic;
        // The opt-out case is skipped because its returned headers hold "redacted" rather than an
        // address.
        if (k.cause == C::Complaint && r.feedbackType != "opt-out") {
            // With Original-Rcpt-To the address is `a`; without it, as in the complaint built with
            // an empty rcpt and `d` in the returned headers, it must be `d`.
            EXPECT_EQ(got.address, k.message.find("Original-Rcpt-To") != std::string::npos ? a : d);
        }
        // Every report, whether delivery-status, plain words or feedback, must yield the same
        // returned Message-Id, read without its angle brackets.
        EXPECT_EQ(r.returnedMessageId, "ls.0123456789abcdef.7.6759a1b0@example.com");
        ++systems[k.system];
        ++perCause[k.cause];
    }
    // A floor on the table's size, so cases are not dropped without notice.
    EXPECT_GE(std::size(cases), 80u);
    // At least 20 distinct system labels, counted through the map.
    EXPECT_GE(systems.size(), 20u);
}

// Success notices and not-spam feedback are parsed but must not count as bounces of any kind.
TEST(BounceCause, DeliveredNotesAndOtherFeedbackAreNoBounce) {
    EXPECT_EQ(ReadBounce(Postfix("ann@example.org", "2.0.0", "250 2.0.0 Ok: queued", "delivered")).kind,
              BounceKind::NotABounce);
    EXPECT_EQ(ReadBounce(Postfix("ann@example.org", "2.1.5", "250 2.1.5 Ok", "relayed")).kind, BounceKind::NotABounce);
    // Here the diagnostic is empty, so the report carries only a status and the "expanded" action.
    EXPECT_EQ(ReadBounce(Postfix("ann@example.org", "2.0.0", "", "expanded")).kind, BounceKind::NotABounce);
    EXPECT_EQ(ReadBounce(Arf("fbl@fbl.example.net", "not-spam", "ann@example.org", "ann@example.org")).kind,
              BounceKind::NotABounce);
}

// Message-Ids and VERP senders carry tag, place and a keyed signature over the address; a report
// is tied to a subscriber only when the signature checks against the same address and key.
TEST(BounceCause, LettersAreSignedForTheirSendPlaceAndAddress) {
    // The address is given in mixed case to show that signing and checking ignore letter case.
    const std::string tag = "0123456789abcdef", key = "report key", ann = "Ann@Example.org";
    // MessageIdLocal builds only the local part; here it is wrapped in angle brackets with a
    // domain and parsed back, recovering tag and place.
    const MessageTag id = TagOfMessageId("<" + MessageIdLocal(tag, 42, ann, key) + "@example.com>");
    EXPECT_TRUE(id.ok);
    EXPECT_EQ(id.tag, tag);
    EXPECT_EQ(id.place, 42u);
    EXPECT_TRUE(TagSignedFor(id, "ann@example.org", key));  // letter case aside
    // The form is fixed: letters already out carry it, and their reports must still be known.
    EXPECT_EQ(MessageIdLocal(tag, 7, ann, std::string(32, 'k')), "ls.0123456789abcdef.7.e0144a38784f7c9e");
    // A Message-Id without the "ls." form is not recognized at all.
    EXPECT_FALSE(TagOfMessageId("<6759a1b0.1234.1@example.com>").ok);

    // With a key, the sender becomes "owner+ls.<tag>.<place>.<signature>@example.com", as the next
    // two checks require.
    const std::string verp = VerpSender("owner@example.com", tag, 7, ann, key);
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(verp.rfind("owner+ls." + tag + ".7.", 0), 0u) << verp;
    // "@example.com" is 12 characters, so the last 12 must be the original domain.
    EXPECT_EQ(verp.substr(verp.size() - 12), "@example.com");
    // Parsing the sender back and checking it against the mixed-case address and key must succeed.
    EXPECT_TRUE(TagSignedFor(TagOfVerp(verp), ann, key));
    // Another place, another send or another address under the same signature, another key, a
    // letter of before (a time where the signature stands) or none at all: nobody's.
    struct Forged {
        const char* what;
        MessageTag tag;
        std::string address;
        std::string key;
    };
    // Two copies of the VERP sender, each to be changed in one spot while keeping the signature.
    std::string place = verp, send = verp;
    // Changes place 7 to 8; ".7." is found in the tag part, since the tag is hex and the
    // key-derived signature follows it.
    place.replace(place.find(".7."), 3, ".8.");
    // Swaps the 16-character tag for another; find locates it right after "owner+ls.".
    send.replace(send.find(tag), 16, "fedcba9876543210");
    // Each entry keeps some parts of a valid tag and changes one, or brings an old or unsigned
    // form; none may check as signed.
    const Forged forged[] = {
        {"another place", TagOfVerp(place), ann, key},
        {"another send", TagOfVerp(send), ann, key},
        {"another address", TagOfVerp(verp), "bob@example.org", key},
        {"another key", TagOfVerp(verp), ann, "other"},
        {"a letter of before", TagOfMessageId("<ls." + tag + ".7.6759a1b0@example.com>"), ann, key},
        {"no signature", TagOfVerp("owner+ls." + tag + ".7@example.com"), ann, key},
        {"a Message-ID counted through", TagOfMessageId("<ls." + tag + ".8." + id.signature + "@example.com>"), ann,
         key},
    };
    // Every forged entry must fail, with its label printed if one passes.
    for (const Forged& f : forged) EXPECT_FALSE(TagSignedFor(f.tag, f.address, f.key)) << f.what;
    // An empty key leaves the sender address unchanged, with no tag appended.
    EXPECT_EQ(VerpSender("owner@example.com", tag, 7, ann, ""), "owner@example.com");  // no key: as it was
    // Without a key the Message-ID is as letters were before: ours in form, tied to nobody.
    const MessageTag unsigned_ = TagOfMessageId(MessageIdLocal(tag, 3, ann, "") + "@example.com");
    EXPECT_TRUE(unsigned_.ok);
    EXPECT_FALSE(TagSignedFor(unsigned_, ann, key));
}

TEST(BounceCause, CodesAndAdvice) {
    // The code is read even after an "smtp; " prefix and when followed by "-" rather than a space.
    EXPECT_EQ(SmtpCodeIn("smtp; 550-5.1.1 no"), 550);
    // A run of four digits glued to a letter gives 0, and the enhanced code after it is not turned
    // into a basic code.
    EXPECT_EQ(SmtpCodeIn("x5501 4.2.2"), 0);
    // The enhanced code may have a multi-digit last part; "4.7.28" is returned whole.
    EXPECT_EQ(EnhancedCodeIn("421-4.7.28 Our system"), "4.7.28");
    // A dotted run inside a longer number with four parts yields no enhanced code; the second
    // argument is "45" here.
    EXPECT_EQ(EnhancedCodeIn("version 15.5.1.1 of", "45"), "");
    // Advice for an authentication problem under 5.7.26 names DMARC and the sending domain passed
    // in.
    EXPECT_EQ(SenderAdvice(P::Authentication, "5.7.26", "example.com"),
              "the domain's DMARC check failed: check DKIM and SPF of example.com");
    // A linear scan: a megabyte of digits and dots is no trouble.
    const std::string digits(1 << 20, '5');
    // A failed action with an empty status and zero code, given only digits as diagnostic, finds
    // no cause and falls to Other.
    EXPECT_EQ(DecideCause({"", 0, "failed", digits}).cause, C::Other);
    std::string dots;
    // 200,000 repetitions make 400,000 characters of "5.5.5...", which must yield no code and must
    // finish promptly.
    for (int i = 0; i < 200000; ++i) dots += "5.";
    EXPECT_EQ(EnhancedCodeIn(dots), "");
}

}  // namespace
}  // namespace listora
