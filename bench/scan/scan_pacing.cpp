// Pacing of a software-paced scan on the simulated chassis: 10,000 steps
// with the immediate trigger, a 1 ms scan delay and no settling time; the
// error of every step's interval (scan-advanced to scan-advanced) against
// the 1 ms asked, at p50, p99 and its largest.
//
//     build/bin/xelpxi_scan_bench [steps]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "xelpxi/xelpxi.hpp"

int main(int argc, char **argv) {
    using Clock = std::chrono::steady_clock;
    const long steps = argc > 1 ? std::max(10L, std::atol(argv[1])) : 10000;
    const auto delay = std::chrono::milliseconds(1);
    // A chassis and a card state of the run's own.
    unsetenv("XELSIM_SHARED");
    unsetenv("XELSIM_CHASSIS");
    char dir[] = "/tmp/xelpxi-scan-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    setenv("XELPXI_STATE_DIR", dir, 1);

    std::vector<Clock::time_point> advanced;
    advanced.reserve(static_cast<std::size_t>(steps) + 1);
    {
        xelpxi::Card card("PXI1::1::INSTR");  // the 7350
        card.set_settling_time(std::chrono::microseconds(0));
        card.set_continuous_scan(true);
        card.configure_scan_list("r1->c1; r1->c2");  // break before make: two transfers a step
        card.configure_scan_trigger(xelpxi::ScanTrigger::immediate, delay);
        card.on_scan_advanced([&](const xelpxi::ScanAdvance &) {
            advanced.push_back(Clock::now());
            if (static_cast<long>(advanced.size()) == steps + 1) card.abort_scan();
        });
        card.initiate_scan();
        card.wait_for_scan_complete(std::chrono::minutes(10));
        card.disconnect_all();
    }
    std::string remove = std::string("rm -rf '") + dir + "'";
    if (std::system(remove.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir);

    std::vector<double> errors;  // microseconds
    for (std::size_t i = 1; i < advanced.size(); ++i)
        errors.push_back(std::chrono::duration<double, std::micro>(advanced[i] - advanced[i - 1] - delay).count());
    std::sort(errors.begin(), errors.end());
    auto at = [&](double q) { return errors[static_cast<std::size_t>(q * static_cast<double>(errors.size() - 1))]; };
    std::printf("scan pacing: %zu steps, immediate trigger, scan delay 1 ms, settling time 0, break before make "
                "(two transfers a step) on the simulated 7350\n",
                errors.size());
    std::printf("step-interval error against 1 ms: p50 %.1f us, p99 %.1f us, max %.1f us (goal: p99 <= 200 us on an "
                "idle machine: %s)\n",
                at(0.50), at(0.99), errors.back(), at(0.99) <= 200.0 ? "met" : "not met");
    return 0;
}
