// What a check brings, merged at scale, and a check over HTTP.
//
//   bench_server [--dir DIR] [Google Benchmark flags]
//
// Merging 10,000 received records (one in ten an existing subscriber) into the 1,000,000
// subscribers of the profile "Bench", beside opening it; merging 10,000 addresses into an
// unsubscriber list of 100,000, beside loading that list; a check of 10,000 records from the fake
// script on 127.0.0.1 (2,000 requests), counting the connections it opened.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_profile.h"
#include "fake_script.h"
#include "server/merge.h"
#include "server/receive_job.h"
#include "workspace.h"

namespace {

using namespace listora;

std::string g_dir = "/tmp/listora-bench";

Workspace Open() { return bench::OpenBenchProfile(g_dir); }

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

std::string UnsubscribersPath() { return g_dir + "/unsub-100k.txt"; }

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

BENCHMARK(BM_OpenProfile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_MergeSubscriptions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_LoadUnsubscribers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_MergeUnsubscriptions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_CheckOf10000Records)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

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
