// devtype, error, version, help: commands that need no card.
#include <cstdio>

#include "command.h"

namespace xelcli {

namespace {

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
                auto code = std::make_shared<std::string>();
                addWord(app, "CODE", *code, "a status returned by the library");
                return [code](Session &) {
                    std::printf("%s\n", Session::describe(wholeNumber(*code, "CODE")).c_str());
                    return kExitOk;
                };
            }};
}

CommandSpec versionCommand() {
    return {"version", "", "the library version", "", [](CLI::App &) -> Action { return runVersion; }};
}

CommandSpec helpCommand() {
    return {"help", "[COMMAND]", "this overview, or the help of one command", "", [](CLI::App &app) -> Action {
                auto name = std::make_shared<std::string>();
                app.add_option("COMMAND", *name, "the command to explain")->type_name("");
                return [name](Session &) {
                    if (name->empty()) {
                        std::fputs(overviewHelp().c_str(), stdout);
                        return kExitOk;
                    }
                    const CommandSpec *c = findCommand(*name);
                    if (c == nullptr) throw UsageError{"no command '" + *name + "'"};
                    std::fputs(commandHelp(*c).c_str(), stdout);
                    return kExitOk;
                };
            }};
}

}  // namespace xelcli
