// What a person's export costs on a profile with a long history: 100 journals of 10,000 letters
// each and 10,000 subscribers, the person in every journal. The target: under a second for the
// whole export, as `listora-cli person ID ADDRESS --export` reads it (a fresh process: nothing
// cached). The erasure of the same person is timed too.
#include <chrono>
#include <cstdio>
#include <string>

#include "core/person.h"
#include "core/send/journal.h"
#include "core/store/post_lists.h"
#include "core/store/post_unit.h"
#include "temp_dir.h"

using namespace listora;

// Builds a throwaway data folder whose profile "Shop" holds `letters` subscribers, then writes
// `journals` send journals that each record a Sent outcome for every one of them. It times two
// steps for a single address: gathering and serialising that person's data to JSON, then erasing
// them. The run exits 0 only when each journal yields one send for the person.
int main(int argc, char** argv) {
    int journals = 100, letters = 10000;
    // Each option takes the next argument as its value, so "--journals 5" sets 5 journals; an
    // unknown word is skipped.
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--journals") journals = std::stoi(argv[++i]);
        if (a == "--letters") letters = std::stoi(argv[++i]);
    }
    test::TempDir dir;
    const DataFolder folder(dir.path());
    Lines subscribers, unsubscribers;
    // Every journal goes to the whole list, so `letters` is also the number of subscribers.
    for (int i = 0; i < letters; ++i) {
        RPostUnit r;
        r.ID = "id" + std::to_string(i);
        r.email = "reader" + std::to_string(i) + "@example.org";
        r.name = "Reader " + std::to_string(i);
        r.status = "old";
        subscribers.push_back(PostUnitToText(r));
    }
    SaveProfileLists(folder, "Shop", subscribers, unsubscribers);
    const auto made = std::chrono::steady_clock::now();
    JournalLetter letter;
    letter.profileId = "Shop";
    letter.message.mode = "text";
    for (int j = 0; j < journals; ++j) {
        letter.message.subject = "Letter " + std::to_string(j);
        auto journal = SendJournal::Create(folder, letter, subscribers,
                                           std::chrono::system_clock::now() - std::chrono::hours(24 * (journals - j)));
        for (int i = 0; i < letters; ++i)
            journal->outcome(static_cast<std::size_t>(i), {Outcome::Sent, 250, "2.0.0", "queued", 1765000000 + i});
    }
    std::printf("made %d journals of %d letters in %.1f s\n", journals, letters,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count());

    // This address is on the list only when --letters is above 4242.
    const std::string who = "reader4242@example.org";
    auto t0 = std::chrono::steady_clock::now();
    const PersonData data = GatherPerson(folder, {"Shop"}, who);
    const std::string text = PersonJson(data);
    const double exportMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const std::size_t sends = data.profiles.empty() ? 0 : data.profiles.front().sends.size();
    std::printf("person --export: %zu sends found, %zu bytes, %.0f ms (target under 1000 ms: %s)\n", sends, text.size(),
                exportMs, exportMs < 1000 ? "met" : "NOT met");

    t0 = std::chrono::steady_clock::now();
    // Erasure runs after the export, because it rewrites the files the export reads.
    const ErasureOutcome erased = ErasePerson(folder, {"Shop"}, who, std::chrono::system_clock::now());
    std::printf("person --erase: %zu files rewritten in %.0f ms\n", erased.changedFiles.size(),
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    // One send per journal is expected, so any other count fails the run.
    return sends == static_cast<std::size_t>(journals) ? 0 : 1;
}
