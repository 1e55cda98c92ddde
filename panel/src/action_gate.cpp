// The exclusion of actions on a card while its firmware update runs.
#include "action_gate.h"

#include "api_error.h"

namespace xelpanel {

// Counts the admitted actions of each card and marks the one card being updated, under one mutex.
// An action lasts as long as its Pass, whose destructor lowers the count and wakes a waiting
// beginUpdate. A beginUpdate that returned needs its endUpdate, or that card stays closed to
// actions and every card to updates.
ActionGate::Pass ActionGate::admit(const void *card) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (updatingCard_ != nullptr && (card == nullptr || card == updatingCard_)) {
        throw ApiError{409, "a firmware update of " + updatingResource_ + " is running; " +
                                (card == nullptr ? std::string("try again when it has ended")
                                                 : "the card takes no other call until it ends")};
    }
    if (card != nullptr) ++inFlight_[card];
    return Pass(*this, card);
}

ActionGate::Pass::~Pass() {
    std::lock_guard<std::mutex> lock(gate_.mutex_);
    // The entry goes at zero because beginUpdate waits for its absence, not for a count of 0.
    if (card_ != nullptr && --gate_.inFlight_[card_] == 0) gate_.inFlight_.erase(card_);
    gate_.changed_.notify_all();
}

void ActionGate::beginUpdate(const void *card, const std::string &resource) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (updatingCard_ != nullptr) {
        throw ApiError{409, "a firmware update of " + updatingResource_ + " is running already"};
    }
    // Marked before the wait, which releases the mutex: admit now refuses new actions on this
    // card, so two in flight can only go 2, 1, gone. A caller still holding a Pass of the card
    // would wait forever.
    updatingCard_ = card;
    updatingResource_ = resource;
    changed_.wait(lock, [&] { return inFlight_.count(card) == 0; });
}

void ActionGate::endUpdate() {
    std::lock_guard<std::mutex> lock(mutex_);
    updatingCard_ = nullptr;
    updatingResource_.clear();
    changed_.notify_all();
}

std::string ActionGate::updating() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return updatingResource_;
}

bool ActionGate::updating(const void *card) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return updatingCard_ != nullptr && updatingCard_ == card;
}

}  // namespace xelpanel
