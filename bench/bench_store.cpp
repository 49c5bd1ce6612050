// Opening and saving a profile of a million subscribers, side by side with cat and cp of the
// same file.
//
//   bench_store [--dir DIR] [--records N] [--peak] [Google Benchmark flags]
//
// DIR (default /tmp/listora-bench) gets a profile "Bench" with N subscribers (default 1,000,000)
// unless it already has one. --peak opens and saves once and prints the peak memory against the
// file size, in a process of its own so that nothing else counts.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bench_profile.h"
#include "core/store/data_folder.h"
#include "core/store/post_lists.h"
#include "core/store/post_unit.h"
#include "core/text/text_file.h"
#include "core/workspace.h"

namespace {

using namespace listora;

std::string g_dir = "/tmp/listora-bench";
long g_records = 1000000;

std::string SubscribersPath() {
    return bench::BenchSubscribersPath(g_dir);
}
long long FileSize(const std::string& path) {
    return bench::FileSizeOf(path);
}

void Generate() {
    bench::EnsureBenchProfile(g_dir, g_records);
}

void Shell(benchmark::State& state, const std::string& cmd) {
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("command failed");
    }
    state.SetBytesProcessed(state.iterations() * FileSize(SubscribersPath()));
}

void BM_Cat(benchmark::State& state) {
    Shell(state, "cat '" + SubscribersPath() + "' > /dev/null");
}
void BM_Cp(benchmark::State& state) {
    Shell(state, "cp '" + SubscribersPath() + "' '" + g_dir + "/copy.txt'");
    std::remove((g_dir + "/copy.txt").c_str());
}

Workspace Open() {
    return bench::OpenBenchProfile(g_dir);
}

void BM_Open(benchmark::State& state) {
    for (auto _ : state) {
        Workspace ws = Open();
        benchmark::DoNotOptimize(ws.subscribers.data());
    }
    state.SetBytesProcessed(state.iterations() * FileSize(SubscribersPath()));
}

void BM_Save(benchmark::State& state) {
    Workspace ws = Open();
    for (auto _ : state) ws.saveLists();
    state.SetBytesProcessed(state.iterations() * FileSize(SubscribersPath()));
}

// The first save after a check for new subscribers: every record turns from "new" to "old" and
// is rebuilt.
void BM_SaveNewRecords(benchmark::State& state) {
    Workspace ws = Open();
    for (auto _ : state) {
        state.PauseTiming();
        for (std::string& line : ws.subscribers) line.replace(line.size() - 3, 3, "new");
        state.ResumeTiming();
        ws.saveLists();
    }
    state.SetBytesProcessed(state.iterations() * FileSize(SubscribersPath()));
}

void BM_OpenAndSave(benchmark::State& state) {
    for (auto _ : state) {
        Workspace ws = Open();
        ws.saveLists();
    }
    state.SetBytesProcessed(state.iterations() * FileSize(SubscribersPath()));
}

void BM_ParseEveryLine(benchmark::State& state) {
    Workspace ws = Open();
    for (auto _ : state) {
        std::size_t total = 0;
        for (const std::string& line : ws.subscribers) total += TextToPostUnit(line).email.size();
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(ws.subscribers.size()));
}

BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Cp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SaveNewRecords)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenAndSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ParseEveryLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int Peak() {
    {
        Workspace ws = Open();
        ws.saveLists();
    }
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    const double peak = static_cast<double>(ru.ru_maxrss) * 1024.0;
    const double size = static_cast<double>(FileSize(SubscribersPath()));
    std::printf("file %.1f MB, peak memory of open + save %.1f MB, %.2fx the file\n", size / 1e6, peak / 1e6,
                peak / size);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string records = std::to_string(g_records);
    bool peak = false;
    std::vector<char*> rest =
        bench::TakeOptions(argc, argv, {{"--dir", &g_dir}, {"--records", &records}}, {{"--peak", &peak}});
    g_records = std::atol(records.c_str());
    Generate();
    if (peak) return Peak();
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
