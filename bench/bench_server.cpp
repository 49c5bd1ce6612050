// What a check brings, merged at scale, and a check over HTTP.
//
//   bench_server [--dir DIR] [Google Benchmark flags]
//
// Merging 10,000 received records (one in ten an existing subscriber) into the 1,000,000
// subscribers of the profile "Bench", beside opening it; merging 10,000 addresses into an
// unsubscriber list of 100,000, beside loading that list; a check of 10,000 records from the fake
// script on 127.0.0.1 (2,000 requests), counting the connections it opened; the same check through
// the real site script under PHP's built-in server, each batch synced into the inbox before it is
// deleted (durable:1) beside the same batches kept in memory only (durable:0); and the lock and
// change check that precedes every change of the open 1,000,000-subscriber profile.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_profile.h"
#include "child_process.h"
#include "core/server/merge.h"
#include "core/server/receive_job.h"
#include "core/store/inbox.h"
#include "core/text/text_file.h"
#include "core/workspace.h"
#include "fake_script.h"
#include "http_post.h"
#include "temp_dir.h"

namespace {

using namespace listora;

std::string g_dir = "/tmp/listora-bench";

Workspace Open() {
    return bench::OpenBenchProfile(g_dir);
}

Lines Received() {
    Lines out;
    for (long i = 0; i < 10000; ++i) {
        RPostUnit r;
        r.ID = "srv" + std::to_string(i);
        r.email = i % 10 == 0 ? bench::BenchEmail(i * 50) : "fresh" + std::to_string(i) + "@example.net";
        r.name = "From Server";
        r.status = "new";
        out.push_back(PostUnitToText(r));
    }
    return out;
}

std::string UnsubscribersPath() {
    return g_dir + "/unsub-100k.txt";
}

void BM_OpenProfile(benchmark::State& state) {
    for (auto _ : state) {
        Workspace ws = Open();
        benchmark::DoNotOptimize(ws.subscribers.data());
    }
}

void BM_MergeSubscriptions(benchmark::State& state) {
    Workspace ws = Open();
    const Lines received = Received();
    Lines pristine;
    for (auto _ : state) {
        state.PauseTiming();
        Lines subscribers = ws.subscribers;
        state.ResumeTiming();
        const SubscriberMerge m = MergeSubscriptions(subscribers, received);
        state.PauseTiming();
        if (m.replaced != 1000 || m.added != 9000) state.SkipWithError("unexpected counts");
        subscribers.clear();
        state.ResumeTiming();
    }
}

void BM_LoadUnsubscribers(benchmark::State& state) {
    for (auto _ : state) {
        Lines list;
        ReadLinesIfExists(UnsubscribersPath(), list);
        benchmark::DoNotOptimize(list.data());
    }
}

void BM_MergeUnsubscriptions(benchmark::State& state) {
    Lines base;
    ReadLinesIfExists(UnsubscribersPath(), base);
    Lines received;
    for (long i = 0; i < 10000; ++i)
        received.push_back(i % 10 == 0 ? "Gone" + std::to_string(i * 9) + "@Example.com"
                                       : "left" + std::to_string(i) + "@example.net");
    for (auto _ : state) {
        state.PauseTiming();
        Lines list = base;
        state.ResumeTiming();
        const std::size_t added = MergeUnsubscriptions(list, received);
        if (added != 9000) state.SkipWithError("unexpected count");
    }
}

void BM_CheckOf10000Records(benchmark::State& state) {
    long connections = 0;
    for (auto _ : state) {
        state.PauseTiming();
        test::FakeScript script("acct", "pw", "Shop");
        for (const std::string& r : Received()) script.addSubscriber(r);
        ScriptClient client({script.url(), "acct", "pw", "Shop"});
        state.ResumeTiming();
        const ReceiveResult r = ReceiveBatches(client, ReceiveKind::Subscribers, 10000);
        if (r.received.size() != 10000 || r.failed) state.SkipWithError("check failed");
        connections = client.connectionsOpened();
    }
    state.counters["connections"] = static_cast<double>(connections);
    state.counters["requests"] = 2000;
}

// The real site script under PHP's server with 4 workers, configured as an owner would (the
// default password hash), with a queue of 10,000 records.
class SiteScript {
public:
    SiteScript() {
        std::filesystem::copy_file(LISTORA_WEB_SCRIPT, site_.file("listora.php"));
        test::ChildProcess hash({"/usr/bin/php", "-r", "echo password_hash('pw', PASSWORD_DEFAULT), \"\\n\";"});
        site_.write("listora.config.php", "<?php\n$config['account'] = 'acct';\n$config['password_hash'] = '" +
                                              hash.readLine(20) +
                                              "';\n$config['profiles'] = ['Shop'];\n"
                                              "$config['data_dir'] = '" +
                                              queue_.path() +
                                              "';\n"
                                              "$config['confirm'] = false;\n"
                                              "$config['posts_per_ip_per_hour'] = 1000000;\n");
        port_ = test::FreeLoopbackPort();
        php_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"/usr/bin/php", "-S", "127.0.0.1:" + std::to_string(port_), "-t", site_.path()},
            std::vector<std::string>{"PHP_CLI_SERVER_WORKERS=4"}, "/dev/null");  // its access log
        if (!test::WaitForPort(port_, 20)) std::abort();
    }
    // A queue of `n` records as the posts leave it: the file and the number waiting.
    void fill(std::size_t n = 10000) {
        std::string text = "<?php exit; ?>\n";  // the script's guard line
        const Lines& records = Received();
        for (std::size_t i = 0; i < n; ++i) text += records[i % records.size()] + "\n";
        queue_.write("shop.in.queue.php", text);
        queue_.write("shop.in.state.php",
                     "<?php exit; ?>\n{\"head\":15,\"count\":" + std::to_string(n) + ",\"handed\":[]}");
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/listora.php"; }
    ScriptAccess access() const { return {url(), "acct", "pw", "Shop"}; }
    // Another script beside it, at its own address.
    std::string put(const std::string& name, const std::string& code) {
        site_.write(name, code);
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }

private:
    test::TempDir site_, queue_;
    int port_ = 0;
    std::unique_ptr<test::ChildProcess> php_;
};

void BM_CheckThroughTheSiteScript(benchmark::State& state) {
    const bool durable = state.range(0) == 1;
    SiteScript script;
    for (auto _ : state) {
        state.PauseTiming();
        script.fill();
        test::TempDir data;
        const DataFolder folder(data.path());
        ScriptClient client(script.access());
        state.ResumeTiming();
        BatchSink sink;
        if (durable) sink = [&](const Lines& items) { AppendToInbox(folder, "Shop", ReceiveKind::Subscribers, items); };
        const CountOutcome count = CountWaiting(client, ReceiveKind::Subscribers);
        const ReceiveResult r = ReceiveBatches(client, ReceiveKind::Subscribers, count.count, {}, nullptr, sink);
        const std::size_t got = durable ? ReadInbox(folder.file(InboxFileName("Shop", ReceiveKind::Subscribers))).size()
                                        : r.received.size();
        if (got != 10000 || r.failed) state.SkipWithError("check failed");
    }
}

// A hostile site: it announces 2^31 - 1 records and answers every read with a new one of 4 MiB.
// The check stops at its budget (256 MiB): the peak resident size of this process during the
// check (VmHWM, reset before it) and what went to disk show that neither grows past it.
void BM_HostileSiteStopsAtTheBudget(benchmark::State& state) {
    SiteScript script;
    const std::string url = script.put(
        "hostile.php",
        "<?php\n$s = $_POST['step'] ?? '';\n"
        "if ($s === 'quantin') { echo '2147483647'; }\n"
        "elseif ($s === 'readin') { echo 'ID=' . bin2hex(random_bytes(8)) . \"\\x03email=\" . bin2hex(random_bytes(6)) "
        ". '@example.org' . \"\\x03name=\" . str_repeat('x', 4 << 20) . \"\\x05\"; }\n"
        "else { echo 'deleted'; }\n");
    ReceiveResult r;
    {
        // Linux: the peak resident size counts from here.
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    for (auto _ : state) {
        test::TempDir data;
        const DataFolder folder(data.path());
        ScriptClient client({url, "acct", "pw", "Shop"});
        const CountOutcome count = CountWaiting(client, ReceiveKind::Subscribers);
        r = ReceiveBatches(client, ReceiveKind::Subscribers, count.count, {}, nullptr,
                           [&](const Lines& items) { AppendToInbox(folder, "Shop", ReceiveKind::Subscribers, items); });
        if (!r.budgetReached) state.SkipWithError("the budget did not stop the check");
        state.counters["written_MiB"] =
            static_cast<double>(bench::FileSizeOf(folder.file(InboxFileName("Shop", ReceiveKind::Subscribers)))) /
            (1 << 20);
    }
    std::ifstream status("/proc/self/status");
    long peakKb = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) peakKb = std::atol(line.c_str() + 6);
    state.counters["records"] = static_cast<double>(r.records);
    state.counters["peak_rss_MiB"] = static_cast<double>(peakKb) / 1024;
}

// 100 form posts, one after another, into a queue that holds `waiting` entries already: a post
// appends, so its cost must not grow with the queue.
void BM_PostIntoTheQueue(benchmark::State& state) {
    SiteScript script;
    const std::map<std::string, std::string> base{
        {"step", "submission"}, {"account", "acct"}, {"profile", "Shop"}, {"userName", "A Visitor"}};
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        script.fill(static_cast<std::size_t>(state.range(0)));
        state.ResumeTiming();
        for (int i = 0; i < 100; ++i) {
            std::map<std::string, std::string> post = base;
            post["userEmail"] = "visitor" + std::to_string(++n) + "@example.org";
            if (test::PostForm(script.url(), post).status != 200) state.SkipWithError("a post failed");
        }
    }
    // Seconds a post (shown with an SI prefix: "3m" is 3 ms).
    state.counters["per_post"] = benchmark::Counter(100.0 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LockAndChangeCheck(benchmark::State& state) {
    Workspace ws = Open();
    for (auto _ : state) benchmark::DoNotOptimize(ws.reloadChangedLists());
}

BENCHMARK(BM_HostileSiteStopsAtTheBudget)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_OpenProfile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_MergeSubscriptions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_LoadUnsubscribers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_MergeUnsubscriptions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_CheckOf10000Records)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CheckThroughTheSiteScript)
    ->ArgName("durable")
    ->Arg(0)
    ->Arg(1)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_PostIntoTheQueue)
    ->ArgName("waiting")
    ->Arg(0)
    ->Arg(20000)
    ->Arg(0)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_LockAndChangeCheck)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest = bench::TakeOptions(argc, argv, {{"--dir", &g_dir}});
    bench::EnsureBenchProfile(g_dir, 1000000);
    if (bench::FileSizeOf(UnsubscribersPath()) <= 0) {
        Lines list;
        for (long i = 0; i < 100000; ++i) list.push_back("gone" + std::to_string(i) + "@example.com");
        WriteLines(UnsubscribersPath(), list);
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
