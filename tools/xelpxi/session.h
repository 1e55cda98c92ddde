// State of one xelpxi run: the cards opened so far (the library keeps their
// relay images in this process), what was initialised, and how results are
// reported.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "XelPxi.h"
#include "xelpxi/cards.hpp"
#include "xelpxi/xelpxi.hpp"
#include "xelsim_functions.h"

namespace xelcli {

// Bad arguments: reported with the command's usage, exit status 2.
struct UsageError {
    std::string message;
};

// Exit statuses of the command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The simulated chassis' control functions, found at run time (all nullptr
// when the VISA library is another one).
// The simulated chassis' control functions (all null on another VISA).
using SimControl = xelsim::Functions;

struct OpenCard {
    std::string resource;
    XelHandle handle = 0;
    std::uint16_t modelCode = 0;
    const xelpxi::CardType *model = nullptr;  // nullptr: no card type (e.g. "683")

    const char *name() const { return model != nullptr ? model->model : "untyped card"; }
    bool has(xelpxi::Capability cap) const { return model != nullptr && model->has(cap); }
};

class Session {
public:
    Session();
    // Gives up the signal layer's cards without touching them: their paths
    // stay connected when the command ends, as every relay command leaves
    // its relays.
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // The card of a resource, opened at its first use in this run.  Throws
    // Failed when the open fails (the status is reported).
    OpenCard &card(const std::string &resource);
    // Whether the run holds a card open (through the library or the layer).
    bool holdsCards() const { return !cards_.empty() || !signalCards_.empty(); }
    // Forgets a card (after its close).
    void forget(const std::string &resource);

    // The card as the signal layer holds it, for the path commands: opened
    // and initialised (every relay opens) by the first path command on it in
    // this run, which then keeps its paths for the run.  Other commands on
    // the card use the layer's session from then on.  Throws Failed when the
    // open fails (the error is reported).  A query (keepRelays) opens the
    // card without initialising it: its relays stay as an earlier run left
    // them, and the layer knows no path of it until a path command of this
    // run changes its relays (which initialises it first).
    xelpxi::Card &signalCard(const std::string &resource, bool keepRelays = false);

    // Prints a failing status as "RESOURCE: OPERATION: STATUS MESSAGE" on
    // stderr and returns false; a positive VISA completion code is noted and
    // counts as success.
    bool check(const std::string &where, const char *operation, int status);
    // The same, with why(status) added in parentheses to a failure when it
    // is not empty (which argument was refused, and its valid range).
    bool check(const std::string &where, const char *operation, int status,
               const std::function<std::string(int)> &why);
    // Message of a status from the library.
    static std::string message(int status);
    // Status with its message: "-6 Matrix column value out of range.", and a
    // VISA status with its standard name: "-1073807339 VI_ERROR_TMO
    // (0xBFFF0015) Unknown Error by VISA API".
    static std::string describe(int status);
    // "its cards are PXI1::1::INSTR (7350), ..." (or "it has no card"): for
    // the message of a resource the chassis lacks.
    static std::string chassisCards();

    void markInitialised(const std::string &resource) { initialised_.insert(resource); }
    // On a private simulated chassis, notes (once per card) that a relay
    // operation acts on a card that this run has not initialised.
    void noteIfNotInitialised(const OpenCard &card);
    // A note on stderr ("note: ...").
    void note(const std::string &text);

    void setForcedType(int type) { forcedType_ = type; }
    bool inShell() const { return inShell_; }
    void setInShell(bool on) { inShell_ = on; }

    // On the simulated chassis, a command runs between these two: the
    // simulator traces every register access, and the end reports on stderr
    // each access that failed (with its VISA status), whatever the library
    // returned; the library's operations report only the status of their
    // last access.  Calls nest (the tour); each failure is reported once.
    void watchBegin();
    void watchEnd(const std::string &command);
    // While the simulated chassis runs its waits at a time scale other than
    // 1, the end of a command that waited says how much simulated time it
    // waited, in how much real time.  Nests like the watch.
    void clockBegin();
    void clockEnd(const std::string &command);
    // Whether the simulated chassis is shared by the processes of the machine.
    bool sharedChassis() const;

    const SimControl &sim() const { return sim_; }
    // The simulated chassis' time scale (docs/simulated-time.md); 1 on a vendor's VISA.
    double timeScale() const { return sim_.time_scale != nullptr ? sim_.time_scale() : 1.0; }

    // A command that has reported its failure ends with this status.
    struct Failed {
        int exitStatus;
    };

private:
    SimControl sim_;
    std::map<std::string, OpenCard> cards_;
    std::map<std::string, xelpxi::Card> signalCards_;
    std::set<std::string> initialised_;
    std::set<std::string> noted_;
    int forcedType_ = 0;
    bool inShell_ = false;
    int watchDepth_ = 0;
    size_t watchReported_ = 0;  // trace entries already looked at
    struct ClockMark {
        long long simulatedMs;
        std::chrono::steady_clock::time_point real;
    };
    std::vector<ClockMark> clockMarks_;
    long long clockReported_ = 0;  // simulated time already reported
};

}  // namespace xelcli
