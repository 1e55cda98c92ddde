#include "session.h"

#include <cstring>

#include "platform.h"

namespace xelcli {

namespace {

template <typename F>
void findInto(F &function, const char *name) {
    function = reinterpret_cast<F>(findSimFunction(name));
}

}  // namespace

SimControl SimControl::find() {
    SimControl s;
    findInto(s.loadChassisFile, "xelsim_load_chassis_file");
    findInto(s.matrixView, "xelsim_matrix_view");
    findInto(s.relayWords, "xelsim_relay_words");
    findInto(s.cardSpec, "xelsim_card_spec");
    findInto(s.useSharedChassis, "xelsim_use_shared_chassis");
    findInto(s.chassisShared, "xelsim_chassis_shared");
    findInto(s.powerCycle, "xelsim_power_cycle");
    findInto(s.matrixWear, "xelsim_matrix_wear");
    findInto(s.wearCounts, "xelsim_wear_counts");
    findInto(s.resetWear, "xelsim_reset_wear");
    return s;
}

Session::Session() : sim_(SimControl::find()) {}

Session::~Session() {
    for (auto &entry : signalCards_) entry.second.release();
}

std::string Session::message(int status) {
    char text[XEL_MESSAGE_MAX];
    if (XEL_GetErrorMessage(status, text, static_cast<int>(sizeof text)) != 0) return "?";
    return text;
}

std::string Session::describe(int status) {
    std::string text = std::to_string(status);
    if (status < -16 || status > 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, " (0x%08X)", static_cast<unsigned>(status));
        text += hex;
    }
    return text + " " + message(status);
}

bool Session::check(const std::string &where, const char *operation, int status) {
    if (status == 0) return true;
    if (status > 0) {
        note(where + ": " + operation + " succeeded with VISA completion code " + describe(status));
        return true;
    }
    std::fprintf(stderr, "xelpxi: %s: %s: %s\n", where.c_str(), operation, describe(status).c_str());
    return false;
}

void Session::note(const std::string &text) { std::fprintf(stderr, "note: %s\n", text.c_str()); }

OpenCard &Session::card(const std::string &resource) {
    auto found = cards_.find(resource);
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
    if (status == XEL_ERR_UNSUPPORTED) {
        std::fprintf(stderr, "xelpxi: %s: XEL_OpenSpecifiedCard: %s (not a card of this family)\n",
                     resource.c_str(), describe(status).c_str());
        throw Failed{kExitFailed};
    }
    if (!check(resource, "XEL_OpenSpecifiedCard", status)) throw Failed{kExitFailed};
    std::uint16_t code = 0;
    if (XEL_GetMODEID(c.handle, &code) == 0) c.modelCode = code;
    c.model = forcedType_ != 0 ? modelOfType(forcedType_) : modelOfCode(code);
    return cards_.emplace(resource, c).first->second;
}

void Session::forget(const std::string &resource) {
    cards_.erase(resource);
    initialised_.erase(resource);
    auto signal = signalCards_.find(resource);
    if (signal != signalCards_.end()) {
        signal->second.release();  // closed already
        signalCards_.erase(signal);
    }
}

xelpxi::Card &Session::signalCard(const std::string &resource) {
    auto found = signalCards_.find(resource);
    if (found != signalCards_.end()) return found->second;
    try {
        xelpxi::Card &card = signalCards_.emplace(resource, xelpxi::Card(resource)).first->second;
        auto open = cards_.find(resource);
        if (open != cards_.end()) open->second.handle = static_cast<XelHandle>(card.handle());
        markInitialised(resource);
        return card;
    } catch (const xelpxi::Error &e) {
        std::fprintf(stderr, "xelpxi: %s\n", e.what());
        throw Failed{kExitFailed};
    }
}

bool Session::sharedChassis() const { return sim_.chassisShared != nullptr && sim_.chassisShared(nullptr, 0) == 1; }

void Session::noteIfNotInitialised(const OpenCard &card) {
    if (!sim_.present() || sharedChassis() || !card.has(kInit) || initialised_.count(card.resource) != 0 ||
        noted_.count(card.resource) != 0) {
        return;
    }
    noted_.insert(card.resource);
    note(card.resource + " has not been initialised in this run; a simulated card starts afresh in every "
                         "xelpxi process, so run \"init " +
         card.resource + "\" first in the same run (chain commands with \"+\" or use \"xelpxi shell\")");
}

}  // namespace xelcli
