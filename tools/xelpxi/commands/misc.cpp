// devtype, error, version, help: commands that need no card.
#include <cstdio>

#include "bitmap_args.h"
#include "command.h"

namespace xelcli {

namespace {

// A negative result means that no type was read, and the session is left unchanged. Otherwise the
// type is stored in the session, so it has an effect only on cards opened through that session
// later.
int runDevType(Session &s) {
    int type = XEL_ReadDevType();
    if (type < 0) {
        std::fprintf(stderr, "xelpxi: devtype: no card type in devtype.txt of the working directory (%s)\n",
                     Session::describe(type).c_str());
        return kExitFailed;
    }
    s.setForcedType(type);
    std::printf("single-card mode: every open uses slot 0 with card type %d\n", type);
    return kExitOk;
}

int runVersion(Session &) {
    // Zeroed so that it can be printed as a string; the call's result is not looked at.
    char version[XEL_VERSION_SIZE] = {};
    XEL_GetLibVersion(version);
    std::printf("XelPxi library %s\n", version);
    return kExitOk;
}

}  // namespace

CommandSpec devtypeCommand() {
    return {"devtype", "", "single-card mode from devtype.txt in the working directory", "",
            [](CLI::App &) -> Action { return runDevType; }};
}

CommandSpec errorCommand() {
    return {"error", "CODE", "the message of a status code", "", [](CLI::App &app) -> Action {
                // Shared with the action, which reads the text after this callback has returned
                // and the command line has been parsed.
                auto code = std::make_shared<std::string>();
                addWord(app, "CODE", *code, "a status returned by the library");
                return [code](Session &) {
                    // A VISA status may be given as its 32-bit pattern (0xBFFF0015).
                    long long value = 0;
                    // The range joins the signed and the unsigned 32-bit range, so a status can be
                    // typed either way.
                    if (!parseInteger(*code, -2147483648LL, 0xFFFFFFFFLL, value)) {
                        throw UsageError{"CODE must be a whole number (a status, or its 32-bit pattern 0x...), not '" +
                                         *code + "'"};
                    }
                    // Going through the unsigned type keeps the 32 bits and gives both spellings
                    // the same status: 0xBFFF0015 is 3221159957 and becomes -1073807339, and
                    // typing -1073807339 ends at that value too.
                    const int status = static_cast<int>(static_cast<std::uint32_t>(value));
                    std::printf("%s\n", Session::describe(status).c_str());
                    return kExitOk;
                };
            }};
}

CommandSpec versionCommand() {
    return {"version", "", "the library version", "", [](CLI::App &) -> Action { return runVersion; }};
}

struct HelpArgs {
    std::string name;
    bool man = false, completion = false;
};

// The two flags are handled first and refuse a command name, since their output covers all
// commands. If both are given, the man page wins.
int runHelp(Session &, const HelpArgs &a) {
    if (a.man || a.completion) {
        if (!a.name.empty()) throw UsageError{"--man and --bash-completion cover every command"};
        // fputs and not printf, because a percent sign in the help texts would be taken as a
        // format.
        std::fputs((a.man ? manPage() : bashCompletion()).c_str(), stdout);
        return kExitOk;
    }
    if (a.name.empty()) {
        std::fputs(overviewHelp().c_str(), stdout);
        return kExitOk;
    }
    const CommandSpec *c = findCommand(a.name);
    // An unknown name is a usage error, which runCommand turns into an exit status, so c is valid
    // from here on.
    if (c == nullptr) throw UsageError{"no command '" + a.name + "'"};
    std::fputs(commandHelp(*c).c_str(), stdout);
    return kExitOk;
}

CommandSpec helpCommand() {
    return {"help", "[COMMAND] [--man | --bash-completion]", "this overview, or the help of one command",
            "--man prints the man page, --bash-completion the completion script for bash,\n"
            "both made from the same help texts (they are installed with the command).\n",
            withArgs<HelpArgs>(
                [](CLI::App &app, HelpArgs &a) {
                    // COMMAND is optional, and an empty name is what makes runHelp print the
                    // overview.
                    app.add_option("COMMAND", a.name, "the command to explain")->type_name("");
                    app.add_flag("--man", a.man, "the man page (troff)");
                    app.add_flag("--bash-completion", a.completion, "the bash completion script");
                },
                runHelp)};
}

}  // namespace xelcli
