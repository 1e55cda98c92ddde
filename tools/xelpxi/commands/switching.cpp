// switch, crosspoint, stage, write, matrix: closing and opening paths.
#include <algorithm>
#include <cstdio>

#include "bitmap_args.h"
#include "command.h"
#include "type_lists.h"

namespace xelcli {

namespace {

// Turns command-line words into relay operations on one card. switch, stage and crosspoint each
// bring their arguments into a Point, make one library call and report it; refusedPoint explains a
// refusal with the range that applies. stage and write belong together, the first storing points
// and the second sending them, while matrix replaces the state of the whole card through
// parseBitmap. channels() decides between the channel and the row-and-column wording, and a card
// without a type counts as not having channels.
bool channels(const OpenCard &card) { return card.model != nullptr && card.model->layout == xelpxi::CardLayout::channels; }

// "row 2, column 5" or "channel 5".
std::string pointName(const OpenCard &card, int row, int column) {
    // The row is left out on a channel card even if the user gave one in the three-word form.
    if (channels(card)) return "channel " + std::to_string(column);
    return "row " + std::to_string(row) + ", column " + std::to_string(column);
}

// The default row of 1 is what the channel form relies on: the library calls take a row and a
// column, so channel 5 travels as row 1, column 5.
struct Point {
    int row = 1, column = 0, state = 0;
};

// ROW COL STATE, or CH STATE on switch cards.
Point readPoint(const OpenCard &card, const std::vector<std::string> &words) {
    Point p;
    // The two-word form is accepted on channel cards only, so "5 1" there gives row 1, column 5,
    // state 1. The three-word form below is accepted on every card, and its row is left for the
    // library to judge.
    if (words.size() == 2 && channels(card)) {
        p.column = wholeNumber(words[0], "CHANNEL");
        p.state = relayState(words[1]);
        return p;
    }
    if (words.size() == 3) {
        p.row = wholeNumber(words[0], "ROW");
        p.column = wholeNumber(words[1], "COLUMN");
        p.state = relayState(words[2]);
        return p;
    }
    if (words.size() == 2) throw UsageError{std::string("the ") + card.name() + " is a matrix card: give ROW COLUMN STATE"};
    throw UsageError{words.size() < 2 ? "too few arguments" : "too many arguments"};
}

// Which part of a point the library refused, with its range on this card
// (staged: the range of XEL_SetMatrixData).
std::string refusedPoint(const OpenCard &card, const Point &p, int status, bool staged = false) {
    // Without a card type there are no ranges to quote, so the refusal gets no added explanation.
    if (card.model == nullptr) return "";
    const xelpxi::CardType &m = *card.model;
    // A staged_columns of 0 means that staging has no limit of its own and the card's columns
    // apply. If a type had 40 columns and staged 20, a refused staging of column 30 would be told
    // the range 1 to 20 with "(it stages 20 of its 40)" added, while a direct switch would be
    // judged by 40.
    const int columns = staged && m.staged_columns != 0 ? m.staged_columns : m.columns;
    switch (status) {
    case XEL_ERR_ROW_RANGE:
        // Only a matrix card gets a row message; on the others the row is normally the default and
        // not something the user typed.
        return m.layout == xelpxi::CardLayout::matrix ? outsideRange("row", p.row, 1, m.rows, card) : "";
    case XEL_ERR_COLUMN_RANGE:
        return outsideRange(channels(card) ? "channel" : "column", p.column, 1, columns, card) +
               (columns != m.columns ? " (it stages " + std::to_string(columns) + " of its " +
                                           std::to_string(m.columns) + ")"
                                     : "");
    case XEL_ERR_STATE_RANGE:
        return stateRange(p.state);
    default:
        return "";
    }
}

struct PointArgs {
    std::string resource;
    std::vector<std::string> point;
    std::string delay;
};

void addPoint(CLI::App &app, PointArgs &a) {
    addResource(app, a.resource);
    // Built on the first call and then shared by switch and stage. Being static, it also keeps the
    // pointer given to addWords valid after this function returns.
    static const std::string what =
        "ROW COLUMN STATE on a matrix card, CHANNEL STATE on a " +
        modelList([](const xelpxi::CardType &t) { return t.layout == xelpxi::CardLayout::channels; }, " or ");
    addWords(app, "POINT", a.point, what.c_str());
}

int runSwitch(Session &s, const PointArgs &a) {
    OpenCard &card = s.card(a.resource);
    // The point is read before anything is sent, so a malformed one ends as a UsageError with the
    // relays untouched.
    Point p = readPoint(card, a.point);
    s.noteIfNotInitialised(card);
    auto why = [&](int status) { return refusedPoint(card, p, status); };
    bool path;
    if (!a.delay.empty()) {
        long long ms = 0;
        // The limits are those of a 32-bit int, which makes the cast below exact: 2147483647 is
        // accepted and 2147483648 is a usage error.
        if (!parseInteger(a.delay, -2147483648LL, 2147483647LL, ms)) throw UsageError{"--delay must be milliseconds"};
        path = notePath(s, card, xelpxi::Capability::switch_delay, "timed switch path");
        int st = XEL_OpSwitchDelay(card.handle, p.row, p.column, p.state, static_cast<int>(ms));
        if (!s.check(card.resource, "XEL_OpSwitchDelay", st, why)) return kExitFailed;
    } else {
        path = notePath(s, card, xelpxi::Capability::switching, "switch path");
        if (!s.check(card.resource, "XEL_OpSwitch", XEL_OpSwitch(card.handle, p.row, p.column, p.state), why)) {
            return kExitFailed;
        }
    }
    // The relay's new state is claimed only if notePath returned true; a successful call without
    // it ends quietly with kExitOk.
    if (path) std::printf("%s: %s %s\n", card.resource.c_str(), stateWord(p.state), pointName(card, p.row, p.column).c_str());
    return kExitOk;
}

struct CrosspointArgs {
    std::string resource, row, column, state;
    bool stage = false;
};

int runCrosspoint(Session &s, const CrosspointArgs &a) {
    OpenCard &card = s.card(a.resource);
    int row = wholeNumber(a.row, "ROW"), column = wholeNumber(a.column, "COLUMN"), state = relayState(a.state);
    s.noteIfNotInitialised(card);
    // Chooses between two families of calls. With this capability the card gets
    // XEL_OpCrosspointState; any other card gets the 7340 calls, and if it supports neither, the
    // library's status says so.
    bool type1 = card.has(xelpxi::Capability::crosspoint_relay);
    // Tested before any library call, so the wrong combination changes nothing on the card.
    if (type1 && a.stage) throw UsageError{"--stage is for the 7340; the 7350 has \"stage\" and \"write\""};
    // This choice must follow the same conditions as the call below it, because the name is what
    // an error report blames.
    const char *op = type1 ? "XEL_OpCrosspointState" : a.stage ? "XEL_OpCrosspointEX" : "XEL_OpCrosspoint";
    int st = type1 ? XEL_OpCrosspointState(card.handle, row, column, state)
                   : a.stage ? XEL_OpCrosspointEX(card.handle, row, column, state)
                             : XEL_OpCrosspoint(card.handle, row, column, state);
    // Filled in only so that refusedPoint can explain a refusal; the calls above took the separate
    // values.
    Point p;
    p.row = row;
    p.column = column;
    p.state = state;
    if (!s.check(card.resource, op, st, [&](int status) { return refusedPoint(card, p, status); })) return kExitFailed;
    if (type1) {
        // XEL_OpCrosspointState moves the crosspoint relay alone.
        std::printf("%s: %s the crosspoint relay of %d:%d (the relays of its path stay as they were)\n",
                    card.resource.c_str(), state == 0 ? "opened" : state == 1 ? "closed" : "set", row, column);
    } else {
        // When staging, the state moves to the end of the line, as in "staged crosspoint 2:5
        // closed", so that it does not read as a relay that has already moved.
        std::printf("%s: %s crosspoint %d:%d%s\n", card.resource.c_str(), a.stage ? "staged" : stateWord(state), row,
                    column, a.stage ? (state == 0 ? " open" : " closed") : "");
    }
    return kExitOk;
}

int runStage(Session &s, const PointArgs &a) {
    OpenCard &card = s.card(a.resource);
    Point p = readPoint(card, a.point);
    s.noteIfNotInitialised(card);
    bool path = notePath(s, card, xelpxi::Capability::staging, "staging path");
    // The true passed to refusedPoint selects the range for staging, which can be narrower than
    // the card's own.
    if (!s.check(card.resource, "XEL_SetMatrixData", XEL_SetMatrixData(card.handle, p.row, p.column, p.state),
                 [&](int status) { return refusedPoint(card, p, status, true); })) {
        return kExitFailed;
    }
    if (path) std::printf("%s: staged %s %s (sent by \"write\")\n", card.resource.c_str(),
                pointName(card, p.row, p.column).c_str(), p.state == 0 ? "open" : "closed");
    return kExitOk;
}

int runWrite(Session &s, OpenCard &card) {
    bool path = notePath(s, card, xelpxi::Capability::staging, "staging path");
    if (!s.check(card.resource, "XEL_WriteMatrixData", XEL_WriteMatrixData(card.handle))) return kExitFailed;
    if (path) std::printf("%s: staged relays written\n", card.resource.c_str());
    return kExitOk;
}

struct MatrixArgs {
    std::string resource;
    std::vector<std::string> bitmap;
};

int runMatrix(Session &s, const MatrixArgs &a) {
    OpenCard &card = s.card(a.resource);
    // parseBitmap takes the model by reference, so this test has to come before the dereference.
    if (card.model == nullptr) throw UsageError{card.resource + " has no card type, so no bitmap layout"};
    BitmapRequest req = parseBitmap(*card.model, a.bitmap);
    // parseBitmap returns its complaint as text instead of throwing it; turning it into a
    // UsageError here stops the command before XEL_OpMatrix.
    if (!req.error.empty()) throw UsageError{req.error};
    for (const std::string &n : req.notes) s.note(n);
    s.noteIfNotInitialised(card);
    // Every word given is passed on, including those beyond what the card's bitmap uses; the
    // report below accounts for the surplus.
    int count = static_cast<int>(req.words.size());
    if (!s.check(card.resource, "XEL_OpMatrix", XEL_OpMatrix(card.handle, req.words.data(), count))) {
        return kExitFailed;
    }
    int closed = 0;
    // Only words within the card's bitmap are counted. With three words for a card whose bitmap
    // has two, count is 3 and read is 2, and the report adds that the last 1 was not read.
    const int read = std::min(count, card.model->bitmap_words);
    for (int i = 0; i < read; ++i) {
        // Each step clears the lowest set bit, so the loop runs once per set bit: 0xD becomes 0xC,
        // then 0x8, then 0, which counts 3.
        for (std::uint32_t w = req.words[static_cast<size_t>(i)]; w != 0; w &= w - 1) ++closed;
    }
    std::printf("%s: bitmap of %d word%s applied (%d bit%s set)", card.resource.c_str(), read, read == 1 ? "" : "s",
                closed, closed == 1 ? "" : "s");
    if (count > read) {
        std::printf("; the %s reads %d word%s, so the last %d given %s not read", card.name(), read,
                    read == 1 ? "" : "s", count - read, count - read == 1 ? "was" : "were");
    }
    std::printf("\n");
    return kExitOk;
}

}  // namespace

// The models in the summary are picked from the card types by a filter, so a channel card without
// the switching capability is not named, and the text follows the table when types change.
CommandSpec switchCommand() {
    return {"switch", "RESOURCE ROW COL STATE | RESOURCE CH STATE [--delay MS]",
            keptText("close (1) or open (0) one crosspoint, or one channel of a " +
                     modelList([](const xelpxi::CardType &t) {
                         return t.layout == xelpxi::CardLayout::channels && t.has(xelpxi::Capability::switching);
                     }, " or ")),
            "--delay MS uses the timed switch of the 7350 (a wait of MS after each driver\n"
            "word instead of the busy handshake).\n",
            withArgs<PointArgs>(
                [](CLI::App &app, PointArgs &a) {
                    addPoint(app, a);
                    app.add_option("--delay", a.delay, "the timed switch of a 7350: wait MS after each driver word")
                        ->type_name("MS");
                },
                runSwitch)};
}

CommandSpec crosspointCommand() {
    return {"crosspoint", "RESOURCE ROW COL STATE [--stage]",
            keptText("one crosspoint of a " +
                     modelList([](const xelpxi::CardType &t) {
                         // The two capabilities match the two branches of runCrosspoint: the relay
                         // alone, or the crosspoint calls of the 7340.
                         return t.has(xelpxi::Capability::crosspoint_relay) || t.has(xelpxi::Capability::crosspoints);
                     }, " or ") +
                     " by row and column"),
            "On a 7340 every call applies the whole crosspoint state; --stage only stores\n"
            "the crosspoint, and the next crosspoint command applies it.\n",
            withArgs<CrosspointArgs>(
                [](CLI::App &app, CrosspointArgs &a) {
                    addResource(app, a.resource);
                    addWord(app, "ROW", a.row, "the row");
                    addWord(app, "COL", a.column, "the column");
                    addWord(app, "STATE", a.state, "0 open, 1 closed");
                    app.add_flag("--stage", a.stage, "7340: store the crosspoint; the next crosspoint applies it");
                },
                runCrosspoint)};
}

// Shares PointArgs and addPoint with switch but declares no --delay, so that field stays empty
// here.
CommandSpec stageCommand() {
    return {"stage", "RESOURCE ROW COL STATE | RESOURCE CH STATE", "stage a crosspoint or channel without sending it",
            keptText(refill("Staged relays go to the card with \"write\" (or with any later operation that "
                            "sends the card's relays).  Types " +
                            modelsWith(xelpxi::Capability::staging) + ".")),
            withArgs<PointArgs>(addPoint, runStage)};
}

CommandSpec writeCommand() {
    return {"write", "RESOURCE", "send the staged relays to the card", "",
            [](CLI::App &app) { return onCard(app, runWrite); }};
}

// By the numbering in the help text, point 37 is bit 5 of word 1, since 37 / 32 is 1 with 5 left
// over. Because unnamed relays open, this command replaces the card's state and does not add to
// it.
CommandSpec matrixCommand() {
    return {"matrix", "RESOURCE 0xWORD... | RESOURCE ROW:COL... | RESOURCE CH...",
            "set every relay of the card from a bitmap",
            "Give the bitmap as 32-bit words in hexadecimal (point i is bit i % 32 of word\n"
            "i / 32), or list the points to close: ROW:COL on matrix cards, channel or\n"
            "relay numbers on the others.  Every relay not named opens.\n"
            "Example: xelpxi matrix PXI1::1::INSTR 1:1 2:14\n",
            withArgs<MatrixArgs>(
                [](CLI::App &app, MatrixArgs &a) {
                    addResource(app, a.resource);
                    addWords(app, "BITMAP", a.bitmap, "hexadecimal words, or the points to close");
                },
                runMatrix)};
}

}  // namespace xelcli
