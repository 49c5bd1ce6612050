// The list tools at scale.
//
//   bench_lists [--dir DIR] [--cli PATH] [Google Benchmark flags]
//
// Duplicate removal of 1,000,000 lines with 30% duplicates as whole processes: listora-cli dedup
// beside awk '!seen[$0]++' and sort -u of the same file. Adding 100,000 imported addresses (10% of
// them already subscribed) to the 1,000,000 subscribers of the profile "Bench", beside opening it.
// Importing a CSV file of 1,000,000 rows and 10 columns from another list service into an empty
// profile, beside adding the same addresses alone as a text list (target: at most 1.5 times as
// long), as whole processes; the ratio is printed at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_profile.h"
#include "core/lists/add_subscribers.h"
#include "core/report.h"
#include "core/segments.h"
#include "core/send/journal.h"
#include "core/store/rows.h"
#include "core/workspace.h"

namespace {

using namespace listora;

std::string g_dir = "/tmp/listora-bench";
std::string g_cli = "listora-cli";

std::string DupsPath() {
    return g_dir + "/dups.txt";
}

// 700,000 distinct addresses and 300,000 repeats of them, shuffled.
void EnsureDupsFile() {
    if (bench::FileSizeOf(DupsPath()) > 0) return;
    Lines lines;
    lines.reserve(1000000);
    for (long i = 0; i < 700000; ++i) lines.push_back("user" + std::to_string(i) + "@mail.example.org");
    std::mt19937 rng(7);
    std::uniform_int_distribution<long> pick(0, 699999);
    for (long i = 0; i < 300000; ++i) lines.push_back(lines[static_cast<std::size_t>(pick(rng))]);
    std::shuffle(lines.begin(), lines.end(), rng);
    WriteLines(DupsPath(), lines);
}

void Shell(benchmark::State& state, const std::string& cmd) {
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError(("failed: " + cmd).c_str());
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
}

void BM_DedupListoraCli(benchmark::State& state) {
    Shell(state, "'" + g_cli + "' dedup '" + DupsPath() + "' '" + g_dir + "/out-listora.txt' >/dev/null");
}
void BM_DedupAwk(benchmark::State& state) {
    Shell(state, "awk '!seen[$0]++' '" + DupsPath() + "' > '" + g_dir + "/out-awk.txt'");
}
void BM_DedupSortU(benchmark::State& state) {
    Shell(state, "sort -u '" + DupsPath() + "' > '" + g_dir + "/out-sort.txt'");
}

// The import's own folder: the profile "Import", empty before each run.
std::string ImportDir() {
    return g_dir + "/import";
}

// 1,000,000 rows of an export: e-mail, first and last name, company, city, country, the opt-in
// and confirmation times and IPs; and the same addresses one a line.
void EnsureImportFiles() {
    const std::string csv = ImportDir() + "/members.csv", txt = ImportDir() + "/members.txt";
    if (bench::FileSizeOf(csv) > 0 && bench::FileSizeOf(txt) > 0) return;
    EnsureFolder(ImportDir());
    WriteLines(ImportDir() + "/profiles.txt", {"Import=login\x03pw\x03http://127.0.0.1/s.php\x03linux\x03import\x03"});
    AtomicFile table(csv, FileAccess::Private), list(txt, FileAccess::Private);
    table.writeLine(
        "Email Address,First Name,Last Name,Company,City,Country,OPTIN_TIME,OPTIN_IP,CONFIRM_TIME,CONFIRM_IP");
    for (long i = 0; i < 1000000; ++i) {
        const std::string n = std::to_string(i), address = "member" + n + "@example.org";
        const std::string day = "2024-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10);
        table.writeLine(address + ",Ann" + n + ",Example,\"Company " + std::to_string(i % 977) + ", Ltd\",City " +
                        std::to_string(i % 311) + ",US," + day + " 10:11:12,198.51." + std::to_string(i % 256) + "." +
                        std::to_string(i / 256 % 256) + "," + day + " 10:15:00,203.0.113." + std::to_string(i % 256));
        list.writeLine(address);
    }
    table.commit();
    list.commit();
}

// Each run starts from the empty profile: its list and consent files go (outside the time).
void EmptyImportProfile() {
    for (const char* name : {"import_subscr.txt", "import_unsubscr.txt", "import_consent.txt"})
        std::filesystem::remove(ImportDir() + "/" + name);
}

double g_importSeconds = 0, g_importBareSeconds = 0, g_addSeconds = 0;

// The import with its consent columns, the same without them (a map leaves them out) and `add` of
// the same addresses alone, in turns so that the machine's drift falls on all three alike; each
// from the empty profile, with the disk done with what came before (outside the time). The
// medians go to the ratios printed at the end.
void BM_ImportBesideAddCli(benchmark::State& state) {
    EnsureImportFiles();
    const std::string cli = "'" + g_cli + "' --quiet --data-dir '" + ImportDir() + "' ";
    const std::string commands[] = {
        cli + "import Import '" + ImportDir() + "/members.csv' >/dev/null",
        cli + "import Import '" + ImportDir() +
            "/members.csv' --map 'Email Address=email,First Name=userName,Last Name=userName,"
            "Company=userCompany,City=userSect0,Country=userSect1' >/dev/null",
        cli + "add Import '" + ImportDir() + "/members.txt' >/dev/null",
    };
    std::vector<double> seconds[3];
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            state.PauseTiming();
            EmptyImportProfile();
            ::sync();
            state.ResumeTiming();
            const auto start = std::chrono::steady_clock::now();
            if (std::system(commands[k].c_str()) != 0) state.SkipWithError(("failed: " + commands[k]).c_str());
            seconds[k].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
    g_importSeconds = bench::Median(seconds[0]);
    g_importBareSeconds = bench::Median(seconds[1]);
    g_addSeconds = bench::Median(seconds[2]);
    state.SetItemsProcessed(state.iterations() * 3000000);
}

Workspace Open() {
    return bench::OpenBenchProfile(g_dir);
}

// 100,000 addresses: every tenth is already a subscriber.
Lines Pending() {
    Lines pending;
    for (long i = 0; i < 100000; ++i)
        pending.push_back(i % 10 == 0 ? bench::BenchEmail(i * 7) : "new" + std::to_string(i) + "@example.net");
    return pending;
}

void BM_OpenProfile(benchmark::State& state) {
    for (auto _ : state) {
        Workspace ws = Open();
        benchmark::DoNotOptimize(ws.subscribers.data());
    }
}

void BM_AddToSubscribers(benchmark::State& state) {
    Workspace ws = Open();
    const Lines pending = Pending();
    const std::size_t base = ws.subscribers.size();
    for (auto _ : state) {
        const std::size_t added = AddToSubscribers(ws.subscribers, pending, ws.environment()).added;
        state.PauseTiming();
        if (added != 90000) state.SkipWithError("unexpected count");
        ws.subscribers.resize(base);
        state.ResumeTiming();
    }
}

// The whole command: the add, then the save of the profile's lists.
void BM_AddToSubscribersAndSave(benchmark::State& state) {
    Workspace ws = Open();
    const Lines pending = Pending();
    ws.imported = pending;
    std::vector<std::size_t> rows(pending.size());
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
    const std::size_t base = ws.subscribers.size();
    for (auto _ : state) {
        ws.addImportedToSubscribers(rows);
        state.PauseTiming();
        ws.subscribers.resize(base);
        ws.saveLists();
        state.ResumeTiming();
    }
}

// One find in the main window's table of 1,000,000 subscribers (e-mail or name, letter case
// ignored): the whole list is searched each time the text changes; each step after that is a
// look-up in the matches. Needles: one record, a tenth of them, all of them, none.
void BM_FindInTheTable(benchmark::State& state) {
    static const Workspace ws = Open();
    const char* needles[] = {"SUBSCRIBER777777@", "example7", "example.com", "nobody@nowhere"};
    const std::size_t expected[] = {1, 111111, 1000000, 0};
    const int which = static_cast<int>(state.range(0));
    static FindIndex index;
    if (which < 4 && !index.built()) index.build(ws.subscribers, true);
    for (auto _ : state) {
        if (which == 4) {
            FindIndex fresh;  // what the first search of a list costs besides the search
            fresh.build(ws.subscribers, true);
            continue;
        }
        const std::vector<std::size_t> rows = index.find(needles[which]);
        if (rows.size() != expected[which]) state.SkipWithError("unexpected count");
    }
    state.SetLabel(which == 4 ? "building the index" : needles[which]);
}

// A three-condition segment over the 1,000,000 subscribers: the filter bar's and a segment send's
// evaluation (target: 300 ms). Every record shares the date, so the dates are the worst case.
void BM_SegmentOfAMillion(benchmark::State& state) {
    static const Workspace ws = Open();
    Segment s{"bench", false, {}};
    for (const char* text : {"userCompany contains company 9", "domain ends-with .com", "date within-days 36500"}) {
        std::string error;
        s.conditions.push_back(*ParseCondition(text, error));
    }
    std::size_t matched = 0;
    for (auto _ : state) matched = MatchingRows(ws.subscribers, s, nullptr, std::chrono::system_clock::now()).size();
    state.SetLabel(std::to_string(matched) + " of " + std::to_string(ws.subscribers.size()) + " match");
    state.SetItemsProcessed(state.iterations() * static_cast<long>(ws.subscribers.size()));
}

// The profile's report over its 1,000,000 subscribers and 100 journals of 10,000 letters each
// (target: 2 s).
void BM_ReportOfAMillion(benchmark::State& state) {
    static const Workspace ws = Open();
    const DataFolder folder(g_dir);
    if (ListJournals(folder, ws.openId()).size() < 100) {
        JournalLetter letter;
        letter.profileId = ws.openId();
        letter.message.mode = "text";
        letter.message.subject = "Bench";
        for (int k = 0; k < 100; ++k) {
            const Lines recipients(ws.subscribers.begin() + k * 10000, ws.subscribers.begin() + (k + 1) * 10000);
            auto j = SendJournal::Create(folder, letter, recipients,
                                         std::chrono::system_clock::now() - std::chrono::hours(24 * (100 - k)));
            for (std::size_t i = 0; i < recipients.size(); ++i)
                j->outcome(i, {i % 50 ? Outcome::Sent : Outcome::Permanent, 250, "", "", 0});
        }
    }
    std::size_t sends = 0;
    for (auto _ : state) sends = BuildReport(folder, ws.openId(), ws.subscribers, ws.suppressed()).sends.size();
    state.SetLabel(std::to_string(sends) + " sends");
}

BENCHMARK(BM_DedupListoraCli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DedupAwk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DedupSortU)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_OpenProfile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_AddToSubscribers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_AddToSubscribersAndSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SegmentOfAMillion)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ReportOfAMillion)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ImportBesideAddCli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FindInTheTable)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest = bench::TakeOptions(argc, argv, {{"--dir", &g_dir}, {"--cli", &g_cli}});
    bench::EnsureBenchProfile(g_dir, 1000000);
    EnsureDupsFile();
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_addSeconds > 0 && g_importSeconds > 0)
        std::printf(
            "import of 1,000,000 rows x 10 columns (1,000,000 consent events): %.2f s; add of the same "
            "addresses: %.2f s; ratio %.2fx (target at most 1.5x)\n",
            g_importSeconds, g_addSeconds, g_importSeconds / g_addSeconds);
    if (g_addSeconds > 0 && g_importBareSeconds > 0)
        std::printf("the same without its consent columns: %.2f s; ratio %.2fx\n", g_importBareSeconds,
                    g_importBareSeconds / g_addSeconds);
    return 0;
}
