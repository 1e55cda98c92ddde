// The scanner of one card: its configuration, and the thread that runs a
// planned scan on the card's own send path, paced by the layer's clock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scan_plan.h"
#include "xelpxi/xelpxi.hpp"

namespace xelpxi::detail {

class Scanner {
public:
    explicit Scanner(Card::State &card) : card_(card) {}
    ~Scanner();  // stops a running scan
    Scanner(const Scanner &) = delete;
    Scanner &operator=(const Scanner &) = delete;

    void configure_list(const std::string &list, ScanMode mode, ScanNameResolver names);
    void configure_trigger(ScanTrigger trigger, std::function<bool(std::chrono::milliseconds)> wait,
                           std::chrono::milliseconds timeout, std::chrono::microseconds delay);
    void set_continuous(bool continuous);
    void on_advanced(std::function<void(const ScanAdvance &)> callback);
    void initiate(bool followed);
    std::optional<ScanAdvance> next_step(std::chrono::milliseconds timeout);
    void software_trigger();
    // Stops the scan and waits for its thread (from the scan's own thread:
    // asks only).
    void abort();
    bool running() const;
    void wait_complete(std::chrono::milliseconds timeout) const;
    ScanStatus status() const;

private:
    struct Failure {
        int code;
        std::string text;
        int step;
        std::string step_text;
        std::string relays;
    };
    enum class Stop { none, finished, aborted, failed };

    void run(ScanPlan plan);
    // Returns false when the scan stopped.
    bool run_step(const PlannedStep &step);
    bool between_steps(std::chrono::steady_clock::time_point settled, int next_index);
    // The card's paths once a transfer is applied to them.  Caller holds
    // the card's mutex and machine lock.
    PathSet apply(const ScanTransfer &transfer, const PlannedStep &step);
    // The paths of the last scan's last step that are still this program's.
    // Caller holds the card's mutex and machine lock.
    std::vector<std::pair<int, int>> previous_paths() const;
    // Waits until deadline on the layer's clock, or until an abort; false on abort.
    bool pause_until(std::chrono::steady_clock::time_point deadline);
    void fail(Failure failure);
    void require_idle(const std::string &context) const;  // caller holds mutex_
    void join();
    bool on_scan_thread() const { return scan_thread_.load() == std::this_thread::get_id(); }
    [[noreturn]] void throw_failure() const;  // caller holds mutex_
    // Waits on changed_ until ready() or the timeout on the layer's clock.
    template <typename Ready>
    bool wait_for(std::unique_lock<std::mutex> &lock, std::chrono::milliseconds timeout, Ready ready) const;

    Card::State &card_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::mutex join_mutex_;  // the thread_ object itself
    std::thread thread_;
    std::atomic<std::thread::id> scan_thread_{};
    // Configuration.
    std::vector<ScanListStep> list_;
    ScanMode mode_ = ScanMode::break_before_make;
    ScanNameResolver names_;
    ScanTrigger trigger_ = ScanTrigger::immediate;
    std::function<bool(std::chrono::milliseconds)> external_;
    std::chrono::milliseconds external_timeout_{0};
    std::chrono::microseconds delay_{0};
    bool continuous_ = false;
    std::function<void(const ScanAdvance &)> advanced_;
    // The scan.
    bool running_ = false;
    bool abort_ = false;
    bool followed_ = false;
    long long triggers_ = 0;
    long long steps_ = 0;
    int last_index_ = -1;
    Stop stop_ = Stop::none;
    std::optional<Failure> failure_;
    std::optional<ScanAdvance> held_;  // followed: the step waiting for next_step
    long long handed_ = 0;             // followed: steps handed out by next_step
    long long released_ = 0;           // followed: steps the follower let go
    std::chrono::steady_clock::time_point last_settled_{};  // the scan's thread only
};

}  // namespace xelpxi::detail
