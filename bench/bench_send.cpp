// Sending speed against Postfix's smtp-sink on 127.0.0.1, side by side with Postfix's
// smtp-source sending as many messages of the same size, in four modes: a new connection per
// message, four parallel new connections, one kept connection, four parallel kept connections.
// The two tools alternate and the medians are compared.
//
// With --delay-ms D the modes run again through a proxy that delays each direction by D
// ms (a round trip of 2 D, as to a mail server farther away), with --delay-messages M messages;
// "peak" is the most connections the program had open at once, out of the server's limit.
//
// Then a private Postfix (discarding what it takes) on loopback and through the proxy, with and
// without CHUNKING, and a pool of two smtp-sinks through the proxy beside one of them.
//
//   bench_send [--messages N] [--rounds R] [--delay-ms D] [--delay-messages M] [--postfix-only]
//              [--journal-only] [--html-only]
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_profile.h"
#include "child_process.h"
#include "core/send/send_job.h"
#include "core/send/send_session.h"
#include "core/store/field_structure.h"
#include "core/store/post_unit.h"
#include "core/text/text_file.h"
#include "delay_proxy.h"
#include "postfix_server.h"

extern char** environ;

namespace {

using namespace listora;

pid_t Spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

double CpuSeconds(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct Run {
    double seconds = 0, cpu = 0;
    int peak = 0;  // the most connections open at once (ours only)
};

Run SmtpSource(int port, int messages, int sessions, bool keep, std::size_t size = 5000) {
    std::vector<std::string> args{"/usr/sbin/smtp-source",  "-s", std::to_string(sessions), "-m",
                                  std::to_string(messages), "-l", std::to_string(size),     "-f",
                                  "owner@example.com",      "-t", "reader@example.org"};
    if (keep) args.push_back("-d");
    args.push_back("127.0.0.1:" + std::to_string(port));
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = Spawn(args);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpu = CpuSeconds(usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "smtp-source failed\n");
    return r;
}

// 20,000 subscribers and a body of about 5 KB with 14 tags.
SendRequest Request(int port, int messages, int connections, bool keep, bool chunking = true) {
    SendRequest req;
    req.list = SendList::Subscribers;
    for (int i = 0; i < messages; ++i) {
        RPostUnit p;
        p.ID = std::to_string(i);
        p.email = "reader" + std::to_string(i) + "@example.org";
        p.name = "Reader " + std::to_string(i);
        p.company = "Company " + std::to_string(i % 97);
        p.psw = "pw" + std::to_string(i);
        for (int k = 0; k < 10; ++k) p.field(7 + static_cast<std::size_t>(k)) = "v" + std::to_string(k);
        req.recipients.push_back(PostUnitToText(p));
    }
    std::string body = "Dear <!=userName>,\r\n";
    for (const char* tag : {"userEmail", "userCompany", "userPassword", "userSect0", "userSect1", "userSect2",
                            "userSect3", "userSect4", "userSect5", "userSect6", "userSect7", "userSect8", "userSect9"})
        body += std::string("Field <!=") + tag + ">\r\n";
    while (body.size() < 5000) body += "This is the news of the month, line after line of it.\r\n";
    req.message.mode = "text";
    req.message.textBody = body;
    req.message.replyEmail = "owner@example.com";
    req.message.replyName = "List Owner";
    req.message.subject = "Monthly news";
    req.structure = DefaultFieldStructure();
    for (std::string& l : req.structure) l += "x";  // every field used
    ClearSMTPHost(req.server);
    req.server.host = "127.0.0.1";
    req.server.port = port;
    req.server.keepConnection = keep;
    req.server.connections = connections;
    req.server.chunking = chunking;
    return req;
}

// The same send as an HTML letter of about 20 KB with a picture of 10 KB beside it (a PNG, padded
// past its end to that size): each message is multipart/alternative (the text made from the page)
// with the picture inside.
SendRequest HtmlRequest(int port, int messages) {
    SendRequest req = Request(port, messages, 1, true);
    const std::string dir = "/tmp/listora-bench-html";
    EnsureFolder(dir);
    std::string picture;
    ReadFileIfExists(LISTORA_BENCH_PICTURE, picture);
    if (picture.size() < 10 * 1024) picture.resize(10 * 1024, '\0');
    auto write = [](const std::string& path, const std::string& bytes) {
        AtomicFile file(path, FileAccess::Export);
        file.write(bytes);
        file.commit();
    };
    write(dir + "/picture.png", picture);
    std::string page = "<html><body><img src=\"picture.png\" alt=\"The news\"><h1>Dear <!=userName></h1>\n";
    int n = 0;
    while (page.size() < 20 * 1024) {
        ++n;
        page += "<p>This is the news of the month for <!=userCompany>, paragraph " + std::to_string(n) +
                ", with <a href=\"https://example.com/news/" + std::to_string(n) + "\">a link</a> in it.</p>\n";
    }
    page += "<p><a href=\"<!=unsubscribeUrl>\">Unsubscribe</a></p></body></html>\n";
    write(dir + "/letter.html", page);
    req.message.mode = "html";
    req.message.htmlPath = dir + "/letter.html";
    return req;
}

// With `journal`, every attempt and outcome goes to a send journal, as listora-cli and the
// desktop program write it.
Run Listora(SendRequest req, bool journal = false) {
    std::unique_ptr<SendJournal> j;
    if (journal) {
        EnsureFolder("/tmp/listora-bench-journal");
        j = SendJournal::Create(DataFolder("/tmp/listora-bench-journal"), LetterOf(req), req.recipients,
                                std::chrono::system_clock::now());
        AttachJournal(req, *j);
    }
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    const SendOutcome out = RunSend(req);
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::getrusage(RUSAGE_SELF, &after);
    r.cpu = CpuSeconds(after) - CpuSeconds(before);
    r.peak = out.peakConnections;
    if (out.counts.failed() > 0) std::fprintf(stderr, "listora: %zu messages failed\n", out.counts.failed());
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it is measured
    int messages = 20000, rounds = 3, delayMs = 0, delayMessages = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--postfix-only" || a == "--journal-only" || a == "--html-only") {
            --i;  // a flag alone
            continue;
        }
        if (a == "--messages") messages = std::atoi(argv[i + 1]);
        if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
        if (a == "--delay-ms") delayMs = std::atoi(argv[i + 1]);
        if (a == "--delay-messages") delayMessages = std::max(1, std::atoi(argv[i + 1]));
    }
    // --postfix-only: the private Postfix and the pool, without the smtp-sink modes before them.
    // --journal-only: what the journal costs, alone.
    // --html-only: the HTML letters alone.
    bool postfixOnly = false, journalOnly = false, htmlOnly = false;
    for (int i = 1; i < argc; ++i) {
        postfixOnly = postfixOnly || std::string(argv[i]) == "--postfix-only";
        journalOnly = journalOnly || std::string(argv[i]) == "--journal-only";
        htmlOnly = htmlOnly || std::string(argv[i]) == "--html-only";
    }
    if (journalOnly) postfixOnly = true, delayMs = 0;
    const int port = test::FreeLoopbackPort();
    std::vector<std::string> sinkArgs{"/usr/sbin/smtp-sink"};
    if (::geteuid() == 0) sinkArgs.insert(sinkArgs.end(), {"-u", "nobody"});  // it refuses root
    sinkArgs.insert(sinkArgs.end(), {"127.0.0.1:" + std::to_string(port), "1024"});
    const pid_t sink = Spawn(sinkArgs);
    if (sink <= 0) {
        std::fprintf(stderr, "cannot start /usr/sbin/smtp-sink (package postfix)\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    struct Mode {
        const char* name;
        int connections;
        bool keep;
    } modes[] = {{"new connection per message", 1, false},
                 {"4 parallel new connections", 4, false},
                 {"one kept connection", 1, true},
                 {"4 parallel kept connections", 4, true}};
    if (!postfixOnly) {
        std::printf("%d messages of about 5 KB, %d rounds, medians\n", messages, rounds);
        std::printf("%-30s %14s %14s %8s %16s %16s\n", "mode", "smtp-source/s", "listora/s", "ratio", "source cpu/msg",
                    "listora cpu/msg");
    }
    for (const Mode& m : modes) {
        if (postfixOnly || htmlOnly) break;
        const SendRequest req = Request(port, messages, m.connections, m.keep);
        std::vector<double> srcRate, ourRate, srcCpu, ourCpu;
        for (int r = 0; r < rounds; ++r) {
            const Run s = SmtpSource(port, messages, m.connections, m.keep);
            const Run l = Listora(req);
            srcRate.push_back(messages / s.seconds);
            ourRate.push_back(messages / l.seconds);
            srcCpu.push_back(s.cpu / messages * 1e6);
            ourCpu.push_back(l.cpu / messages * 1e6);
        }
        std::printf("%-30s %14.0f %14.0f %8.2f %13.0f us %13.0f us\n", m.name, bench::Median(srcRate),
                    bench::Median(ourRate), bench::Median(ourRate) / bench::Median(srcRate), bench::Median(srcCpu),
                    bench::Median(ourCpu));
    }
    // Over a longer round trip: the same modes through the delay proxy.
    if (delayMs > 0 && !postfixOnly && !htmlOnly) {
        std::printf("\nthrough a proxy delaying each direction by %d ms (round trip %d ms), %d messages, medians\n",
                    delayMs, 2 * delayMs, delayMessages);
        std::printf("%-30s %14s %14s %8s %6s\n", "mode", "smtp-source/s", "listora/s", "ratio", "peak");
        for (const Mode& m : modes) {
            std::vector<double> srcRate, ourRate;
            int peak = 0;
            for (int r = 0; r < rounds; ++r) {
                // A proxy a run, so that each starts without the connections of the last.
                bench::DelayProxy sourceProxy(port, std::chrono::milliseconds(delayMs));
                srcRate.push_back(delayMessages /
                                  SmtpSource(sourceProxy.port(), delayMessages, m.connections, m.keep).seconds);
                bench::DelayProxy ourProxy(port, std::chrono::milliseconds(delayMs));
                const Run l = Listora(Request(ourProxy.port(), delayMessages, m.connections, m.keep));
                ourRate.push_back(delayMessages / l.seconds);
                peak = std::max(peak, l.peak);
            }
            std::printf("%-30s %14.1f %14.1f %8.2f %3d/%d\n", m.name, bench::Median(srcRate), bench::Median(ourRate),
                        bench::Median(ourRate) / bench::Median(srcRate), peak, m.connections);
        }
    }
    // HTML letters with a picture, as newsletters go: against smtp-source sending as many letters
    // of the same size on one kept connection.
    if (!postfixOnly) {
        const int html = std::min(messages, 5000);
        const SendRequest req = HtmlRequest(port, html);
        RPostUnit first = TextToPostUnit(req.recipients.front());
        const std::size_t size = SampleLetterBytes(req, first.email, first).size();
        std::vector<double> srcRate, ourRate, srcCpu, ourCpu;
        for (int r = 0; r < rounds; ++r) {
            const Run src = SmtpSource(port, html, 1, true, size);
            const Run l = Listora(req);
            srcRate.push_back(html / src.seconds);
            ourRate.push_back(html / l.seconds);
            srcCpu.push_back(src.cpu / html * 1e6);
            ourCpu.push_back(l.cpu / html * 1e6);
        }
        std::printf("\n%d HTML letters of %zu bytes (20 KB page, 10 KB picture inside), one kept connection, medians\n",
                    html, size);
        std::printf("%-30s %14s %14s %8s %16s %16s\n", "mode", "smtp-source/s", "listora/s", "ratio", "source cpu/msg",
                    "listora cpu/msg");
        std::printf("%-30s %14.0f %14.0f %8.2f %13.0f us %13.0f us\n", "html with a picture", bench::Median(srcRate),
                    bench::Median(ourRate), bench::Median(ourRate) / bench::Median(srcRate), bench::Median(srcCpu),
                    bench::Median(ourCpu));
        std::printf("%-30s %14s %14s %8s %16s %13.2fx\n", "", "", "", "", "cpu ratio",
                    bench::Median(ourCpu) / bench::Median(srcCpu));
        if (htmlOnly) {
            ::kill(sink, SIGTERM);
            ::waitpid(sink, nullptr, 0);
            return 0;
        }
    }
    // Against a real Postfix (a private instance that discards what it takes): one kept
    // connection with and without CHUNKING beside smtp-source on loopback, then through the
    // proxy at the same round trip.
    if (journalOnly) {
        // the journal's cost alone, below
    } else if (const std::string why = test::PostfixServer::unavailable(); !why.empty()) {
        std::printf("\nno private Postfix: %s\n", why.c_str());
    } else {
        test::PostfixServer postfix;
        const int n = std::min(messages, 5000);
        std::printf("\n%d messages of about 5 KB to a private Postfix on loopback, medians\n", n);
        std::printf("%-34s %14s %14s %8s\n", "mode", "smtp-source/s", "listora/s", "ratio");
        // The last line shows what Postfix itself takes on this machine, from either client.
        const struct {
            const char* name;
            int connections;
            bool chunking;
        } loopbackModes[] = {{"one kept connection, CHUNKING", 1, true},
                             {"one kept connection, DATA", 1, false},
                             {"4 kept connections, CHUNKING", 4, true}};
        for (const auto& lm : loopbackModes) {
            std::vector<double> srcRate, ourRate;
            for (int r = 0; r < rounds; ++r) {
                srcRate.push_back(n / SmtpSource(postfix.port(), n, lm.connections, true).seconds);
                ourRate.push_back(n / Listora(Request(postfix.port(), n, lm.connections, true, lm.chunking)).seconds);
            }
            std::printf("%-34s %14.0f %14.0f %8.2f\n", lm.name, bench::Median(srcRate), bench::Median(ourRate),
                        bench::Median(ourRate) / bench::Median(srcRate));
        }
        if (delayMs > 0) {
            const int m = std::max(delayMessages, 1000);
            std::printf("\nthe same Postfix through the proxy (round trip %d ms), %d messages, medians\n", 2 * delayMs,
                        m);
            std::printf("%-34s %14s %14s %6s\n", "mode", "smtp-source/s", "listora/s", "peak");
            struct PostfixMode {
                const char* name;
                int connections;
                bool chunking;
            } postfixModes[] = {{"one kept connection, DATA", 1, false},
                                {"one kept connection, CHUNKING", 1, true},
                                {"4 kept connections, CHUNKING", 4, true}};
            for (const PostfixMode& pm : postfixModes) {
                std::vector<double> srcRate, ourRate;
                int peak = 0;
                for (int r = 0; r < rounds; ++r) {
                    const int count = pm.chunking ? m : std::min(m, 200);  // DATA is slow here
                    // smtp-source waits for every reply: a few letters show its pace.
                    const int sourceCount = std::min(count, 50 * pm.connections);
                    bench::DelayProxy sourceProxy(postfix.port(), std::chrono::milliseconds(delayMs));
                    srcRate.push_back(sourceCount /
                                      SmtpSource(sourceProxy.port(), sourceCount, pm.connections, true).seconds);
                    bench::DelayProxy ourProxy(postfix.port(), std::chrono::milliseconds(delayMs));
                    const Run l = Listora(Request(ourProxy.port(), count, pm.connections, true, pm.chunking));
                    ourRate.push_back(count / l.seconds);
                    peak = std::max(peak, l.peak);
                }
                std::printf("%-34s %14.1f %14.1f %3d/%d\n", pm.name, bench::Median(srcRate), bench::Median(ourRate),
                            peak, pm.connections);
            }
        }
    }
    // A pool of two servers behind the proxy against one of them alone: two smtp-sinks, each
    // with one kept connection.
    if (delayMs > 0) {
        const int port2 = test::FreeLoopbackPort();
        std::vector<std::string> args{"/usr/sbin/smtp-sink"};
        if (::geteuid() == 0) args.insert(args.end(), {"-u", "nobody"});
        args.insert(args.end(), {"127.0.0.1:" + std::to_string(port2), "1024"});
        const pid_t sink2 = Spawn(args);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const int m = std::max(delayMessages, 500);
        std::vector<double> one, two;
        for (int r = 0; r < rounds; ++r) {
            bench::DelayProxy p1(port, std::chrono::milliseconds(delayMs));
            one.push_back(m / Listora(Request(p1.port(), m, 1, true)).seconds);
            bench::DelayProxy q1(port, std::chrono::milliseconds(delayMs)),
                q2(port2, std::chrono::milliseconds(delayMs));
            SendRequest pooled = Request(q1.port(), m, 1, true);
            pooled.server.useInSends = true;
            pooled.server.name = "A";
            RSMTPHost second = pooled.server;
            second.name = "B";
            second.port = q2.port();
            pooled.pool = {pooled.server, second};
            two.push_back(m / Listora(pooled).seconds);
        }
        std::printf(
            "\na pool of two smtp-sinks through the proxy (round trip %d ms), one kept connection each (DATA:"
            " smtp-sink offers no CHUNKING), %d messages, medians\n",
            2 * delayMs, m);
        std::printf("%-34s %14s %14s %8s\n", "mode", "one server/s", "pool of two/s", "ratio");
        std::printf("%-34s %14.1f %14.1f %8.2f\n", "pool of two relays", bench::Median(one), bench::Median(two),
                    bench::Median(two) / bench::Median(one));
        ::kill(sink2, SIGTERM);
        ::waitpid(sink2, nullptr, 0);
    }
    // What the journal costs: the same sends with and without it, alternating.
    if (!postfixOnly || journalOnly) {
        std::printf("\n%-30s %14s %14s %8s\n", "mode", "no journal/s", "journal/s", "ratio");
        for (const Mode& m : modes) {
            if (!m.keep) continue;
            const SendRequest req = Request(port, messages, m.connections, m.keep);
            std::vector<double> plain, journaled;
            for (int r = 0; r < rounds; ++r) {
                plain.push_back(messages / Listora(req).seconds);
                journaled.push_back(messages / Listora(req, true).seconds);
            }
            std::printf("%-30s %14.0f %14.0f %8.3f\n", m.name, bench::Median(plain), bench::Median(journaled),
                        bench::Median(journaled) / bench::Median(plain));
        }
    }
    ::kill(sink, SIGTERM);
    ::waitpid(sink, nullptr, 0);
    return 0;
}
