// Card's scan members: each hands over to the card's scanner (scanner.cpp).
#include <algorithm>

#include "card_state.h"
#include "scanner.h"

namespace xelpxi {

namespace {

// The card's scanner, made at the first call that needs one.
detail::Scanner &scanner_of(Card::State &s) {
    // The lock covers the lookup and the creation, so two threads making the first scan call share
    // one scanner. It is released on return, before the caller uses the reference.
    std::lock_guard<std::mutex> lock(s.mutex);
    // Checked before the lookup, so a closed card throws here even when it already has a scanner.
    s.require_open();
    if (!s.scanner) s.scanner = std::make_shared<detail::Scanner>(s);
    return *s.scanner;
}

// The scanner when there is one (reading calls make none).
std::shared_ptr<detail::Scanner> existing_scanner(const Card::State &s) {
    // The pointer is copied under the lock. The copy keeps the scanner alive while the caller uses
    // it with the lock released.
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.scanner;
}

}  // namespace

void detail::CardAccess::route_holds(Card &card, const std::string &a, const std::string &b) {
    Card::State &s = state_of_card(card.state_);
    // Taken here, so the caller must not hold the card's mutex.
    std::lock_guard<std::mutex> lock(s.mutex);
    auto &left = s.scan_leftovers;
    // Leftovers are stored as channel ids and the route comes as names, so each pair is translated
    // before comparing. Direction does not count: a leftover running from c2 to r1 is dropped for
    // the route r1, c2.
    left.erase(std::remove_if(left.begin(), left.end(),
                              [&](const std::pair<int, int> &p) {
                                  const std::string x = s.topology.name(p.first), y = s.topology.name(p.second);
                                  return (x == a && y == b) || (x == b && y == a);
                              }),
               left.end());
}

void stop_scan(Card::State &s) {
    // The card's mutex is free again by the time abort runs. A card without a scanner has nothing
    // to stop.
    if (std::shared_ptr<detail::Scanner> scanner = existing_scanner(s)) scanner->abort();
}

const char *to_string(ScanMode mode) {
    switch (mode) {
    case ScanMode::break_before_make: return "break_before_make";
    case ScanMode::break_after_make: return "break_after_make";
    case ScanMode::none: return "none";
    }
    // Reached by a value that is none of the enumerators, such as one cast from an integer.
    return "unknown";
}

const char *to_string(ScanTrigger trigger) {
    switch (trigger) {
    case ScanTrigger::immediate: return "immediate";
    case ScanTrigger::software: return "software";
    case ScanTrigger::external: return "external";
    }
    return "unknown";
}

namespace {

// Only a negative code is a library status. With -4 the error carries the code and the library's
// message; with 0 or a positive code it carries the text alone, and its code is 0.
Error scan_error_base(int code, const std::string &text) { return code < 0 ? Error(code, text) : Error(text); }

}  // namespace

// The base is copied from a helper's result because an initialiser list cannot choose between two
// base constructors.
ScanError::ScanError(int code, const std::string &text, int step, std::string step_text, std::string relays)
    : Error(scan_error_base(code, text)), step_(step), step_text_(std::move(step_text)), relays_(std::move(relays)) {}

void Card::configure_scan_list(const std::string &list, ScanMode mode) {
    scanner_of(state_of_card(state_)).configure_list(list, mode, {});
}

void Card::configure_scan_list(const std::string &list, ScanMode mode,
                               std::function<std::optional<std::string>(const std::string &name)> names) {
    scanner_of(state_of_card(state_)).configure_list(list, mode, std::move(names));
}

void Card::configure_scan_trigger(ScanTrigger trigger, std::chrono::microseconds scan_delay) {
    // Refused before scanner_of runs, so the wrong call neither makes a scanner nor changes a
    // trigger set earlier.
    if (trigger == ScanTrigger::external)
        throw Error("configure_scan_trigger: an external trigger is configured with the callable that waits for it");
    // The two empty arguments stand where the overload below passes its waiting callable and its
    // timeout.
    scanner_of(state_of_card(state_)).configure_trigger(trigger, {}, {}, scan_delay);
}

void Card::configure_scan_trigger(std::function<bool(std::chrono::milliseconds)> wait_for_trigger,
                                  std::chrono::milliseconds timeout, std::chrono::microseconds scan_delay) {
    scanner_of(state_of_card(state_))
        .configure_trigger(ScanTrigger::external, std::move(wait_for_trigger), timeout, scan_delay);
}

void Card::set_continuous_scan(bool continuous) { scanner_of(state_of_card(state_)).set_continuous(continuous); }

void Card::on_scan_advanced(std::function<void(const ScanAdvance &)> callback) {
    scanner_of(state_of_card(state_)).on_advanced(std::move(callback));
}

void Card::initiate_scan() { scanner_of(state_of_card(state_)).initiate(false); }
void Card::initiate_followed_scan() { scanner_of(state_of_card(state_)).initiate(true); }

std::optional<ScanAdvance> Card::next_scan_step(std::chrono::milliseconds timeout) {
    return scanner_of(state_of_card(state_)).next_step(timeout);
}

void Card::send_software_trigger() { scanner_of(state_of_card(state_)).software_trigger(); }

// Makes no scanner and does not ask for an open card, unlike the calls that go through scanner_of.
void Card::abort_scan() { stop_scan(state_of_card(state_)); }

bool Card::is_scanning() const {
    const std::shared_ptr<detail::Scanner> scanner = existing_scanner(state_of_card(state_));
    // Asked with the card's mutex released. A card that never had a scanner is not scanning.
    return scanner && scanner->running();
}

void Card::wait_for_scan_complete(std::chrono::milliseconds timeout) const {
    // Without a scanner there is nothing to wait for, and the call returns at once.
    if (const std::shared_ptr<detail::Scanner> scanner = existing_scanner(state_of_card(state_)))
        scanner->wait_complete(timeout);
}

ScanStatus Card::scan_status() const {
    const std::shared_ptr<detail::Scanner> scanner = existing_scanner(state_of_card(state_));
    // A card that has not needed a scanner yet reports a default-made status.
    return scanner ? scanner->status() : ScanStatus{};
}

}  // namespace xelpxi
