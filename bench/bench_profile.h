// The benchmark profile "Bench": N subscribers as a saved list holds them.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/store/data_folder.h"
#include "core/store/post_unit.h"
#include "core/text/text_file.h"
#include "core/workspace.h"

namespace listora::bench {

inline long long FileSizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The middle of the measurements (the upper middle of an even count).
inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

inline std::string BenchSubscribersPath(const std::string& dir) {
    return DataFolder(dir).file(SubscribersFileName("Bench"));
}

inline std::string BenchEmail(long i) {
    return "subscriber" + std::to_string(i) + "@example.com";
}

// Writes the profile unless the folder already has it: every record "old", names with a space, a
// few custom fields.
inline void EnsureBenchProfile(const std::string& dir, long records) {
    if (FileSizeOf(BenchSubscribersPath(dir)) > 0) return;
    EnsureFolder(dir);
    WriteLines(DataFolder(dir).file("profiles.txt"), {"Bench=login\x03pw\x03http://127.0.0.1/s.php\x03linux\x03"
                                                      "bench\x03"});
    AtomicFile file(BenchSubscribersPath(dir), FileAccess::Private);
    RPostUnit r;
    for (long i = 0; i < records; ++i) {
        const std::string n = std::to_string(i);
        r.ID = "2612121042" + std::string(8 - std::min<std::size_t>(8, n.size()), 'k') + n.substr(0, 8);
        r.email = BenchEmail(i);
        r.name = "Ann Example" + n;
        r.company = "Company " + std::to_string(i % 977);
        r.category = "news";
        r.date = "2026/12/12/10:42:" + std::to_string(10 + i % 50);
        r.sect0 = "city" + std::to_string(i % 311);
        r.sect1 = (i % 3) ? "yes" : "no";
        r.status = "old";
        file.writeLine(PostUnitToText(r));
    }
    file.commit();
}

// The workspace with the profile "Bench" open, as the program opens it.
inline Workspace OpenBenchProfile(const std::string& dir) {
    Workspace ws{DataFolder(dir)};
    ws.loadFiles();
    ws.setOpenId("Bench");
    if (ws.startProfile() != ProfileState::Opened) std::abort();
    return ws;
}

// Takes "--name VALUE" options and "--name" flags of our own out of argv; the rest (Google
// Benchmark's flags) is returned for benchmark::Initialize, program name first.
inline std::vector<char*> TakeOptions(int argc, char** argv, const std::map<std::string, std::string*>& values,
                                      const std::map<std::string, bool*>& flags = {}) {
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (auto v = values.find(a); v != values.end() && i + 1 < argc) {
            *v->second = argv[++i];
        } else if (auto f = flags.find(a); f != flags.end()) {
            *f->second = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    return rest;
}

}  // namespace listora::bench
