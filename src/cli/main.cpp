// listora-cli: the program's operations on its data files, for scripts and cron.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "mail/smtp_host.h"
#include "store/data_folder.h"
#include "store/folder_lock.h"
#include "text/text_file.h"

namespace listora::cli {
namespace {

std::vector<Command> AllCommands() {
    std::vector<Command> all = ProfileCommands();
    for (Command& c : ServerCommands()) all.push_back(std::move(c));
    for (Command& c : ListCommands()) all.push_back(std::move(c));
    for (Command& c : ServerExchangeCommands()) all.push_back(std::move(c));
    for (Command& c : SendCommands()) all.push_back(std::move(c));
    for (Command& c : SuppressionCommands()) all.push_back(std::move(c));
    for (Command& c : BounceCommands()) all.push_back(std::move(c));
    return all;
}

void PrintUsage(std::ostream& os, const std::vector<Command>& commands) {
    os << "Usage: listora-cli [--data-dir DIR] [--wait SECONDS] COMMAND [ARGUMENTS]\n\n"
          "Manages Listora's profiles, subscriber lists and SMTP servers on the same data files\n"
          "as the desktop program.\n\n"
          "The data folder is --data-dir, else $LISTORA_DATA_DIR, else the program's folder when\n"
          "it holds generalset.txt or profiles.txt, else $XDG_DATA_HOME/listora\n"
          "(~/.local/share/listora).\n\n"
          "A command that changes a list waits up to --wait SECONDS (10 by default) while another\n"
          "program (the desktop program, another listora-cli) is writing the same data folder.\n\n"
          "Commands:\n";
    for (const Command& c : commands) os << "  " << c.name << " " << c.synopsis << "\n";
    os << "\nRun 'listora-cli COMMAND --help' for the details of a command.\n"
          "Exit status: 0 done, 1 refused or failed, 2 usage error, 75 the data folder stayed\n"
          "busy, 130 or 143 interrupted by Ctrl-C or SIGTERM (what was done is kept).\n";
}

void PrintCommandHelp(std::ostream& os, const Command& c) {
    os << "Usage: listora-cli [--data-dir DIR] " << c.name << " " << c.synopsis << "\n\n"
       << c.help;
    if (!c.help.empty() && c.help.back() != '\n') os << "\n";
}

// The command whose words start the remaining arguments, longest name first.
const Command* Match(const std::vector<Command>& commands, const std::vector<std::string>& words,
                     std::size_t& used) {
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
        if (parts.size() > words.size() || parts.size() <= bestWords) continue;
        bool same = true;
        for (std::size_t i = 0; i < parts.size(); ++i) same = same && parts[i] == words[i];
        if (same) {
            best = &c;
            bestWords = parts.size();
        }
    }
    used = bestWords;
    return best;
}

// --wait SECONDS may stand anywhere before "--": how long a change waits for the data folder.
void TakeWaitOption(std::vector<std::string>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string w = words[i];
        if (w == "--") return;
        if (w != "--wait" && w.rfind("--wait=", 0) != 0) continue;
        std::string value;
        std::size_t used = 1;
        if (w == "--wait") {
            if (i + 1 >= words.size()) throw UsageError("--wait needs a number of seconds");
            value = words[i + 1];
            used = 2;
        } else {
            value = w.substr(7);
        }
        SetLockWait(ParseSeconds("--wait", value));
        words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                    words.begin() + static_cast<std::ptrdiff_t>(i + used));
        --i;
    }
}

int Run(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    const std::vector<Command> commands = AllCommands();
    TakeWaitOption(words);
    std::optional<std::string> dataDir;
    std::size_t i = 0;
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
        } else {
            break;
        }
    }
    words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(i));
    if (words.empty()) throw UsageError("no command given");
    if (words[0] == "help") {
        std::size_t used = 0;
        const std::vector<std::string> rest(words.begin() + 1, words.end());
        const Command* c = rest.empty() ? nullptr : Match(commands, rest, used);
        if (c) {
            PrintCommandHelp(std::cout, *c);
        } else {
            PrintUsage(std::cout, commands);
        }
        return 0;
    }
    std::size_t used = 0;
    const Command* command = Match(commands, words, used);
    if (!command) throw UsageError("unknown command '" + words[0] + "'");
    const Args args(std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(used), words.end()),
                    command->options);
    if (args.help()) {
        PrintCommandHelp(std::cout, *command);
        return 0;
    }
    Workspace ws(DataFolder(ChooseDataFolder(DataFolderSourcesFromEnvironment(dataDir))));
    ws.loadFiles();
    Context ctx{ws, std::cout};
    command->run(ctx, args);
    std::cout.flush();
    return 0;
}

}  // namespace
}  // namespace listora::cli

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    using namespace listora;
    SetLockOwnerName("listora-cli");
    try {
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
    } catch (const LockBusy& e) {
        std::cout.flush();
        std::cerr << "listora-cli: the data folder " << e.path().substr(0, e.path().rfind('/'))
                  << " is in use by " << e.holder()
                  << "; nothing was changed. Try again, or wait longer with --wait SECONDS.\n";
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
