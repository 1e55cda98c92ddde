/*
 * Holds the state of one run and turns library statuses into messages, notes and exceptions.
 * card() and signalCard() open a resource at its first use and afterwards return the stored entry;
 * they keep one handle per resource between the two maps, so a change to either must keep them in
 * step. Failed opens are reported first and then thrown as Failed. watchBegin/watchEnd and
 * clockBegin/clockEnd bracket a command, may nest, and do nothing when the simulator's functions
 * are absent.
 */
#include "session.h"

#include <algorithm>
#include <cstring>

#include "update_progress.h"
#include "visa_status_names.h"

#include "platform.h"

namespace xelcli {

Session::Session() : sim_(xelsim::Functions::find()) {}

Session::~Session() {
    // Release comes before the map destroys its cards, so their destructors find nothing left to
    // close.
    for (auto &entry : signalCards_) entry.second.release();
}

std::string Session::message(int status) {
    char text[XEL_MESSAGE_MAX];
    // Falls back to "?" because text has not been set reliably when the lookup itself fails.
    if (XEL_GetErrorMessage(status, text, static_cast<int>(sizeof text)) != 0) return "?";
    return text;
}

std::string Session::describe(int status) {
    std::string text = std::to_string(status);
    // Statuses from -16 to 0 and XEL_WARN_INCOMPLETE are treated as the library's own and get
    // number and message only, as in "-6 Matrix column value out of range."; the others have the
    // VISA name put between.
    if (status < -16 || (status > 0 && status != XEL_WARN_INCOMPLETE)) text += " " + visa_names::describeStatus(status);
    // A standard VISA status has its standard meaning; the library's own
    // text for every VISA status is only "Unknown Error by VISA API".
    const char *meaning = visa_names::isVisaStatus(status) ? visa_names::statusMeaning(status) : nullptr;
    return text + " " + (meaning != nullptr ? meaning : message(status));
}

// Builds part of an error message, so a failing search becomes text here instead of an exception
// that would hide the first error.
std::string Session::chassisCards() {
    std::vector<xelpxi::CardInfo> cards;
    try {
        cards = xelpxi::find_cards();
    } catch (const xelpxi::Error &e) {
        return std::string("its cards cannot be listed (") + e.what() + ")";
    }
    if (cards.empty()) return "it has no card";
    std::string text = "its cards are";
    for (size_t i = 0; i < cards.size(); ++i)
        text += (i == 0 ? " " : ", ") + cards[i].resource + " (" + cards[i].model + ")";
    return text;
}

bool Session::check(const std::string &where, const char *operation, int status) {
    return check(where, operation, status, nullptr);
}

bool Session::check(const std::string &where, const char *operation, int status,
                    const std::function<std::string(int)> &why) {
    if (status == 0) return true;
    // A positive status is a warning or completion code: it is noted, yet the caller goes on as
    // after 0.
    if (status > 0) {
        note(where + ": " + operation +
             (status == XEL_WARN_INCOMPLETE ? " succeeded with the warning " : " succeeded with VISA completion code ") +
             describe(status));
        return true;
    }
    // why may be empty, as in the shorter overload, and is asked only about failures.
    std::string reason = why ? why(status) : std::string();
    std::fprintf(stderr, "xelpxi: %s: %s: %s%s\n", where.c_str(), operation, describe(status).c_str(),
                 reason.empty() ? "" : (" (" + reason + ")").c_str());
    return false;
}

void Session::watchBegin() {
    // All four functions are needed. If one is null the depth stays 0, which makes watchEnd return
    // before it calls any of them.
    if (sim_.trace_enable == nullptr || sim_.trace_size == nullptr || sim_.trace_entry == nullptr ||
        sim_.trace_clear == nullptr) {
        return;
    }
    // Only the outermost call clears the trace and its counter; a nested one must leave the
    // entries its caller has yet to report.
    if (watchDepth_++ == 0) {
        sim_.trace_clear();
        watchReported_ = 0;
        sim_.trace_enable(1);
    }
}

namespace {

bool isRegisterAccess(XelsimOp op) {
    switch (op) {
    case XELSIM_OP_IN8:
    case XELSIM_OP_OUT8:
    case XELSIM_OP_IN32:
    case XELSIM_OP_OUT32:
    case XELSIM_OP_MOVE_IN32:
    case XELSIM_OP_MOVE_OUT32:
        return true;
    default:
        return false;
    }
}

const char *opName(XelsimOp op) {
    switch (op) {
    case XELSIM_OP_IN8: return "viIn8";
    case XELSIM_OP_OUT8: return "viOut8";
    case XELSIM_OP_IN32: return "viIn32";
    case XELSIM_OP_OUT32: return "viOut32";
    case XELSIM_OP_MOVE_IN32: return "viMoveIn32";
    case XELSIM_OP_MOVE_OUT32: return "viMoveOut32";
    default: return "?";
    }
}

// "BAR2 0x40058", from the VISA address spaces of PXI BARs 0..5 (11..16).
std::string where(const XelsimTraceEntry &e) {
    char text[48];
    // Space 13 with offset 0x40058 gives "BAR2 0x40058"; a space outside 11 to 16 is printed by
    // its number.
    if (e.space >= 11 && e.space <= 16) {
        std::snprintf(text, sizeof text, "BAR%u 0x%llX", e.space - 11u, static_cast<unsigned long long>(e.offset));
    } else {
        std::snprintf(text, sizeof text, "space %u 0x%llX", e.space, static_cast<unsigned long long>(e.offset));
    }
    return text;
}

}  // namespace

void Session::watchEnd(const std::string &command) {
    if (watchDepth_ == 0) return;
    const size_t size = sim_.trace_size();
    std::vector<std::string> failed;
    // Starts after the entries an inner command has looked at: if that one ended at 40 entries,
    // the outer one goes on from index 40 and repeats none of them.
    for (size_t i = watchReported_; i < size; ++i) {
        XelsimTraceEntry e{};
        // Entries that cannot be read, other operations and positive completion codes are passed
        // over; only negative statuses count as failures.
        if (sim_.trace_entry(i, &e) != 0 || !isRegisterAccess(e.op) || e.status >= 0) continue;
        std::string text = std::string(opName(e.op)) + " " + where(e);
        // The value is shown for single writes alone, not for reads or block moves.
        if (e.op == XELSIM_OP_OUT32 || e.op == XELSIM_OP_OUT8) text += " (value " + std::to_string(e.value) + ")";
        failed.push_back(text + ": " + visa_names::describeStatus(e.status));
    }
    watchReported_ = size;
    if (!failed.empty()) {
        std::string text = command + ": the simulated chassis saw " + std::to_string(failed.size()) +
                           " register access" + (failed.size() == 1 ? "" : "es") +
                           " fail:";
        // Lists at most ten: 13 failures give ten lines and "... and 3 more".
        const size_t shown = std::min<size_t>(failed.size(), 10);
        for (size_t i = 0; i < shown; ++i) text += "\n  " + failed[i];
        if (failed.size() > shown) text += "\n  ... and " + std::to_string(failed.size() - shown) + " more";
        note(text);
    }
    // Tracing goes on until the outermost command ends, since the callers of a nested one are
    // still being watched.
    if (--watchDepth_ == 0) {
        sim_.trace_enable(0);
        sim_.trace_clear();
    }
}

void Session::clockBegin() {
    if (sim_.clock_elapsed_ms == nullptr) return;
    // Marks form a stack, so each clockEnd takes the one of the latest clockBegin and the two must
    // be called in pairs.
    clockMarks_.push_back({sim_.clock_elapsed_ms(), std::chrono::steady_clock::now()});
}

void Session::clockEnd(const std::string &command) {
    if (sim_.clock_elapsed_ms == nullptr || clockMarks_.empty()) return;
    const ClockMark mark = clockMarks_.back();
    clockMarks_.pop_back();
    const long long now = sim_.clock_elapsed_ms();
    // Leaves out waits already accounted for. If the outer command starts at 1000 ms and an inner
    // one ends at 4000, an outer end at 4500 counts 500 ms, not 3500.
    const long long waited = now - std::max(mark.simulatedMs, clockReported_);
    // Moved forward before the early return below, so waits that produce no note are not counted
    // again by an outer command.
    clockReported_ = now;
    const double scale = timeScale();
    if (waited <= 0 || scale == 1.0) return;
    const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - mark.real).count();
    char text[200];
    std::snprintf(text, sizeof text,
                  "%s: the simulated chassis ran %s of the library's waits in %.1f s (time scale %g, from "
                  "XELSIM_TIME_SCALE or --time-scale; a vendor's VISA keeps real time)",
                  command.c_str(), minutesSeconds(static_cast<double>(waited) / 1000.0).c_str(), real, scale);
    note(text);
}

void Session::note(const std::string &text) { std::fprintf(stderr, "note: %s\n", text.c_str()); }

OpenCard &Session::card(const std::string &resource) {
    auto found = cards_.find(resource);
    // References into the map stay valid while other cards are added, until forget() erases the
    // entry.
    if (found != cards_.end()) return found->second;
    OpenCard c;
    c.resource = resource;
    int status = 0;
    auto signal = signalCards_.find(resource);
    if (signal != signalCards_.end()) {
        c.handle = static_cast<XelHandle>(signal->second.handle());  // a second open would take it away
    } else {
        status = XEL_OpenSpecifiedCard(resource.c_str(), &c.handle);
    }
    // These two statuses are handled ahead of check() because they deserve a fuller message: the
    // cards that do exist, or that the card is of another family.
    if (status == XEL_ERR_CARD_NUMBER) {
        std::fprintf(stderr, "xelpxi: %s is not a card of the chassis; %s (XEL_OpenSpecifiedCard: %s)\n",
                     resource.c_str(), chassisCards().c_str(), describe(status).c_str());
        throw Failed{kExitFailed};
    }
    if (status == XEL_ERR_UNSUPPORTED) {
        std::fprintf(stderr, "xelpxi: %s: XEL_OpenSpecifiedCard: %s (not a card of this family)\n",
                     resource.c_str(), describe(status).c_str());
        throw Failed{kExitFailed};
    }
    // Lets warnings through, so a card opened with a positive status is still used.
    if (!check(resource, "XEL_OpenSpecifiedCard", status)) throw Failed{kExitFailed};
    std::uint16_t code = 0;
    if (XEL_GetMODEID(c.handle, &code) == 0) c.modelCode = code;
    // A forced type other than 0 wins over the model code that was read. The lookup's result may
    // be nullptr, which OpenCard's name() and has() allow for.
    c.model = forcedType_ != 0 ? xelpxi::card_type(forcedType_) : xelpxi::card_type_of_model(code);
    // Stored only after a successful open, so a failed resource is tried again at its next use.
    return cards_.emplace(resource, c).first->second;
}

// Call it once the card is closed. noted_ is left alone, so the note about a missing
// initialisation is not repeated if the card is opened again.
void Session::forget(const std::string &resource) {
    cards_.erase(resource);
    initialised_.erase(resource);
    auto signal = signalCards_.find(resource);
    if (signal != signalCards_.end()) {
        signal->second.release();  // closed already
        signalCards_.erase(signal);
    }
}

xelpxi::Card &Session::signalCard(const std::string &resource, bool keepRelays) {
    auto found = signalCards_.find(resource);
    // keepRelays matters only at the first open; a card already held is returned as it is,
    // whichever value is passed.
    if (found != signalCards_.end()) return found->second;
    try {
        xelpxi::Card &card = signalCards_
                                 .emplace(resource, keepRelays ? xelpxi::Card(resource, xelpxi::keep_relays)
                                                               : xelpxi::Card(resource))
                                 .first->second;
        auto open = cards_.find(resource);
        // The layer has opened the card anew, so an entry made earlier by card() must take over
        // the new handle in place of its old one.
        if (open != cards_.end()) open->second.handle = static_cast<XelHandle>(card.handle());
        // A card opened with keepRelays is not marked, because its relays were left as they stood.
        if (!keepRelays) markInitialised(resource);
        return card;
    } catch (const xelpxi::Error &e) {
        std::fprintf(stderr, "xelpxi: %s\n", e.what());
        throw Failed{kExitFailed};
    }
}

bool Session::sharedChassis() const { return sim_.chassis_shared != nullptr && sim_.chassis_shared(nullptr, 0) == 1; }

void Session::noteIfNotInitialised(const OpenCard &card) {
    auto signal = signalCards_.find(card.resource);
    // Silent on another VISA, on a shared chassis, whose state outlasts the process, and for cards
    // without the initialise capability. The layer is asked as well, since it may have initialised
    // a card after a keepRelays open without an entry in initialised_.
    if (!sim_.present() || sharedChassis() || !card.has(xelpxi::Capability::initialise) || initialised_.count(card.resource) != 0 ||
        noted_.count(card.resource) != 0 || (signal != signalCards_.end() && signal->second.initialised())) {
        return;
    }
    noted_.insert(card.resource);
    note(card.resource + " has not been initialised in this run; a simulated card starts afresh in every "
                         "xelpxi process, so run \"init " +
         card.resource + "\" first in the same run (chain commands with \"+\" or use \"xelpxi shell\")");
}

}  // namespace xelcli
