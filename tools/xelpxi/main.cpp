// xelpxi: the XelPxi relay cards from the command line.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "command.h"
#include "platform.h"

using namespace xelcli;

namespace {

// Runs "CMD ARGS + CMD ARGS ...", stopping at the first failure.
int runChain(Session &session, const std::vector<std::string> &words) {
    std::vector<std::string> group;
    for (size_t i = 0; i <= words.size(); ++i) {
        if (i < words.size() && words[i] != "+") {
            group.push_back(words[i]);
            continue;
        }
        if (group.empty()) {
            std::fprintf(stderr, "xelpxi: a command is missing %s \"+\"\n", i < words.size() ? "before" : "after");
            return kExitUsage;
        }
        std::string name = group.front();
        group.erase(group.begin());
        if (name == "shell") {
            std::fprintf(stderr, "xelpxi: shell cannot be chained with other commands\n");
            return kExitUsage;
        }
        int status = runCommand(session, name, group);
        std::fflush(stdout);
        if (status != kExitOk) return status;
        group.clear();
    }
    return kExitOk;
}

// Splits a shell line into words: blanks separate, "..." and '...' quote, and
// '#' at the start of a word begins a comment.  False for an open quote.
bool splitLine(const std::string &line, std::vector<std::string> &words) {
    words.clear();
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (char ch : line) {
        if (quote != 0) {
            if (ch == quote) {
                quote = 0;
            } else {
                word += ch;
            }
            continue;
        }
        if (ch == ' ' || ch == '\t' || ch == '\r') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else if (ch == '#' && !inWord) {
            break;
        } else if (ch == '"' || ch == '\'') {
            quote = ch;
            inWord = true;
        } else {
            word += ch;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return quote == 0;
}

// Commands from standard input, one per line; the chassis and the cards'
// relay images live until "exit" or the end of the input.  The exit status is
// that of the last command that failed (0 when none did).
int runShell(Session &session) {
    const bool prompt = isTerminal(stdin);
    int result = kExitOk;
    std::string line;
    for (;;) {
        if (prompt) {
            std::printf("xelpxi> ");
            std::fflush(stdout);
        }
        if (!std::getline(std::cin, line)) break;
        std::vector<std::string> words;
        if (!splitLine(line, words)) {
            std::fprintf(stderr, "xelpxi: unterminated quote\n");
            result = kExitUsage;
            continue;
        }
        if (words.empty()) continue;
        if (words[0] == "exit" || words[0] == "quit") break;
        int status = runChain(session, words);
        if (status != kExitOk) result = status;
    }
    if (prompt) std::printf("\n");
    return result;
}

}  // namespace

int main(int argc, char **argv) {
    // Lines reach a pipe as they are written (the update reads the library's
    // progress that way, and output keeps its order with stderr).
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    std::vector<std::string> words(argv + 1, argv + argc);
    std::string chassis;
    bool haveChassis = false;
    // The simulated chassis: the machine's shared one (XELSIM_SHARED, else
    // the one named xelpxi) unless --private or --shared NAME says otherwise.
    const char *sharedFromEnvironment = std::getenv("XELSIM_SHARED");
    bool chooseShared = sharedFromEnvironment == nullptr;
    std::string shared = kDefaultSharedChassis;
    while (!words.empty() && words[0].size() > 1 && words[0][0] == '-') {
        std::string option = words.front();
        words.erase(words.begin());
        if (option == "-h" || option == "--help") {
            std::fputs(overviewHelp().c_str(), stdout);
            return kExitOk;
        }
        if (option == "--version") {
            words.insert(words.begin(), "version");
            break;
        }
        if (option == "--private") {
            chooseShared = true;
            shared.clear();
            continue;
        }
        if (option == "--shared" || option.compare(0, 9, "--shared=") == 0) {
            if (option == "--shared" && words.empty()) {
                std::fprintf(stderr, "xelpxi: --shared needs a NAME\n");
                return kExitUsage;
            }
            shared = option == "--shared" ? words.front() : option.substr(9);
            if (option == "--shared") words.erase(words.begin());
            chooseShared = true;
            continue;
        }
        if (option == "--chassis" || option.compare(0, 10, "--chassis=") == 0) {
            if (option == "--chassis") {
                if (words.empty()) {
                    std::fprintf(stderr, "xelpxi: --chassis needs a FILE\n");
                    return kExitUsage;
                }
                chassis = words.front();
                words.erase(words.begin());
            } else {
                chassis = option.substr(10);
            }
            haveChassis = true;
            continue;
        }
        std::fprintf(stderr, "xelpxi: unknown option %s (see \"xelpxi --help\")\n", option.c_str());
        return kExitUsage;
    }
    if (words.empty()) {
        std::fputs(overviewHelp().c_str(), stderr);
        return kExitUsage;
    }
    Session session;
    if (chooseShared && session.sim().useSharedChassis != nullptr &&
        session.sim().useSharedChassis(shared.empty() ? nullptr : shared.c_str()) != 0) {
        session.note("the shared simulated chassis " + shared + " cannot be used; this run has a chassis of its own");
    }
    if (haveChassis) {
        if (session.sim().loadChassisFile == nullptr) {
            std::fprintf(stderr,
                         "xelpxi: --chassis: the VISA library in use is not the simulated chassis, which alone "
                         "reads chassis files\n");
            return kExitFailed;
        }
        char error[1024] = {};
        if (session.sim().loadChassisFile(chassis.c_str(), error, static_cast<int>(sizeof error)) != 0) {
            std::fprintf(stderr, "xelpxi: --chassis: %s\n", error[0] != '\0' ? error : chassis.c_str());
            return kExitFailed;
        }
    }
    if (words.size() == 1 && words[0] == "shell") return runShell(session);
    return runChain(session, words);
}
