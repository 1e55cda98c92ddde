// The scan's thread: each step's transfers through the card's own send
// path, settling and the scan delay on the layer's clock, triggers, the
// scan-advanced output, aborts and failures.
#include "scanner.h"

#include <utility>

#include "card_state.h"
#include "layer.h"
#include "system/system_scan_check.h"

namespace xelpxi::detail {

namespace {

using Clock = std::chrono::steady_clock;

// A real-time wait wakes this early and spins the rest: a sleeping thread
// wakes tens of microseconds late, a step's pacing should not.
constexpr std::chrono::microseconds kSpinBefore{150};

// Reads the card's live paths, so the caller holds the card's mutex; run_step calls it under the
// machine lock as well.
std::vector<Route> routes_of(const Card::State &s) {
    std::vector<Route> out;
    for (const Path &p : s.paths.paths) out.emplace_back(s.topology.name(p.a), s.topology.name(p.b));
    return out;
}

// Who else holds a path the scan would disconnect ("" when this program may).
ScanForeignOwner foreign_owner(const Card::State &s) {
    // The lambda keeps a reference to s and reads the live owner table, so it is used only within
    // a plan_scan call made under the card's locks. An owner index below zero or past the table,
    // or one whose process has ended, counts as no holder.
    return [&s](const Path &p) -> std::string {
        if (s.mine(p) || p.owner < 0 || static_cast<std::size_t>(p.owner) >= s.record.owners.size() ||
            !alive(s.record.owners[static_cast<std::size_t>(p.owner)]))
            return "";
        return s.describe_owner(p.owner);
    };
}

std::string step_label(const PlannedStep &step) {
    return "scan step " + std::to_string(step.index) + " \"" + step.text + "\"";
}

}  // namespace

// The join is needed even when nothing runs: abort returns early for a scan that ended by itself,
// and destroying a std::thread that is still joinable terminates the program.
Scanner::~Scanner() {
    abort();
    join();
}

void Scanner::require_idle(const std::string &context) const {
    // Every change of the configuration passes this test under mutex_. That is why the scan's
    // thread can read trigger_, delay_, external_, followed_ and advanced_ without the mutex: they
    // cannot change until run() clears running_.
    if (running_) throw Error(context + " on " + card_.resource + ": a scan is running (abort_scan or wait_for_scan_complete first)");
}

// The plan made here is thrown away; it only proves that the list works on the paths of this
// moment. The list, mode and names are replaced after that, so a refused list leaves the earlier
// configuration in force.
void Scanner::configure_list(const std::string &list, ScanMode mode, ScanNameResolver names) {
    std::vector<ScanListStep> steps = parse_scan_list(list);
    std::lock_guard<std::mutex> lock(mutex_);
    require_idle("configure_scan_list");
    {
        // The order is mutex_, then the card's mutex, then the machine lock, as in initiate. The
        // scan's thread takes mutex_ and the card's mutex one after the other, never nested, so
        // the two sides cannot block each other.
        std::lock_guard<std::mutex> card_lock(card_.mutex);
        card_.require_switching("configure_scan_list");
        MachineLock machine(card_);
        plan_scan(card_.topology, card_.paths, steps, mode, continuous_, card_.resource, previous_paths(),
                  foreign_owner(card_), names, system_scan_check(names, card_.topology));
    }
    list_ = std::move(steps);
    mode_ = mode;
    names_ = std::move(names);
}

void Scanner::configure_trigger(ScanTrigger trigger, std::function<bool(std::chrono::milliseconds)> wait,
                                std::chrono::milliseconds timeout, std::chrono::microseconds delay) {
    if (delay.count() < 0) throw Error("configure_scan_trigger: a scan delay cannot be negative");
    // Without this test an empty callable would only show at the first step boundary, as a scan
    // that failed halfway.
    if (trigger == ScanTrigger::external && !wait)
        throw Error("configure_scan_trigger: an external trigger needs the callable that waits for it");
    std::lock_guard<std::mutex> lock(mutex_);
    require_idle("configure_scan_trigger");
    trigger_ = trigger;
    external_ = std::move(wait);
    external_timeout_ = timeout;
    delay_ = delay;
}

void Scanner::set_continuous(bool continuous) {
    std::lock_guard<std::mutex> lock(mutex_);
    require_idle("set_continuous_scan");
    // The flag takes part in planning. If it changes after configure_list, the list is checked
    // with the new value when initiate plans again.
    continuous_ = continuous;
}

void Scanner::on_advanced(std::function<void(const ScanAdvance &)> callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    require_idle("on_scan_advanced");
    // The callback runs on the scan's own thread, between a step's settling and the wait for the
    // next step.
    advanced_ = std::move(callback);
}

// Plans, reserves the card, resets the counters and starts the thread, in that order. A refusal by
// the plan therefore leaves the card unreserved and the status of the last scan readable.
void Scanner::initiate(bool followed) {
    std::lock_guard<std::mutex> lock(mutex_);
    require_idle("initiate_scan");
    if (list_.empty()) throw Error("initiate_scan on " + card_.resource + ": no scan list (configure_scan_list first)");
    // Joining with mutex_ held cannot hang: running_ is false, and the old thread clears it in its
    // last locked section, so it needs the mutex no more. Assigning to a thread that is still
    // joinable would terminate the program.
    join();  // the thread of a scan that has ended
    ScanPlan plan;
    {
        std::lock_guard<std::mutex> card_lock(card_.mutex);
        card_.require_switching("initiate_scan");
        MachineLock machine(card_);
        card_.require_unreserved("initiate_scan");
        // Planned anew because the card's paths may have changed since configure_list.
        plan = plan_scan(card_.topology, card_.paths, list_, mode_, continuous_, card_.resource, previous_paths(),
                         foreign_owner(card_), names_, system_scan_check(names_, card_.topology));
        // The card is reserved while the scan runs: other programs read it
        // but change nothing the list was checked against.
        if (!card_.record.reservation) {
            card_.record.reservation = card_.me();
            card_.commit();
        }
        // Counts this scan's hold whether or not the record was written just now. With one hold
        // before, the count goes to 2 and run() brings it back to 1, so the reservation stays.
        ++card_.reservations;
        card_.scanning = true;
    }
    running_ = true;
    abort_ = false;
    followed_ = followed;
    triggers_ = steps_ = handed_ = released_ = 0;
    last_index_ = -1;
    stop_ = Stop::none;
    failure_.reset();
    held_.reset();
    try {
        // Guards the thread object against a join() from another thread, which does not take
        // mutex_.
        std::lock_guard<std::mutex> join_lock(join_mutex_);
        thread_ = std::thread(&Scanner::run, this, std::move(plan));
    } catch (...) {
        running_ = false;
        std::lock_guard<std::mutex> card_lock(card_.mutex);
        card_.scanning = false;
        throw;
    }
}

// The thread's body. The wait of between_steps comes before each step except the very first, so a
// loop also waits between the last step of one pass and the first of the next.
void Scanner::run(ScanPlan plan) {
    // Lets abort, join and wait_complete recognise a call from the scan's own callback, which must
    // not wait for its own thread.
    scan_thread_ = std::this_thread::get_id();
    Clock::time_point settled{};
    auto pass = [&](const std::vector<PlannedStep> &steps, bool first) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if ((i > 0 || !first) && !between_steps(settled, steps[i].index)) return false;
            if (!run_step(steps[i])) return false;
            // The delay counts from the end of settling, not from the end of the callback. With
            // settling over at 10 ms, a delay of 5 ms and a callback of 3 ms, the next step is due
            // at 15 ms, not 18.
            settled = last_settled_;
        }
        return true;
    };
    if (pass(plan.first_pass, true) && !plan.loop.empty())
        while (pass(plan.loop, false)) {
        }
    {
        // The card is given back before running_ goes false, so that whoever wait_complete
        // releases finds the card no longer marked as scanning.
        std::lock_guard<std::mutex> card_lock(card_.mutex);
        card_.scanning = false;
        if (--card_.reservations == 0) {
            try {
                MachineLock machine(card_);
                if (card_.record.reservation && same_process(*card_.record.reservation, card_.me())) {
                    card_.record.reservation.reset();
                    card_.commit();
                }
            } catch (const Error &) {
                // The reservation ends with the process at the latest.
            }
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    // Still none here means that neither an abort nor fail() ended the passes.
    if (stop_ == Stop::none) stop_ = Stop::finished;
    held_.reset();
    scan_thread_ = std::thread::id{};  // ids are reused by later threads
    changed_.notify_all();
}

// Sends the step's transfers one by one and lets each settle before the next, so that an opening
// is over before a closing starts. Then the step is recorded, counted, announced and, in a
// followed scan, held.
bool Scanner::run_step(const PlannedStep &step) {
    // A step without transfers has nothing to settle and counts as settled now.
    Clock::time_point settle_deadline = clock_now();
    for (const ScanTransfer &transfer : step.transfers) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Tested before each transfer, so an abort between an opening and its closing leaves
            // the opened paths open.
            if (abort_) {
                stop_ = Stop::aborted;
                return false;
            }
        }
        const std::string what = *transfer.what != '\0' ? std::string(transfer.what) + " transfer" : "transfer";
        try {
            std::lock_guard<std::mutex> card_lock(card_.mutex);
            MachineLock machine(card_);
            card_.send(apply(transfer, step), step_label(step) + " (" + what + ")");
            // Settling counts from the card's last change, not from the moment send returned.
            settle_deadline = *card_.last_change() + card_.settling;
        } catch (const Error &e) {
            // The card's locks are released by the time this runs, which fail() needs because it
            // takes mutex_.
            fail({e.code(), e.what(), step.index, step.text,
                  "the relays are as the failing " + what + " of step " + std::to_string(step.index) +
                      " left them (a card that stayed busy may have moved some); connections() lists the "
                      "paths before that transfer"});
            return false;
        }
        if (!pause_until(settle_deadline)) return false;
    }
    last_settled_ = settle_deadline;

    ScanAdvance advance;
    advance.index = step.index;
    {
        std::lock_guard<std::mutex> card_lock(card_.mutex);
        MachineLock machine(card_);
        // Set only once the whole step has settled. A scan that stops inside a step leaves the
        // list of the step before it for previous_paths.
        card_.scan_leftovers = step.listed;
        advance.paths = routes_of(card_);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        advance.count = ++steps_;
        last_index_ = step.index;
        changed_.notify_all();
    }
    // Called with no lock held and after the step was counted, so the callback may ask for status,
    // send a trigger or abort. An abort from here only sets the flag.
    if (advanced_) {
        try {
            advanced_(advance);
        } catch (const std::exception &e) {
            fail({0, step_label(step) + ": the scan-advanced callback threw: " + e.what(), step.index, step.text,
                  "the relays hold the step's paths"});
            return false;
        }
    }
    if (followed_) {
        std::unique_lock<std::mutex> lock(mutex_);
        held_ = advance;
        changed_.notify_all();
        // The follower's next call of next_step lets go of this step by raising released_ to its
        // count; an abort ends the wait too.
        changed_.wait(lock, [&] { return released_ >= advance.count || abort_; });
        held_.reset();
        if (abort_) {
            stop_ = Stop::aborted;
            return false;
        }
    }
    return true;
}

// Works on a copy, so a refused closing leaves the card's recorded paths as they were.
PathSet Scanner::apply(const ScanTransfer &transfer, const PlannedStep &step) {
    // On the card's paths as they are now: the plan checked them at the
    // start, the reservation kept other programs' changes away since.
    PathSet next = card_.paths;
    for (const auto &[a, b] : transfer.opens) {
        const int i = next.find(a, b);
        // A path to open that is no longer there is passed over.
        if (i >= 0) next.paths.erase(next.paths.begin() + i);
    }
    for (const auto &[a, b] : transfer.closes) {
        Path path{};
        // Each closing is planned on the copy with the opens taken out and the earlier closings
        // put in, so closings of one transfer are checked against each other as well.
        const PathCapability capability = next.plan(card_.topology, a, b, &path);
        const std::string route = card_.topology.name(a) + "->" + card_.topology.name(b);
        if (capability != PathCapability::path_available)
            throw PathError(capability, route, step_label(step) + ": connect " + route + " on " + card_.resource + ": " +
                                                   to_string(capability) + "; nothing of the transfer was sent");
        path.owner = card_.my_slot();
        next.paths.push_back(std::move(path));
    }
    return next;
}

// Drops leftovers that were disconnected since or now belong to another owner, so the first step
// of a new scan does not treat those as its own.
std::vector<std::pair<int, int>> Scanner::previous_paths() const {
    std::vector<std::pair<int, int>> out;
    for (const auto &[a, b] : card_.scan_leftovers) {
        const int i = card_.paths.find(a, b);
        if (i >= 0 && card_.mine(card_.paths.paths[static_cast<std::size_t>(i)])) out.emplace_back(a, b);
    }
    return out;
}

// The delay comes first, then the trigger. Failures here carry the next step's index but no text,
// as only the index is passed in.
bool Scanner::between_steps(Clock::time_point settled, int next_index) {
    if (!pause_until(settled + delay_)) return false;
    switch (trigger_) {
    case ScanTrigger::immediate: break;
    case ScanTrigger::software: {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return triggers_ > 0 || abort_; });
        // Triggers are counted, not latched: two sent during step 1 let both step 2 and step 3 go.
        if (!abort_) --triggers_;
        break;
    }
    case ScanTrigger::external: {
        bool came = false;
        const std::string context = "scan step " + std::to_string(next_index) + ": its external trigger";
        try {
            // No lock is held while the callable waits. An abort is noticed only once it returns,
            // so abort() can block that long.
            came = external_(external_timeout_);
        } catch (const std::exception &e) {
            fail({0, context + " threw: " + e.what(), next_index, "", "the relays hold the previous step's paths"});
            return false;
        }
        if (!came) {
            fail({XEL_ERR_TIMEOUT, context + " did not come within " + std::to_string(external_timeout_.count()) + " ms",
                  next_index, "", "the relays hold the previous step's paths"});
            return false;
        }
        break;
    }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (abort_) {
        stop_ = Stop::aborted;
        return false;
    }
    return true;
}

bool Scanner::pause_until(Clock::time_point deadline) {
    if (clock_is_real()) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A deadline 1000 microseconds away sleeps for 850 and spins the last 150. A deadline
            // already past returns at once, but the abort flag is still looked at.
            changed_.wait_until(lock, deadline - kSpinBefore, [&] { return abort_; });
            if (abort_) {
                stop_ = Stop::aborted;
                return false;
            }
        }
        while (Clock::now() < deadline) std::this_thread::yield();
        return true;
    }
    const Clock::duration left = deadline - clock_now();
    // On a clock that is not real the abort flag is looked at only after the sleep.
    if (left > left.zero()) clock_sleep(left);
    std::lock_guard<std::mutex> lock(mutex_);
    if (abort_) stop_ = Stop::aborted;
    return !abort_;
}

// Wakes nobody: the waiters look at running_, which run() clears later with its own notification.
void Scanner::fail(Failure failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = Stop::failed;
    failure_ = std::move(failure);
}

// Expects lock to hold mutex_ and tests ready under it. The condition is tested before the time,
// so a timeout of zero is a plain poll.
template <typename Ready>
bool Scanner::wait_for(std::unique_lock<std::mutex> &lock, std::chrono::milliseconds timeout, Ready ready) const {
    // The timeout runs on the layer's clock; the waits in between are short
    // real ones, so that a manual clock moved by the scan (or a test) ends it.
    const Clock::time_point deadline = clock_now() + timeout;
    while (!ready()) {
        const Clock::time_point now = clock_now();
        if (now >= deadline) return false;
        changed_.wait_for(lock, std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(10)));
    }
    return true;
}

// Asking for a step lets go of the one handed out before. The first call releases 0 and returns
// step 1; the second releases 1, run_step moves on, and step 2 comes back. A timeout leaves
// handed_ alone, so the call can be repeated. A finished or aborted scan gives std::nullopt, a
// failed one throws.
std::optional<ScanAdvance> Scanner::next_step(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!followed_ && running_) throw Error("next_scan_step on " + card_.resource + ": the scan is not followed (initiate_followed_scan)");
    released_ = handed_;
    changed_.notify_all();
    const bool ready = wait_for(lock, timeout, [&] { return (held_ && held_->count > handed_) || !running_; });
    if (held_ && held_->count > handed_) {
        handed_ = held_->count;
        return held_;
    }
    if (!ready) throw Error(XEL_ERR_TIMEOUT, "next_scan_step on " + card_.resource);
    if (failure_) throw_failure();
    return std::nullopt;
}

void Scanner::software_trigger() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) throw Error("send_software_trigger on " + card_.resource + ": no scan is running");
    if (trigger_ != ScanTrigger::software)
        throw Error("send_software_trigger on " + card_.resource + ": the scan's trigger is " + to_string(trigger_) +
                    ", not software");
    ++triggers_;
    changed_.notify_all();
}

void Scanner::abort() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return;
        abort_ = true;
        changed_.notify_all();
    }
    // Joined after mutex_ is let go, because the scan's thread needs that mutex to end.
    join();
}

void Scanner::join() {
    std::lock_guard<std::mutex> lock(join_mutex_);
    // Of two callers at once the second finds the thread no longer joinable.
    if (thread_.joinable() && !on_scan_thread()) thread_.join();
}

bool Scanner::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

void Scanner::wait_complete(std::chrono::milliseconds timeout) const {
    if (on_scan_thread())
        throw Error("wait_for_scan_complete on " + card_.resource + ": called from the scan's own thread");
    std::unique_lock<std::mutex> lock(mutex_);
    if (!wait_for(lock, timeout, [&] { return !running_; }))
        throw Error(XEL_ERR_TIMEOUT, "wait_for_scan_complete on " + card_.resource + ": the scan still runs");
    // The failure is kept until the next initiate, so each later wait throws it again. An aborted
    // scan returns normally.
    if (failure_) throw_failure();
}

void Scanner::throw_failure() const {
    const Failure &f = *failure_;
    throw ScanError(f.code, f.text + "; " + f.relays, f.step, f.step_text, f.relays);
}

ScanStatus Scanner::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    ScanStatus s;
    s.scanning = running_;
    s.steps = steps_;
    s.last_index = last_index_;
    s.aborted = stop_ == Stop::aborted;
    if (failure_) s.failure = failure_->text + "; " + failure_->relays;
    return s;
}

}  // namespace xelpxi::detail
