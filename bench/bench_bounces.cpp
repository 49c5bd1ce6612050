// The bounce check on a full mailbox: N bounce messages (the test samples, each for another
// address and with a Message-ID of its own; those about subscribers return the Message-ID their
// letter of one send really carried, signed as a send signs it) in a local Dovecot's INBOX,
// fetched over IMAP and judged, then recorded (the soft bounces kept, every message moved to the
// handled folder).
//
//   bench_bounces [--messages N]   (10000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bounce/bounce_check.h"
#include "core/letter/message_tags.h"
#include "core/send/journal.h"
#include "core/store/post_unit.h"
#include "core/store/site_keys.h"
#include "core/text/strings.h"
#include "core/text/text_file.h"
#include "dovecot_server.h"
#include "temp_dir.h"

namespace {

using namespace listora;
using Clock = std::chrono::steady_clock;

struct Sample {
    const char* file;
    const char* address;     // the bounced address the sample names
    bool subscriber;         // a subscriber's address (else one we never sent to)
    const char* returnedId;  // the returned letter's Message-ID as the sample has it, or ""
};

std::string ReadSample(const std::string& name) {
    std::string bytes;
    if (!ReadFileIfExists(std::string(LISTORA_GOLDEN_DIR) + "/bounces/" + name, bytes)) {
        std::fprintf(stderr, "missing sample %s\n", name.c_str());
        std::exit(1);
    }
    return bytes;
}

// The sample for message i: its address, the returned letter's Message-ID and its own made unique.
std::string Vary(const std::string& sample, const std::string& address, const std::string& mine,
                 const std::string& returnedId, const std::string& letterId, int i) {
    std::string m = ReplaceAll(sample, address, mine);
    if (!returnedId.empty()) m = ReplaceAll(m, returnedId, letterId);
    for (const char* header : {"Message-ID: <", "Message-Id: <"}) {
        const std::size_t at = m.find(header);
        if (at != std::string::npos) {
            m.insert(at + std::string(header).size(), "b" + std::to_string(i) + ".");
            break;
        }
    }
    return m;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    int messages = 10000;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--messages") messages = std::atoi(argv[i + 1]);
    if (messages < 1) return 2;

    const Sample samples[] = {
        {"postfix-hard.eml", "bob@example.org", true, "<6759a1b0.1234abcd.1@example.com>"},
        {"exim-hard.eml", "carol@example.org", true, "<6759a1b0.99aa77cc.2@example.com>"},
        {"webmail-soft.eml", "dave@example.net", true, "<6759a1b0.55.3@example.com>"},
        {"exchange-hard.eml", "erin@corp.example.org", true, "<6759a1b0.77.4@example.com>"},
        {"autoreply.eml", "frank@example.org", true, ""},
        {"never-sent.eml", "stranger@example.net", false, ""},
    };
    std::vector<std::string> bytes;
    for (const Sample& s : samples) bytes.push_back(ReadSample(s.file));

    test::DovecotServer dovecot;
    test::TempDir data;
    const DataFolder folder(data.path());
    const std::string key = ReportKeyOf(folder, "Bench");
    Lines subscribers;
    for (int i = 0; i < messages; ++i) {
        RPostUnit r;
        r.ID = "id" + std::to_string(i);
        r.email = "user" + std::to_string(i) + "@example.org";
        r.status = "old";
        subscribers.push_back(PostUnitToText(r));
    }
    // The send the reports come back about: every subscriber had a letter.
    JournalLetter letter;
    letter.profileId = "Bench";
    letter.message.replyEmail = "owner@example.com";
    std::string tag;
    {
        const std::unique_ptr<SendJournal> journal =
            SendJournal::Create(folder, letter, subscribers, std::chrono::system_clock::now());
        tag = journal->idTag();
        for (std::size_t i = 0; i < subscribers.size(); ++i)
            journal->outcome(i, {Outcome::Sent, 250, "2.0.0", "ok", 0});
    }
    const auto fillStart = Clock::now();
    std::size_t totalBytes = 0;
    for (int i = 0; i < messages; ++i) {
        const std::size_t k = static_cast<std::size_t>(i) % std::size(samples);
        const std::string mine =
            "user" + std::to_string(i) + (samples[k].subscriber ? "@example.org" : "@nowhere.example");
        const std::string letterId =
            "<" + MessageIdLocal(tag, static_cast<std::size_t>(i), mine, key) + "@example.com>";
        const std::string m = Vary(bytes[k], samples[k].address, mine, samples[k].returnedId, letterId, i);
        totalBytes += m.size();
        dovecot.deliver(m);
    }
    std::printf("Filled INBOX with %d messages (%.1f MB) in %.1f s.\n", messages, static_cast<double>(totalBytes) / 1e6,
                Seconds(Clock::now() - fillStart));

    BounceInputs in;
    in.mailbox.protocol = "imap";
    in.mailbox.host = "127.0.0.1";
    in.mailbox.port = dovecot.imapPort();
    in.mailbox.security = "none";
    in.mailbox.login = "bounces";
    in.mailbox.password = "secret";
    in.folder = DataFolder(data.path());
    in.profileId = "Bench";
    in.now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    BounceCheck check(std::move(in));

    const auto readStart = Clock::now();
    check.read();
    const double read = Seconds(Clock::now() - readStart);
    const BounceCounts& c = check.counts();
    std::printf(
        "Fetched and judged %zu messages in %.2f s (%.0f a second): %zu hard, %zu soft, %zu automatic "
        "replies, %zu not tied to a letter of ours, %zu other; %zu to suppress.\n",
        c.messages, read, static_cast<double>(c.messages) / read, c.hard, c.soft, c.autoReplies, c.unattributed,
        c.other, check.toSuppress().size());
    const auto recordStart = Clock::now();
    check.record();
    const double record = Seconds(Clock::now() - recordStart);
    std::printf("Recorded and moved them to the handled folder in %.2f s.\n", record);
    // The anchor: a plain IMAP client fetching the same messages in one session (Python's
    // imaplib, a FETCH per message as the check makes), from the handled folder they are in now.
    const std::string script =
        "import imaplib,sys,time\n"
        "m=imaplib.IMAP4('127.0.0.1'," +
        std::to_string(dovecot.imapPort()) +
        ")\n"
        "m.login('bounces','secret')\n"
        "t=time.monotonic()\n"
        "m.select('\"Handled bounces\"',readonly=True)\n"
        "typ,data=m.uid('SEARCH',None,'ALL')\n"
        "n=0\n"
        "for u in data[0].split():\n"
        "  typ,d=m.uid('FETCH',u,'(BODY.PEEK[])'); n+=1\n"
        "print('%d %.3f'%(n,time.monotonic()-t))\n"
        "m.logout()\n";
    WriteLines(data.file("imaplib_fetch.py"), {script});
    std::FILE* py = ::popen(("/usr/bin/python3 " + data.file("imaplib_fetch.py")).c_str(), "r");
    char line[128] = {};
    int fetched = 0;
    double plain = 0;
    if (py && std::fgets(line, sizeof line, py) && std::sscanf(line, "%d %lf", &fetched, &plain) == 2 && plain > 0)
        std::printf("A plain IMAP client (imaplib) fetched the %d messages in %.2f s: the check took %.2fx its time.\n",
                    fetched, plain, read / plain);
    else
        std::printf("The plain IMAP client could not be run for the comparison.\n");
    if (py) ::pclose(py);
    std::printf("Target: fetch and judge 10,000 within 30 s: %s (%.2f s for %d).\n",
                messages >= 10000 && read <= 30.0 ? "met" : (read <= 30.0 * messages / 10000 ? "on pace" : "missed"),
                read, messages);
    if (dovecot.count("INBOX") != 0 || static_cast<int>(c.messages) != messages) {
        std::fprintf(stderr, "Not every message was read and moved: %zu left in INBOX.\n", dovecot.count("INBOX"));
        return 1;
    }
    return 0;
}
