// The simulated chassis keeps time: a program's waits on it (the library
// asks for xelsim_clock_sleep when the VISA library offers it) last the
// wanted time times a scale, XELSIM_TIME_SCALE or xelsim_set_time_scale, and
// add up to the simulated time waited.
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "xelsim.h"

namespace {

std::mutex clockMutex;

// XELSIM_TIME_SCALE: a number of 0 or more; anything else keeps real time.
double scaleFromEnvironment() {
    const char *text = std::getenv("XELSIM_TIME_SCALE");
    if (text == nullptr || *text == '\0') return 1.0;
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(value >= 0.0) || value > 1e6) return 1.0;
    return value;
}

double &scale() {
    static double value = scaleFromEnvironment();
    return value;
}

long long elapsedMs = 0;

}  // namespace

extern "C" {

XELSIM_API void xelsim_clock_sleep(int ms) {
    if (ms <= 0) return;
    double factor;
    {
        std::lock_guard<std::mutex> lock(clockMutex);
        elapsedMs += ms;
        factor = scale();
    }
    const double realMs = ms * factor;
    if (realMs > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(realMs));
}

XELSIM_API int xelsim_set_time_scale(double factor) {
    if (!(factor >= 0.0) || factor > 1e6) return -1;
    std::lock_guard<std::mutex> lock(clockMutex);
    scale() = factor;
    return 0;
}

XELSIM_API double xelsim_time_scale(void) {
    std::lock_guard<std::mutex> lock(clockMutex);
    return scale();
}

XELSIM_API long long xelsim_clock_elapsed_ms(void) {
    std::lock_guard<std::mutex> lock(clockMutex);
    return elapsedMs;
}

}  // extern "C"
