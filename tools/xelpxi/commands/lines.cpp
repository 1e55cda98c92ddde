// row, col, lt, ma, dc: the line relays of the 7350 and the 7370K.
#include <cstdio>

#include "command.h"
#include "type_lists.h"

namespace xelcli {

namespace {

// The line relays' ranges (the library checks them; the command names the
// refused argument with its range).
constexpr int kSubUnits7350 = 4;
// Also the limit for LT and MA numbers in refusedLine, which share one status with the rows.
constexpr int kLines7350 = 8;      // rows, LT and MA relays of a 7350 sub-unit
// An MA relay numbered 20 is thus within range on a 7370K but not on a 7350, which stops at 8.
constexpr int kMa7370K = 32;
constexpr int kDcChannels = 5;

// Which argument of a line relay the library refused.
std::string refusedLine(const OpenCard &card, const char *what, int sub, int number, int state, int status) {
    const bool is7350 = card.has(xelpxi::Capability::line_relays);  // the 7350 (the 7370K has MA relays only)
    const std::string name = what;
    switch (status) {
    case XEL_ERR_SUBUNIT:
        if (name == "MA" && is7350 && sub >= 3 && sub <= 4) {
            return "sub-unit " + std::to_string(sub) + " of a 7350 has no MA relays: only sub-units 1 and 2 have them";
        }
        return outsideRange("sub-unit", sub, 1, kSubUnits7350, card);
    case XEL_ERR_ROW_RANGE:
        return outsideRange(name, number, 1, name == "MA" && !is7350 ? kMa7370K : kLines7350, card);
    case XEL_ERR_COLUMN_RANGE:
        if (name != "column") return "";
        if (sub >= 1 && sub <= 2) return "column " + std::to_string(number) + " is outside 1-13 of sub-unit " +
                                          std::to_string(sub) + " on a 7350";
        if (sub >= 3 && sub <= 4) return "column " + std::to_string(number) + " is outside 13-26 of sub-unit " +
                                          std::to_string(sub) + " on a 7350";
        return outsideRange("column", number, 1, 26, card);
    case XEL_ERR_STATE_RANGE:
        return stateRange(state);
    default:
        return "";
    }
}

// row, col, lt, ma: RESOURCE SUBUNIT NUMBER STATE.
struct LineRelay {
    const char *name, *usage, *summary, *operation;
    int (*op)(XelHandle, int, int, int);
    xelpxi::Capability cap;
    const char *what;     // "row", "LT", ... in messages
    const char *numberName;  // the argument: "ROW", "COL", "N"
};

CommandSpec lineCommand(const LineRelay &l) {
    // l is captured by value because the callers pass a temporary that is gone before the command
    // is declared or run.
    return {l.name, l.usage, l.summary, "", [l](CLI::App &app) -> Action {
                // Shared with the returned action, which runs after this callback has ended. The
                // four strings exist from the start because the options refer to them; adding
                // elements later could move them.
                auto words = std::make_shared<std::vector<std::string>>(4);
                addResource(app, (*words)[0]);
                addWord(app, "SUBUNIT", (*words)[1], "the sub-unit");
                addWord(app, l.numberName, (*words)[2], "the relay's number");
                addWord(app, "STATE", (*words)[3], "0 open, 1 closed");
                return [l, words](Session &s) {
                    OpenCard &card = s.card((*words)[0]);
                    // All words are converted before the library is called, so a malformed
                    // argument switches no relay.
                    int sub = wholeNumber((*words)[1], "SUBUNIT"), number = wholeNumber((*words)[2], l.numberName);
                    int state = relayState((*words)[3]);
                    s.noteIfNotInitialised(card);
                    bool path = notePath(s, card, l.cap, std::string(l.what) + " relays");
                    // Captures by reference, which is fine because it is used only within this
                    // call, while the arguments are still alive.
                    auto why = [&](int status) { return refusedLine(card, l.what, sub, number, state, status); };
                    if (!s.check(card.resource, l.operation, l.op(card.handle, sub, number, state), why)) {
                        return kExitFailed;
                    }
                    // A call can succeed on a card that has no such relays. Then nothing is
                    // printed here, so that no line claims a switched relay, and the command still
                    // exits with success.
                    if (path) std::printf("%s: %s sub-unit %d %s %d\n", card.resource.c_str(), stateWord(state), sub, l.what,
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
    bool path = notePath(s, card, xelpxi::Capability::dc_power, "DC-power relays");
    auto why = [&](int status) {
        return status == XEL_ERR_COLUMN_RANGE ? outsideRange("DC-power channel", channel, 1, kDcChannels, card)
               : status == XEL_ERR_STATE_RANGE ? stateRange(state)
                                               : std::string();
    };
    if (!s.check(card.resource, "XEL_SetDCPower", XEL_SetDCPower(card.handle, channel, state), why)) {
        return kExitFailed;
    }
    if (path) std::printf("%s: %s DC-power channel %d\n", card.resource.c_str(), stateWord(state), channel);
    return kExitOk;
}

}  // namespace

CommandSpec rowCommand() {
    return lineCommand({"row", "RESOURCE SUBUNIT ROW STATE", "a row relay of a 7350 sub-unit", "XEL_SetRowState",
                        XEL_SetRowState, xelpxi::Capability::line_relays, "row", "ROW"});
}

CommandSpec colCommand() {
    return lineCommand({"col", "RESOURCE SUBUNIT COL STATE", "a column relay of a 7350 sub-unit", "XEL_SetColState",
                        XEL_SetColState, xelpxi::Capability::line_relays, "column", "COL"});
}

CommandSpec ltCommand() {
    return lineCommand({"lt", "RESOURCE SUBUNIT N STATE", "an LT relay of a 7350", "XEL_SetLTState", XEL_SetLTState,
                        xelpxi::Capability::line_relays, "LT", "N"});
}

CommandSpec maCommand() {
    return lineCommand({"ma", "RESOURCE SUBUNIT N STATE",
                        keptText("an MA relay of a " +
                                 modelList([](const xelpxi::CardType &t) { return t.has(xelpxi::Capability::ma_relays); },
                                           " or ")),
                        "XEL_SetMAState",
                        XEL_SetMAState, xelpxi::Capability::ma_relays, "MA", "N"});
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
