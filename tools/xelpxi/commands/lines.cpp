// row, col, lt, ma, dc: the line relays of the 7350 and the 7370K.
#include <cstdio>

#include "command.h"

namespace xelcli {

namespace {

// row, col, lt, ma: RESOURCE SUBUNIT NUMBER STATE.
struct LineRelay {
    const char *name, *usage, *summary, *operation;
    int (*op)(XelHandle, int, int, int);
    unsigned cap;
    const char *what;     // "row", "LT", ... in messages
    const char *numberName;  // the argument: "ROW", "COL", "N"
};

CommandSpec lineCommand(const LineRelay &l) {
    return {l.name, l.usage, l.summary, "", [l](CLI::App &app) -> Action {
                auto words = std::make_shared<std::vector<std::string>>(4);
                addResource(app, (*words)[0]);
                addWord(app, "SUBUNIT", (*words)[1], "the sub-unit");
                addWord(app, l.numberName, (*words)[2], "the relay's number");
                addWord(app, "STATE", (*words)[3], "0 open, 1 closed");
                return [l, words](Session &s) {
                    OpenCard &card = s.card((*words)[0]);
                    int sub = wholeNumber((*words)[1], "SUBUNIT"), number = wholeNumber((*words)[2], l.numberName);
                    int state = relayState((*words)[3]);
                    s.noteIfNotInitialised(card);
                    notePath(s, card, l.cap, std::string(l.what) + " relays");
                    if (!s.check(card.resource, l.operation, l.op(card.handle, sub, number, state))) return kExitFailed;
                    std::printf("%s: %s sub-unit %d %s %d\n", card.resource.c_str(), stateWord(state), sub, l.what,
                                number);
                    return kExitOk;
                };
            }};
}

struct DcArgs {
    std::string resource, channel, state;
};

int runDc(Session &s, const DcArgs &a) {
    OpenCard &card = s.card(a.resource);
    int channel = wholeNumber(a.channel, "CHANNEL"), state = relayState(a.state);
    s.noteIfNotInitialised(card);
    notePath(s, card, kDcPower, "DC-power relays");
    if (!s.check(card.resource, "XEL_SetDCPower", XEL_SetDCPower(card.handle, channel, state))) return kExitFailed;
    std::printf("%s: %s DC-power channel %d\n", card.resource.c_str(), stateWord(state), channel);
    return kExitOk;
}

}  // namespace

CommandSpec rowCommand() {
    return lineCommand({"row", "RESOURCE SUBUNIT ROW STATE", "a row relay of a 7350 sub-unit", "XEL_SetRowState",
                        XEL_SetRowState, kLines, "row", "ROW"});
}

CommandSpec colCommand() {
    return lineCommand({"col", "RESOURCE SUBUNIT COL STATE", "a column relay of a 7350 sub-unit", "XEL_SetColState",
                        XEL_SetColState, kLines, "column", "COL"});
}

CommandSpec ltCommand() {
    return lineCommand({"lt", "RESOURCE SUBUNIT N STATE", "an LT relay of a 7350", "XEL_SetLTState", XEL_SetLTState,
                        kLines, "LT", "N"});
}

CommandSpec maCommand() {
    return lineCommand({"ma", "RESOURCE SUBUNIT N STATE", "an MA relay of a 7350 or 7370K", "XEL_SetMAState",
                        XEL_SetMAState, kMa, "MA", "N"});
}

CommandSpec dcCommand() {
    return {"dc", "RESOURCE CHANNEL STATE", "a DC-power relay (1-5) of a 7370K", "",
            withArgs<DcArgs>(
                [](CLI::App &app, DcArgs &a) {
                    addResource(app, a.resource);
                    addWord(app, "CHANNEL", a.channel, "the DC-power channel, 1-5");
                    addWord(app, "STATE", a.state, "0 open, 1 closed");
                },
                runDc)};
}

}  // namespace xelcli
