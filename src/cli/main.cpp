// listora-cli: the program's operations on its data files, for scripts and cron.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "core/smtp/smtp_host.h"
#include "core/store/data_folder.h"
#include "core/store/folder_lock.h"
#include "core/text/text_file.h"
#include "progress_line.h"

namespace listora::cli {
namespace {

// The group order here is the order of the usage text, of --help-all and of 'help --commands'.
// When two commands have names of the same length that both match, Match keeps the earlier one.
std::vector<Command> AllCommands() {
    std::vector<Command> all = ProfileCommands();
    for (Command& c : ServerCommands()) all.push_back(std::move(c));
    for (Command& c : ListCommands()) all.push_back(std::move(c));
    for (Command& c : ImportCommands()) all.push_back(std::move(c));
    for (Command& c : ServerExchangeCommands()) all.push_back(std::move(c));
    for (Command& c : SendCommands()) all.push_back(std::move(c));
    for (Command& c : PreflightCommands()) all.push_back(std::move(c));
    for (Command& c : ScheduleCommands()) all.push_back(std::move(c));
    for (Command& c : SendsCommands()) all.push_back(std::move(c));
    for (Command& c : SuppressionCommands()) all.push_back(std::move(c));
    for (Command& c : BounceCommands()) all.push_back(std::move(c));
    for (Command& c : SegmentCommands()) all.push_back(std::move(c));
    for (Command& c : ReportCommands()) all.push_back(std::move(c));
    for (Command& c : PersonCommands()) all.push_back(std::move(c));
    return all;
}

void PrintUsage(std::ostream& os, const std::vector<Command>& commands) {
    os << "Usage: listora-cli [--data-dir DIR] [--wait SECONDS] [--quiet] COMMAND [ARGUMENTS]\n"
          "  or:  listora-cli --version\n\n"
          "Manages Listora's profiles, subscriber lists and SMTP servers on the same data files\n"
          "as the desktop program.\n\n"
          "The data folder is --data-dir, else $LISTORA_DATA_DIR, else the program's folder when\n"
          "it holds generalset.txt or profiles.txt, else $XDG_DATA_HOME/listora\n"
          "(~/.local/share/listora).\n\n"
          "A command that changes a list waits up to --wait SECONDS (10 by default) while another\n"
          "program (the desktop program, another listora-cli) is writing the same data folder.\n\n"
          "--quiet leaves out the progress and the chatter: only results and errors.\n"
          "Secrets stay off the command line: passwords are read with --password-stdin or\n"
          "--password-file FILE, or taken at the time of use from LISTORA_PROFILE_PASSWORD,\n"
          "LISTORA_SMTP_PASSWORD and LISTORA_MAILBOX_PASSWORD.\n\n"
          "Commands:\n";
    // Two blanks between a command and its arguments: the manual page makes each its own item.
    for (const Command& c : commands) os << "  " << c.name << "  " << c.synopsis << "\n";
    os << "\nRun 'listora-cli COMMAND --help' for the details of a command.\n"
          "Exit status: 0 done, 1 refused or failed, 2 usage error, 75 the data folder stayed\n"
          "busy, 130 or 143 interrupted by Ctrl-C or SIGTERM (what was done is kept).\n";
}

// A newline is added only when the help text does not end with one, so every help ends on a line
// of its own.
void PrintCommandHelp(std::ostream& os, const Command& c) {
    os << "Usage: listora-cli [--data-dir DIR] " << c.name << " " << c.synopsis << "\n\n" << c.help;
    if (!c.help.empty() && c.help.back() != '\n') os << "\n";
}

// The command whose words start the remaining arguments, longest name first.
const Command* Match(const std::vector<Command>& commands, const std::vector<std::string>& words, std::size_t& used) {
    // Each name is split on single blanks and compared word by word with the start of `words`. A
    // command replaces the best only if it has strictly more words. For {"servers", "show", "x"},
    // "servers" matches with 1 word, then "servers show" takes over with 2, and `used` becomes 2.
    const Command* best = nullptr;
    std::size_t bestWords = 0;
    for (const Command& c : commands) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (start <= c.name.size()) {
            const std::size_t sp = c.name.find(' ', start);
            parts.push_back(c.name.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
            if (sp == std::string::npos) break;
            start = sp + 1;
        }
        // Names longer than the typed words cannot match, and names no longer than the current
        // best cannot win. This skips them before comparing.
        if (parts.size() > words.size() || parts.size() <= bestWords) continue;
        bool same = true;
        for (std::size_t i = 0; i < parts.size(); ++i) same = same && parts[i] == words[i];
        if (same) {
            best = &c;
            bestWords = parts.size();
        }
    }
    // On no match, `used` is 0 and the result is null.
    used = bestWords;
    return best;
}

// --wait SECONDS and --quiet may stand anywhere before "--": how long a change waits for the
// data folder, and no progress or chatter.
void TakeWaitOption(std::vector<std::string>& words) {
    // Every --quiet, -q, --wait N and --wait=N before "--" is removed, wherever it stands, even
    // after the command words. After an erase, --i makes the loop look again at the word that
    // moved into place i. At i = 0 the unsigned wrap and ++i bring it back to 0.
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string w = words[i];
        if (w == "--") return;
        if (w == "--quiet" || w == "-q") {
            SetQuiet(true);
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
            --i;
            continue;
        }
        if (w != "--wait" && w.rfind("--wait=", 0) != 0) continue;
        std::string value;
        std::size_t used = 1;
        if (w == "--wait") {
            // A trailing --wait without a value is a usage error rather than a wait of zero.
            if (i + 1 >= words.size()) throw UsageError("--wait needs a number of seconds");
            value = words[i + 1];
            used = 2;
        } else {
            // For "--wait=15", the text after the seven characters "--wait=" is "15".
            value = w.substr(7);
        }
        // The seconds are parsed and applied before the words are removed. A bad value throws with
        // the words unchanged.
        SetLockWait(ParseSeconds("--wait", value));
        words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                    words.begin() + static_cast<std::ptrdiff_t>(i + used));
        --i;
    }
}

// TakeWaitOption runs first, so the loop below only sees --data-dir, --help, --help-all and
// --version before the command. --help and --version return before any data folder is chosen or
// loaded.
int Run(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    const std::vector<Command> commands = AllCommands();
    TakeWaitOption(words);
    std::optional<std::string> dataDir;
    std::size_t i = 0;
    // The loop stops at the first word that is not one of these options. `i` then counts the
    // leading option words to drop.
    for (; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--data-dir") {
            if (i + 1 >= words.size()) throw UsageError("--data-dir needs a value");
            dataDir = words[++i];
        } else if (w.rfind("--data-dir=", 0) == 0) {
            dataDir = w.substr(11);
        } else if (w == "--help" || w == "-h") {
            PrintUsage(std::cout, commands);
            return 0;
        } else if (w == "--help-all") {
            // The usage and every command's help: the manual page is made from it.
            PrintUsage(std::cout, commands);
            for (const Command& c : commands) {
                std::cout << "\n";
                PrintCommandHelp(std::cout, c);
            }
            return 0;
        } else if (w == "--version" || w == "-V") {
            std::cout << "listora-cli " << LISTORA_VERSION << "\n";
            return 0;
        } else {
            break;
        }
    }
    words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(i));
    if (words.empty()) throw UsageError("no command given");
    // 'help' never touches the data folder. It prints completion lists, one command's help, or the
    // general usage, and always exits 0.
    if (words[0] == "help") {
        std::size_t used = 0;
        const std::vector<std::string> rest(words.begin() + 1, words.end());
        // For the shell's completion: the command names, and the options of one command.
        if (!rest.empty() && rest[0] == "--commands") {
            for (const Command& c : commands) std::cout << c.name << "\n";
            return 0;
        }
        if (!rest.empty() && rest[0] == "--options") {
            const std::vector<std::string> typed(rest.begin() + 1, rest.end());
            // The global options are always offered. The command's own options follow when the
            // typed words name a command; otherwise --version is added.
            std::cout << "--help\n--data-dir\n--wait\n--quiet\n";
            if (const Command* c = Match(commands, typed, used)) {
                for (const std::string& o : c->options.withValue) std::cout << "--" << o << "\n";
                for (const std::string& o : c->options.flags) std::cout << "--" << o << "\n";
            } else {
                std::cout << "--version\n";
            }
            return 0;
        }

        const Command* c = rest.empty() ? nullptr : Match(commands, rest, used);
        if (c) {
            PrintCommandHelp(std::cout, *c);
        } else {
            PrintUsage(std::cout, commands);
        }
        return 0;
    }
    std::size_t used = 0;
    // When the words name no command, the first word may still head a group. Then the group's
    // commands are named: as an error, or as a usage list with --help.
    const Command* command = Match(commands, words, used);
    if (!command) {
        // The first word of a group ("profile add", "profile edit", ...): its commands.
        std::vector<const Command*> group;
        for (const Command& c : commands)
            if (c.name.rfind(words[0] + " ", 0) == 0) group.push_back(&c);
        if (group.empty()) throw UsageError("unknown command '" + words[0] + "'");
        const bool help = words.size() > 1 && (words[1] == "--help" || words[1] == "-h");
        std::string names;
        // Each name is shortened by the group word and its blank, so "profile add" shows as "add".
        for (const Command* c : group) names += (names.empty() ? "" : ", ") + c->name.substr(words[0].size() + 1);
        if (!help) throw UsageError("'" + words[0] + "' needs one of: " + names);
        std::cout << "Usage:\n";
        for (const Command* c : group) std::cout << "  listora-cli " << c->name << " " << c->synopsis << "\n";
        std::cout << "\nRun 'listora-cli " << words[0] << " COMMAND --help' for the details of one.\n";
        return 0;
    }
    // The command sees only the words after its name, parsed against its own OptionSpec.
    const Args args(std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(used), words.end()),
                    command->options);
    if (args.help()) {
        PrintCommandHelp(std::cout, *command);
        // A command that also heads a group ("servers", "servers add", ...) names the others.
        bool first = true;
        // When a command's name also heads a group, as "servers" does, its help lists the longer
        // commands that begin with that name.
        for (const Command& c : commands)
            if (c.name.rfind(command->name + " ", 0) == 0) {
                if (first) std::cout << "\nThe other '" << command->name << "' commands:\n";
                first = false;
                std::cout << "  listora-cli " << c.name << " " << c.synopsis << "\n";
            }
        if (!first) std::cout << "Run 'listora-cli " << command->name << " COMMAND --help' for the details of one.\n";
        return 0;
    }
    // The folder is chosen only after every help path has returned.
    const std::string folder = ChooseDataFolder(DataFolderSourcesFromEnvironment(dataDir));
    // A folder named on purpose that is not there is a mistake (a typing error lists nothing),
    // but for the commands that start a data folder.
    const bool named = dataDir.has_value() || FromEnvironment("LISTORA_DATA_DIR").has_value();
    // Only a folder named by --data-dir or LISTORA_DATA_DIR is checked. The two commands that can
    // create a data folder are exempt.
    if (named && !std::filesystem::is_directory(folder) && command->name != "profile add" &&
        command->name != "servers add")
        throw Refusal("The data folder " + folder +
                      (std::filesystem::exists(folder) ? " is not a folder." : " does not exist.") +
                      " Check --data-dir (or LISTORA_DATA_DIR); 'profile add' and 'servers add' make it.");
    // The workspace is never freed: the process's memory goes back with the process, and freeing
    // a list of millions of records one by one would cost a good part of the command's time.
    static Workspace* kept = nullptr;
    kept = new Workspace{DataFolder(folder)};
    Workspace& ws = *kept;
    // Commands expect a Workspace with its files loaded, so loading happens once here before any
    // command runs.
    ws.loadFiles();
    Context ctx{ws, std::cout};
    command->run(ctx, args);
    // Output is flushed before returning, because sync_with_stdio(false) leaves std::cout
    // buffered.
    std::cout.flush();
    return 0;
}

}  // namespace
}  // namespace listora::cli

int main(int argc, char** argv) {
    // This unties the C++ streams from C stdio for faster output. That is also why the handlers
    // below flush std::cout before writing to std::cerr, so results come out before the error.
    std::ios::sync_with_stdio(false);
    using namespace listora;
    // This is the name this process gives the folder lock. Another process that finds the lock
    // busy can report who holds it, as the LockBusy handler below does with holder().
    SetLockOwnerName("listora-cli");
    try {
        // Each kind of exception maps to a status: usage 2, refusal 1, busy or running send 75,
        // file and conversion errors 1. ExitWith carries its own status.
        return cli::Run(argc, argv);
    } catch (const cli::UsageError& e) {
        std::cerr << "listora-cli: " << e.what() << "\nRun 'listora-cli --help' for usage.\n";
        return 2;
    } catch (const cli::Refusal& e) {
        std::cout.flush();
        std::cerr << e.what() << "\n";
        return 1;
    } catch (const cli::ExitWith& e) {
        std::cout.flush();
        std::cerr << e.what() << "\n";
        return e.status();
    } catch (const SendRunning& e) {
        std::cout.flush();
        std::cerr << "listora-cli: " << e.what() << ".\n";
        return 75;
    } catch (const LockBusy& e) {
        std::cout.flush();
        // The lock file's path is cut at its last '/', so "DIR/FILE" is reported as the folder
        // "DIR".
        std::cerr << "listora-cli: the data folder " << e.path().substr(0, e.path().rfind('/')) << " is in use by "
                  << e.holder() << "; nothing was changed. Try again, or wait longer with --wait SECONDS.\n";
        return 75;
    } catch (const FileError& e) {
        std::cout.flush();
        std::cerr << "listora-cli: " << e.what() << "\n";
        return 1;
    } catch (const ConversionError& e) {
        std::cout.flush();
        std::cerr << "listora-cli: " << e.what() << "\n";
        return 1;
    }
}
