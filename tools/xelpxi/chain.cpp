// Chains of commands joined by "+", and the shell: commands from standard
// input, one chain a line, all on one session.
#include "chain.h"

#include <cstdio>
#include <iostream>

#include "command.h"
#include "platform.h"

namespace xelcli {

// Runs "CMD ARGS + CMD ARGS ...", stopping at the first failure.  The chain
// is checked as a whole before its first command runs.
int runChain(Session &session, const std::vector<std::string> &words) {
    std::vector<std::vector<std::string>> groups(1);
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] != "+") {
            groups.back().push_back(words[i]);
            continue;
        }
        if (groups.back().empty()) {
            std::fprintf(stderr, "xelpxi: a command is missing before \"+\"\n");
            return kExitUsage;
        }
        groups.emplace_back();
    }
    if (groups.back().empty()) {
        std::fprintf(stderr, "xelpxi: a command is missing %s\n", groups.size() > 1 ? "after \"+\"" : "");
        return kExitUsage;
    }
    for (const std::vector<std::string> &group : groups) {
        // The shell takes the rest of the input: it stands alone.
        if (group.front() == "shell" && groups.size() > 1) {
            std::fprintf(stderr, "xelpxi: shell cannot be chained with other commands\n");
            return kExitUsage;
        }
    }
    for (const std::vector<std::string> &group : groups) {
        int status = runCommand(session, group.front(), std::vector<std::string>(group.begin() + 1, group.end()));
        std::fflush(stdout);
        if (status != kExitOk) return status;
    }
    return kExitOk;
}

namespace {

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

}  // namespace

// Commands from standard input, one per line; the chassis and the cards'
// relay images live until "exit" or the end of the input.  The exit status is
// that of the last command that failed (0 when none did).
int runShell(Session &session) {
    session.setInShell(true);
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

CommandSpec shellCommand() {
    return {"shell", "", "read commands from standard input, one per line",
            "Every line is a command or a chain (\"+\"); the cards and their relay images\n"
            "live until \"exit\" or the end of the input, so one job can run step by step.\n"
            "Words are split at blanks; \"...\" and '...' quote, # begins a comment.  The\n"
            "exit status is that of the last command that failed (0 when none did).\n",
            [](CLI::App &) -> Action {
                return [](Session &s) {
                    if (s.inShell()) throw UsageError{"the shell runs already"};
                    return runShell(s);
                };
            }};
}

}  // namespace xelcli
