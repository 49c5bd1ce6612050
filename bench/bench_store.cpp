// Opening and saving a profile of a million subscribers, side by side with cat and cp of the
// same file.
//
//   bench_store [--dir DIR] [--records N] [--peak] [--compare --cli PATH] [Google Benchmark flags]
//
// DIR (default /tmp/listora-bench) gets a profile "Bench" with N subscribers (default 1,000,000)
// unless it already has one. --peak opens and saves once and prints the peak memory against the
// file size, in a process of its own so that nothing else counts. --compare runs a change of the
// list as a user meets it beside its anchor, a durable copy of the same file (dd conv=fsync), in
// turns (each after a sync), and prints the medians and their ratios: the copy put over an older
// copy (as a save replaces a list, freeing the old file's blocks), the change opened, made and
// durably saved in this process, and whole listora-cli processes (add of one new address; a
// search of every record), each with its peak memory against the file's size. Beside them stands
// the least that any save holding the list in memory does: the file read whole into the memory
// of a process (one read, no lines made), then written durably over an older copy, through the
// program's own file layer (bench_store --hold-and-replace SRC DST, run as a process of its own).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <functional>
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
std::string g_cli;
std::string g_self;  // this program, run again for a turn in a process of its own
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

// A whole process: its time and its peak memory (bytes).
struct Process {
    double seconds = 0, peak = 0;
    bool ok = false;
};
Process RunProcess(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::sync();  // each starts with the disk done with what came before
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    Process p;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return p;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    p.peak = static_cast<double>(usage.ru_maxrss) * 1024.0;
    p.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return p;
}

// The floor of a save that holds the list in memory: SRC read into memory as it stands, then
// written over DST as a save writes (a temporary file, synced, renamed over it).
int HoldAndReplace(const std::string& from, const std::string& to) {
    std::string bytes;
    if (!ReadFileIfExists(from, bytes)) return 1;
    AtomicFile file(to, FileAccess::Private);
    file.write(bytes);
    file.commit();
    return 0;
}

int Compare() {
    const std::string copy = g_dir + "/durable-copy.txt";
    const std::string one = g_dir + "/one-address.txt";
    // The older copies are made first, so that making one does not come right before a turn.
    auto olderCopy = [&](int round) { return g_dir + "/older-copy-" + std::to_string(round) + ".txt"; };
    auto heldOver = [&](int round) { return g_dir + "/older-held-" + std::to_string(round) + ".txt"; };
    const double size = static_cast<double>(FileSize(SubscribersPath()));
    std::vector<double> dd, ddOver, held, inProcess, add, search, addPeak, searchPeak;
    std::size_t records = 0;
    constexpr int kRounds = 7;
    // The six take turns, each after a sync, and each round starts with the next of them, so that
    // none always follows the same one. On a virtual machine the copy into new file pages (dd's
    // and the save's alike) now and then runs at a third of its speed: the spread is printed.
    int failed = 0;
    std::vector<std::function<void(int)>> turns = {
        [&](int) {
            // The anchor: the same bytes read and written to a new file, synced.
            const Process d = RunProcess(
                {"/usr/bin/dd", "if=" + SubscribersPath(), "of=" + copy, "bs=1M", "conv=fsync", "status=none"});
            std::remove(copy.c_str());
            if (!d.ok) failed = std::fprintf(stderr, "dd failed\n");
            dd.push_back(d.seconds);
        },
        [&](int round) {
            // The same copy put in place of an older one, as a save replaces the list: the old
            // file's blocks are then freed within the time.
            const std::string older = olderCopy(round);
            const Process d =
                RunProcess({"/bin/sh", "-c",
                            "/usr/bin/dd if='" + SubscribersPath() + "' of='" + copy +
                                "' bs=1M conv=fsync status=none && /bin/mv -f '" + copy + "' '" + older + "'"});
            std::remove(older.c_str());
            std::remove(copy.c_str());
            if (!d.ok) failed = std::fprintf(stderr, "dd and mv failed\n");
            ddOver.push_back(d.seconds);
        },
        [&](int round) {
            const Process h = RunProcess({g_self, "--hold-and-replace", SubscribersPath(), heldOver(round)});
            std::remove(heldOver(round).c_str());
            if (!h.ok) failed = std::fprintf(stderr, "the read and durable write failed\n");
            held.push_back(h.seconds);
        },
        [&](int round) {
            const std::string address =
                "new" + std::to_string(round) + "-" + std::to_string(::getpid()) + "@example.org-in-process";
            ::sync();
            const auto start = std::chrono::steady_clock::now();
            {
                Workspace ws = Open();
                records = ws.subscribers.size();
                ws.imported = {address};
                ws.addImportedToSubscribers({0}, nullptr);  // a durable save of the whole list
            }
            inProcess.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        },
        [&](int round) {
            WriteLines(one, {"new" + std::to_string(round) + "-" + std::to_string(::getpid()) + "@example.org"});
            const Process a = RunProcess({g_cli, "--quiet", "--data-dir", g_dir, "add", "Bench", one});
            if (!a.ok) failed = std::fprintf(stderr, "listora-cli add failed\n");
            add.push_back(a.seconds);
            addPeak.push_back(a.peak);
        },
        [&](int) {
            const Process f = RunProcess({g_cli, "--quiet", "--data-dir", g_dir, "subscribers", "Bench", "--where",
                                          "domain is nowhere.example", "--format", "tsv"});
            if (!f.ok) failed = std::fprintf(stderr, "listora-cli subscribers --where failed\n");
            search.push_back(f.seconds);
            searchPeak.push_back(f.peak);
        },
    };
    for (int round = 0; round < kRounds && failed == 0; ++round)
        for (const std::string& older : {olderCopy(round), heldOver(round)})
            if (!RunProcess({"/usr/bin/dd", "if=" + SubscribersPath(), "of=" + older, "bs=1M", "status=none"}).ok)
                failed = std::fprintf(stderr, "dd failed\n");
    for (int round = 0; round < kRounds && failed == 0; ++round)
        for (std::size_t k = 0; k < turns.size() && failed == 0; ++k) turns[(round + k) % turns.size()](round);
    if (failed != 0) return 1;
    const double anchor = bench::Median(dd);
    std::printf("%zu subscribers, file %.1f MB, medians of %d turns\n", records, size / 1e6, kRounds);
    std::printf("%-44s %9s %9s %14s\n", "", "time", "ratio", "peak memory");
    std::printf("%-44s %7.0f ms %9s\n", "durable copy (dd conv=fsync), the anchor", anchor * 1e3, "1.00");
    std::printf("%-44s %7.0f ms %8.2fx\n", "the same copy put over an older one (mv)", bench::Median(ddOver) * 1e3,
                bench::Median(ddOver) / anchor);
    std::printf("%-44s %7.0f ms %8.2fx\n", "read into memory, written over an older one", bench::Median(held) * 1e3,
                bench::Median(held) / anchor);
    std::printf("%-44s %7.0f ms %8.2fx\n", "open, add one address, durable save", bench::Median(inProcess) * 1e3,
                bench::Median(inProcess) / anchor);
    std::printf("%-44s %7.0f ms %8.2fx %7.0f MB %.2fx\n", "listora-cli add (one address)", bench::Median(add) * 1e3,
                bench::Median(add) / anchor, bench::Median(addPeak) / 1e6, bench::Median(addPeak) / size);
    std::printf("%-44s %7.0f ms %8.2fx %7.0f MB %.2fx\n", "listora-cli subscribers --where (a search)",
                bench::Median(search) * 1e3, bench::Median(search) / anchor, bench::Median(searchPeak) / 1e6,
                bench::Median(searchPeak) / size);
    auto spread = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        std::string out;
        for (const double x : v) {
            out += ' ';
            out += std::to_string(static_cast<long>(x * 1e3 + 0.5));
        }
        return out;
    };
    std::printf("every turn (ms): dd%s; dd and mv%s; read and write over%s; add%s\n", spread(dd).c_str(),
                spread(ddOver).c_str(), spread(held).c_str(), spread(add).c_str());
    std::printf("listora-cli add against the copy put over an older one: %.2fx\n",
                bench::Median(add) / bench::Median(ddOver));
    std::printf("listora-cli add against the file read into memory and written over an older one: %.2fx\n",
                bench::Median(add) / bench::Median(held));
    std::printf("per MB of the file: add %.2f ms, search %.2f ms, durable copy %.2f ms\n",
                bench::Median(add) * 1e3 / (size / 1e6), bench::Median(search) * 1e3 / (size / 1e6),
                anchor * 1e3 / (size / 1e6));
    std::remove(one.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--hold-and-replace") return HoldAndReplace(argv[2], argv[3]);
    g_self = "/proc/self/exe";
    std::string records = std::to_string(g_records);
    bool peak = false, compare = false;
    std::vector<char*> rest =
        bench::TakeOptions(argc, argv, {{"--dir", &g_dir}, {"--records", &records}, {"--cli", &g_cli}},
                           {{"--peak", &peak}, {"--compare", &compare}});
    g_records = std::atol(records.c_str());
    Generate();
    if (peak) return Peak();
    if (compare) {
        if (g_cli.empty()) return std::fprintf(stderr, "--compare needs --cli PATH\n"), 2;
        return Compare();
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
