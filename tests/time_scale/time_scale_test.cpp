// The library's waits as a program gets them: through the simulated
// chassis' clock when the VISA library in the process is the simulator
// (scaled, and counted as simulated time), through the system's real sleep
// when it is another VISA library.  Each test loads the libraries afresh
// (ctest runs each in a process of its own).
#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "XelPxi.h"

namespace {

template <typename F>
F symbol(void *library, const char *name) {
    void *address = dlsym(library, name);
    EXPECT_NE(address, nullptr) << name;
    return reinterpret_cast<F>(address);
}

// Loads a VISA library (global, as the dynamic loader would) and then the
// library, which takes that VISA library for its libvisa.so.
void *loadWith(const char *visa, void **visaHandle) {
    *visaHandle = dlopen(visa, RTLD_NOW | RTLD_GLOBAL);
    EXPECT_NE(*visaHandle, nullptr) << dlerror();
    void *library = dlopen(XELPXI_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    EXPECT_NE(library, nullptr) << dlerror();
    return library;
}

TEST(TimeScale, OnTheSimulatedChassisTheWaitsRunOnItsClock) {
    void *sim = nullptr;
    void *library = loadWith(XELSIM_LIBRARY, &sim);
    ASSERT_NE(library, nullptr);
    auto setScale = symbol<int (*)(double)>(sim, "xelsim_set_time_scale");
    auto scale = symbol<double (*)()>(sim, "xelsim_time_scale");
    auto elapsed = symbol<long long (*)()>(sim, "xelsim_clock_elapsed_ms");
    EXPECT_EQ(scale(), 1.0);  // real time unless asked
    EXPECT_EQ(setScale(-0.5), -1);
    EXPECT_EQ(scale(), 1.0);
    ASSERT_EQ(setScale(0.0), 0);

    // A wait of the library's own (the exported SLEEP) is simulated time.
    auto sleep = symbol<void (*)(int)>(library, "SLEEP");
    long long before = elapsed();
    sleep(100000);
    EXPECT_EQ(elapsed() - before, 100000);

    // A firmware update: its reads, erases and pauses all wait on the clock.
    auto open = symbol<int (*)(const char *, XelHandle *)>(library, "XEL_OpenSpecifiedCard");
    auto update = symbol<int (*)(XelHandle, const char *)>(library, "XEL_OnlineUpdate");
    auto setSerial = symbol<int (*)(XelHandle, const char *, const char *)>(library, "XEL_SetCardSN");
    XelHandle card = 0;
    ASSERT_EQ(open("PXI1::12::INSTR", &card), 0);
    const std::string image = ::testing::TempDir() + "time_scale_image_" + std::to_string(getpid()) + ".bin";
    std::FILE *file = std::fopen(image.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    for (int i = 0; i < 600; ++i) std::fputc(i & 0xFF, file);
    std::fclose(file);
    before = elapsed();
    EXPECT_EQ(update(card, image.c_str()), 600);
    EXPECT_GE(elapsed() - before, 161000);  // the erase of the image area alone: 161 s
    std::remove(image.c_str());
    before = elapsed();
    EXPECT_EQ(setSerial(card, "12345678", "25"), 0);
    EXPECT_GE(elapsed() - before, 10000);  // the flash records' rewrite: about 12 s
}

// XELSIM_TIME_SCALE is read when the simulator first keeps time.
double scaleFromEnvironment(const char *value) {
    setenv("XELSIM_TIME_SCALE", value, 1);
    void *sim = dlopen(XELSIM_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    EXPECT_NE(sim, nullptr) << dlerror();
    return symbol<double (*)()>(sim, "xelsim_time_scale")();
}

TEST(TimeScale, TheEnvironmentNamesAScaleOf0OrMore) { EXPECT_EQ(scaleFromEnvironment("0.01"), 0.01); }

TEST(TimeScale, AnythingElseInTheEnvironmentKeepsRealTime) { EXPECT_EQ(scaleFromEnvironment("fast"), 1.0); }

TEST(TimeScale, ANegativeScaleInTheEnvironmentKeepsRealTime) { EXPECT_EQ(scaleFromEnvironment("-2"), 1.0); }

TEST(TimeScale, OnAnotherVisaTheWaitsAreReal) {
    void *visa = nullptr;
    void *library = loadWith(FOREIGN_VISA_LIBRARY, &visa);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "xelsim_clock_sleep"), nullptr);
    auto sleep = symbol<void (*)(int)>(library, "SLEEP");
    const auto start = std::chrono::steady_clock::now();
    sleep(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

}  // namespace
