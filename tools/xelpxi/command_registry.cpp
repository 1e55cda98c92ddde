// The table of commands, and running one of them: its words parsed by CLI11,
// parse errors turned into the command's own usage errors, its help.
#include <algorithm>
#include <cstdio>
#include <regex>

#include "command.h"
#include "holders.h"

namespace xelcli {

// The list file is included twice, with a different meaning for XELPXI_COMMAND each time: here an
// entry becomes the declaration of its factory function, in commandList() a call of it. The #undef
// after each use lets the macro be defined again. One line in the list therefore both declares and
// registers a command.
#define XELPXI_COMMAND(factory) CommandSpec factory();
#include "command_list.inc"
#undef XELPXI_COMMAND

// Built on the first call, when each factory in the list runs once, and kept until the program
// ends. Pointers from findCommand() and the reference a CommandFormatter holds rely on that
// lifetime. List order is also the order in which overviewHelp() prints the commands.
const std::vector<CommandSpec> &commandList() {
    static const std::vector<CommandSpec> list = {
#define XELPXI_COMMAND(factory) factory(),
#include "command_list.inc"
#undef XELPXI_COMMAND
    };
    return list;
}

// Compares the whole name, case included, so abbreviations do not match; with duplicate names the
// first entry wins. The result points into the static table and must not be deleted. nullptr means
// no such command, which runCommand() reports as a usage error.
const CommandSpec *findCommand(const std::string &name) {
    for (const CommandSpec &c : commandList()) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

namespace {

// The space goes in only when there is usage text, so a command without arguments gets no trailing
// blank; "list" with "[--json]" gives "usage: xelpxi list [--json]". No newline is added: callers
// put their own.
std::string usageLine(const CommandSpec &c) {
    return std::string("usage: xelpxi ") + c.name + (c.usage[0] != '\0' ? " " : "") + c.usage;
}

// Summaries are stored in lower case without a full stop, as the overview shows them; the help
// wants a sentence, so "close a card" becomes "Close a card.". The cast to unsigned char is needed
// because toupper is undefined for negative char values.
std::string sentence(const char *summary) {
    std::string text = summary;
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text + ".";
}

// The help of one command: usage, summary, arguments, options, details.
class CommandFormatter : public CLI::Formatter {
public:
    // Only a reference to the spec is kept, so the spec must outlive the formatter and the app
    // that holds it. The labels replace CLI11's heading "Positionals" with "Arguments" and blank
    // out its mark for required arguments.
    explicit CommandFormatter(const CommandSpec &spec) : spec_(spec) {
        label("Positionals", "Arguments");
        label("Options", "Options");
        label("REQUIRED", "");
        column_width(22);
    }
    // Overrides CLI11's layout to fix the order of the parts. The unnamed string is the program
    // name CLI11 would show; usageLine() already supplies it from the spec.
    std::string make_help(const CLI::App *app, std::string, CLI::AppFormatMode mode) const override {
        std::string text = usageLine(spec_) + "\n\n" + sentence(spec_.summary) + "\n";
        text += make_positionals(app);
        text += make_groups(app, mode);
        // The empty filter matters: with it get_subcommands() returns the declared subcommands,
        // without an argument only those that were parsed, and for a help text nothing need have
        // been parsed.
        if (!app->get_subcommands({}).empty()) text += make_subcommands(app, mode);
        if (spec_.details[0] != '\0') text += std::string("\n") + spec_.details;
        return text;
    }

private:
    const CommandSpec &spec_;
};

// A word that reads as an option, not as a (negative) number.
bool looksLikeOption(const std::string &word) {
    // The digit test decides: "-5" and "-0x10" pass as numbers and a lone "-" is a plain word,
    // while "-h" and "--json" count as options.
    if (word.size() < 2 || word[0] != '-') return false;
    return !(std::isdigit(static_cast<unsigned char>(word[1])) != 0);
}

// CLI11's parse errors in the command's own words.
std::string parseErrorText(const CLI::App &app, const CLI::ParseError &e) {
    // The cases below are told apart by the wording of CLI11's messages, so a change of that
    // wording in the library sends them to the last line, which shows its text as it is. The
    // string must stay a named variable because the match results point into it.
    const std::string what = e.what();
    std::smatch m;
    if (what == "A subcommand is required") {
        std::string text = "say";
        const auto subs = app.get_subcommands({});
        // For chassis, with its four subcommands, this gives: say "chassis info", "chassis
        // power-cycle", "chassis reset-wear" or "chassis reset". Testing for the first entry
        // before the last keeps "or" out when there is only one.
        for (size_t i = 0; i < subs.size(); ++i) {
            text += std::string(i == 0 ? " " : i + 1 == subs.size() ? " or " : ", ") + "\"" + app.get_name() +
                    " " + subs[i]->get_name() + "\"";
        }
        return text;
    }
    // The whole message must match, and the name must be a single word without blanks. The
    // captured name is the one given to add_option(), which is why RESOURCE can be singled out for
    // a fuller hint.
    if (std::regex_match(what, m, std::regex("(\\S+) is required"))) {
        if (m[1] == "RESOURCE") return "RESOURCE missing (a VISA resource name such as PXI1::1::INSTR)";
        return "too few arguments (" + m[1].str() + " missing)";
    }
    if (std::regex_match(what, m, std::regex("(-\\S+): .*missing"))) return m[1].str() + " needs a value";
    return what;
}

}  // namespace

// The caller owns the app and must keep it alive while the action runs: an action may hold
// pointers into it, as chassis does with its subcommands. Callers that want only the help leave
// action null.
std::unique_ptr<CLI::App> commandApp(const CommandSpec &command, Action *action) {
    auto app = std::make_unique<CLI::App>(command.summary, command.name);
    app->formatter(std::make_shared<CommandFormatter>(command));
    // Surplus words and unknown options do not make the parse throw; they collect in remaining(),
    // where runCommand() words the error itself.
    app->allow_extras();
    app->set_help_flag("-h,--help", "this help");
    Action made = command.define(*app);
    addForceOption(*app, command.name);
    if (action != nullptr) *action = made;
    return app;
}

std::string commandHelp(const CommandSpec &command) { return commandApp(command)->help(); }

// Looks the command up, parses into a fresh app, asks mayMoveRelays() and only then runs the
// action. Since the app and its argument storage are new on every call, no argument carries over
// from one command of a chain or shell line to the next.
int runCommand(Session &session, const std::string &name, const std::vector<std::string> &words) {
    const CommandSpec *c = findCommand(name);
    if (c == nullptr) {
        std::fprintf(stderr, "xelpxi: unknown command '%s' (see \"xelpxi help\")\n", name.c_str());
        return kExitUsage;
    }
    // Flushing standard output first keeps earlier results ahead of the error when both streams go
    // to the same place. Returning the status lets callers report and leave in one statement.
    auto usageError = [&](const std::string &message) {
        std::fflush(stdout);
        std::fprintf(stderr, "xelpxi: %s: %s\n%s\n(see \"xelpxi %s --help\")\n", name.c_str(), message.c_str(),
                     usageLine(*c).c_str(), name.c_str());
        return kExitUsage;
    };
    Action action;
    std::unique_ptr<CLI::App> app = commandApp(*c, &action);
    try {
        // CLI11's parse from a vector takes the words last first, so "RESOURCE 1 2" has to be
        // handed over as "2 1 RESOURCE".
        std::vector<std::string> reversed(words.rbegin(), words.rend());
        app->parse(reversed);
    } catch (const CLI::CallForHelp &) {
        // CallForHelp derives from ParseError, so its handler must stay ahead of the other one, or
        // a request for help would end as a usage error.
        std::fputs(app->help().c_str(), stdout);
        return kExitOk;
    } catch (const CLI::ParseError &e) {
        // An unknown option explains more than what it left missing.
        const std::vector<std::string> extra = app->remaining(true);
        auto option = std::find_if(extra.begin(), extra.end(), looksLikeOption);
        if (option != extra.end()) return usageError("unknown option " + *option);
        return usageError(parseErrorText(*app, e));
    }
    const std::vector<std::string> extra = app->remaining(true);  // the subcommands' (sn get) too
    if (!extra.empty()) {
        // An unknown option is named even when a surplus word stands before it: "open A B --x"
        // complains about --x, and only without it about B.
        auto option = std::find_if(extra.begin(), extra.end(), looksLikeOption);
        if (option != extra.end()) return usageError("unknown option " + *option);
        return usageError("too many arguments ('" + extra.front() + "')");
    }
    // Asked after the parse, since it reads the app, and before the watch and the clock begin, so
    // a refusal leaves neither of them started.
    if (!mayMoveRelays(session, *app, name)) return kExitFailed;
    session.watchBegin();
    session.clockBegin();
    int status;
    try {
        // Both exception types become a status here, so the end calls below are reached after them
        // too. Session::Failed has already been reported and brings only its exit status;
        // UsageError still needs its message printed.
        status = action(session);
    } catch (const UsageError &e) {
        status = usageError(e.message);
    } catch (const Session::Failed &f) {
        status = f.exitStatus;
    }
    std::fflush(stdout);
    session.clockEnd(name);
    session.watchEnd(name);
    return status;
}

// Three parts: fixed text, the list from the table, and a fixed tail. A new command appears in the
// list by itself, but the command names under --remote are plain text and do not follow the table.
std::string overviewHelp(bool withCommands) {
    std::string text =
        "usage: xelpxi [OPTIONS] COMMAND [ARGS] [+ COMMAND [ARGS]]...\n"
        "       xelpxi [OPTIONS] shell\n"
        "       xelpxi COMMAND --help\n"
        "\n"
        "Drives the XelPxi relay cards of a chassis through the XelPxi library.  With\n"
        "no VISA library on the system it runs on the simulated chassis installed with\n"
        "it, and says so.\n"
        "\n"
        "Options (before the first command):\n"
        "  --visa PATH|sim|system\n"
        "                      load this VISA library first (a vendor's libvisa.so),\n"
        "                      the simulated chassis installed with xelpxi (sim), or\n"
        "                      only the system's (system); also XELPXI_VISA\n"
        "  --chassis FILE      the simulated chassis of a chassis file; also XELSIM_CHASSIS\n"
        "  --shared NAME       the shared simulated chassis NAME (default xelpxi); also\n"
        "                      XELSIM_SHARED\n"
        "  --private           a simulated chassis of this run's own\n"
        "  --time-scale FACTOR the simulated chassis runs the library's waits at FACTOR\n"
        "                      x real time (0.01; 0: none); also XELSIM_TIME_SCALE\n"
        "  --remote HOST:PORT  run list, info, connect, disconnect, paths, can-connect,\n"
        "                      show, system, update, wear or panel on that machine's\n"
        "                      xelpxi serve\n"
        "  --token-file F, --tls-ca F, --tls-cert F, --tls-key F, --tls-server-name NAME\n"
        "                      how to reach it (docs/remote.md); the token also\n"
        "                      XELPXI_TOKEN\n"
        "  --version, -h/--help\n"
        "\n"
        "The simulated chassis is shared, like a real one: its cards keep their relays,\n"
        "memory and wear from one xelpxi run to the next, so\n"
        "  xelpxi switch PXI1::1::INSTR 1 1 1\n"
        "  xelpxi show PXI1::1::INSTR\n"
        "shows the closed path.  The shared chassis is the one named xelpxi, or the one\n"
        "XELSIM_SHARED or --shared NAME names; programs that set XELSIM_SHARED=xelpxi\n"
        "share it too.  --private gives the run a chassis of its own that starts with\n"
        "every relay open (as XELSIM_SHARED= does).  --chassis FILE racks the file's\n"
        "cards into the shared chassis, where they stay for the runs after it (with\n"
        "--private they last for the run; \"xelpxi chassis reset\" racks the default\n"
        "cards again).  \"xelpxi chassis power-cycle\"\n"
        "powers it off and on: every relay opens, flash, identity and wear stay.\n"
        "The library keeps its relay image in the process and a new run's image is\n"
        "empty, so a switch in a new run sends the card only its own path: to build\n"
        "up several paths, chain commands with \"+\" or type them into \"xelpxi shell\".\n"
        "xelpxi never closes a card by itself, so relays stay as they were set.\n"
        "\n"
        "To see everything at work: xelpxi tour\n";
    if (withCommands) {
        text += "\nCommands:\n";
        for (const CommandSpec &c : commandList()) {
            std::string head = std::string("  ") + c.name + (c.usage[0] != '\0' ? " " : "") + c.usage;
            text += head + "\n      " + c.summary + "\n";
        }
    }
    text +=
        "\n"
        "STATE is 0 (open) or 1 (closed).  RESOURCE is a VISA resource name such as\n"
        "PXI1::1::INSTR (see \"xelpxi list\").  A failing library status is shown with\n"
        "its message.  Exit status: 0 success, 1 a failure reported by the library or\n"
        "the card, 2 bad arguments.  A chain of commands stops at the first failure.\n";
    return text;
}

}  // namespace xelcli
