// State of one xelpxi run: the cards opened so far (the library keeps their
// relay images in this process), what was initialised, and how results are
// reported.
#pragma once

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "XelPxi.h"
#include "card_models.h"
#include "xelsim.h"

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
struct SimControl {
    int (*loadChassisFile)(const char *, char *, int) = nullptr;
    int (*matrixView)(const char *, XelsimMatrixView *) = nullptr;
    int (*relayWords)(const char *, uint32_t *, int) = nullptr;
    int (*cardSpec)(const char *, XelsimCardSpec *) = nullptr;

    static SimControl find();
    bool present() const { return matrixView != nullptr; }
};

struct OpenCard {
    std::string resource;
    XelHandle handle = 0;
    std::uint16_t modelCode = 0;
    const CardModel *model = nullptr;  // nullptr: no card type (e.g. "683")

    const char *name() const { return model != nullptr ? model->name : "untyped card"; }
    bool has(unsigned cap) const { return model != nullptr && model->has(cap); }
};

class Session {
public:
    Session();

    // The card of a resource, opened at its first use in this run.  Throws
    // Failed when the open fails (the status is reported).
    OpenCard &card(const std::string &resource);
    // Forgets a card (after its close).
    void forget(const std::string &resource);

    // Prints a failing status as "RESOURCE: OPERATION: STATUS MESSAGE" on
    // stderr and returns false; a positive VISA completion code is noted and
    // counts as success.
    bool check(const std::string &where, const char *operation, int status);
    // Message of a status from the library.
    static std::string message(int status);
    // Status with its message: "-6 Matrix column value out of range.".
    static std::string describe(int status);

    void markInitialised(const std::string &resource) { initialised_.insert(resource); }
    // On the simulated chassis, notes (once per card) that a relay operation
    // acts on a card that this run has not initialised.
    void noteIfNotInitialised(const OpenCard &card);
    // A note on stderr ("note: ...").
    void note(const std::string &text);

    void setForcedType(int type) { forcedType_ = type; }

    const SimControl &sim() const { return sim_; }

    // A command that has reported its failure ends with this status.
    struct Failed {
        int exitStatus;
    };

private:
    SimControl sim_;
    std::map<std::string, OpenCard> cards_;
    std::set<std::string> initialised_;
    std::set<std::string> noted_;
    int forcedType_ = 0;
};

}  // namespace xelcli
