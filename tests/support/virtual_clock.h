// Replaces the library's clock: every wait is recorded and returns at once.
#pragma once

#include <vector>

namespace xeltest {

class VirtualClock {
public:
    VirtualClock();
    ~VirtualClock();
    VirtualClock(const VirtualClock &) = delete;
    VirtualClock &operator=(const VirtualClock &) = delete;

    // Every wait requested so far, in order (0 and negative included).
    const std::vector<int> &waits() const { return waits_; }
    long long totalMs() const;
    void clear() { waits_.clear(); }

private:
    static void record(int ms, void *self);
    std::vector<int> waits_;
};

}  // namespace xeltest
