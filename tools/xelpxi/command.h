// What a command of xelpxi is, and the helpers a command's file uses.
//
// A command is one function returning its CommandSpec, in a file of its own
// (or beside related commands) under commands/, and one line in
// command_list.inc.  Its define function declares the arguments and options
// on a CLI11 app (which gives it --help and -h) and returns the action that
// runs once they are parsed:
//
//     CommandSpec versionCommand() {
//         return {"version", "", "the library version", "", [](CLI::App &) -> Action {
//                     return [](Session &) { ...; return kExitOk; };
//                 }};
//     }
//
// Arguments are taken as text and converted in the action (wholeNumber,
// relayState), so that every argument error says what was wanted; an action
// throws UsageError for bad arguments (exit status 2) and Session::Failed
// after it has reported a failure (exit status 1).
#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session.h"

namespace xelcli {

// The shared simulated chassis the command uses unless told otherwise.
constexpr const char *kDefaultSharedChassis = "xelpxi";
// Modules of a 7340 (its identity values and relay tests are per module).
constexpr int kModules7340 = 12;

// What a command does once its arguments are parsed; returns the exit status.
using Action = std::function<int(Session &)>;

struct CommandSpec {
    const char *name;
    const char *usage;    // the arguments after the name, as the usage line shows them
    const char *summary;  // one line: the overview, the man page, completion
    const char *details;  // paragraphs after the options in the help (may be "")
    // Declares the arguments and options on app; returns the action.
    std::function<Action(CLI::App &app)> define;
};

// Every command, in the order of the overview (command_list.inc).
const std::vector<CommandSpec> &commandList();
const CommandSpec *findCommand(const std::string &name);

// Runs one command with its words (after the name): parses them, runs the
// action and turns usage errors and reported failures into exit statuses
// (0, 1 or 2).  --help and -h print the command's help.
int runCommand(Session &session, const std::string &name, const std::vector<std::string> &words);

// The help of a command (what --help prints) and the overview of all.
std::string commandHelp(const CommandSpec &command);
// withCommands: the list of commands too (the man page lists them apart).
std::string overviewHelp(bool withCommands = true);
// The CLI11 app of a command with its arguments declared (for the help
// texts, the man page and completion).
std::unique_ptr<CLI::App> commandApp(const CommandSpec &command, Action *action = nullptr);

// The man page (troff) and the bash completion script, made from the table
// and the help texts (help_formats.cpp).
std::string manPage();
std::string bashCompletion();

// ------------------------------------------------------------ arguments

// The define function of a command whose arguments live in a struct Args:
// declare binds them on the app, run reads them once they are parsed.
template <typename Args>
std::function<Action(CLI::App &)> withArgs(void (*declare)(CLI::App &, Args &), int (*run)(Session &, const Args &)) {
    return [declare, run](CLI::App &app) -> Action {
        auto args = std::make_shared<Args>();
        declare(app, *args);
        return [args, run](Session &s) { return run(s, *args); };
    };
}

// The RESOURCE positional (required).
void addResource(CLI::App &app, std::string &resource);
// Declares RESOURCE and returns the action that opens the card and runs run
// (for the many commands whose only argument it is).
Action onCard(CLI::App &app, std::function<int(Session &, OpenCard &)> run);
// A required positional taken as text.
CLI::Option *addWord(CLI::App &app, const char *name, std::string &value, const char *description);
// A positional taking every remaining word.
CLI::Option *addWords(CLI::App &app, const char *name, std::vector<std::string> &values, const char *description);
// --json: the command's result as one JSON document on standard output.
CLI::Option *addJson(CLI::App &app, bool &json);

// text as a whole number (decimal or 0x hexadecimal) in [min, max]; else a
// UsageError "WHAT must be a whole number from MIN to MAX, not 'text'".
int wholeNumber(const std::string &text, const char *what, long long min = -2147483648LL,
                long long max = 2147483647LL);
// A relay state: "0"/"1", "open"/"close"/"closed", "off"/"on".  Other whole
// numbers pass on to the library, which refuses them.
int relayState(const std::string &text);

// "state 2 is neither 0 (open) nor 1 (closed)".
std::string stateRange(int state);
// "row 9 is outside 1-8 on a 7350".
std::string outsideRange(const std::string &what, int value, int first, int last, const OpenCard &card);

// ------------------------------------------------------------ output

// A --json document: on one line of standard output (docs/json-output.md).
void printJson(const nlohmann::json &document);
std::string hex4(unsigned value);
std::string hex8(unsigned value);
// "  LABEL            value" (the layout of info and sn get).
void line(const char *label, const std::string &value);
// Says so when the library has no path for an operation on this card (it
// then does nothing and reports success); true when it has one.
bool notePath(Session &s, const OpenCard &card, xelpxi::Capability cap, const std::string &what);
// "opened", "closed", or "set" for another state.
const char *stateWord(int state);

}  // namespace xelcli
