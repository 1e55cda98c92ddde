// A second program on the shared chassis, for the tests that need processes
// of their own.  The shared chassis is the one XELSIM_SHARED names.
//
//   sim_shared_helper switch RESOURCE ROW COLUMN   close a crosspoint (the library)
//   sim_shared_helper setsn RESOURCE SERIAL HW     write identity numbers (the library)
//   sim_shared_helper toggle RESOURCE BIT TIMES    flip driver bit 0.BIT TIMES times,
//                                                  each a whole transfer under the chassis lock
//   sim_shared_helper hammer RES_A RES_B TIMES BIT two threads: toggle on RES_A and RES_B
//   sim_shared_helper hold                         take the chassis lock, say "held", wait
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "XelPxi.h"
#include "platform.h"
#include "visa_abi.h"
#include "xelsim.h"

namespace {

constexpr ViBusAddress kSpiData = 0x40000, kSpiStart = 0x40040, kLatch = 0x40058;

// Flips driver bit 0.bit of a card by a whole transfer: the words as latched
// now, with the bit flipped, shifted in highest first and latched, under the
// chassis lock so that no other access comes between.
int toggle(ViSession vi, const char *resource, int bit) {
    xelsim_chassis_lock();
    std::uint32_t words[16] = {};
    const int n = xelsim_relay_words(resource, words, 16);
    words[0] ^= 1u << bit;
    int status = n > 0 ? 0 : -1;
    for (int w = n - 1; w >= 0 && status >= 0; --w) {
        status = viOut32(vi, 13, kSpiData, words[w]);
        if (status >= 0) status = viOut32(vi, 13, kSpiStart, 0);
    }
    if (status >= 0) status = viOut32(vi, 13, kLatch, 1);
    xelsim_chassis_unlock();
    return status;
}

int toggleMany(const char *resource, int bit, int times) {
    ViSession rm = 0, vi = 0;
    if (viOpenDefaultRM(&rm) < 0 || viOpen(rm, resource, 0, 0, &vi) < 0) return 1;
    for (int i = 0; i < times; ++i) {
        if (toggle(vi, resource, bit) < 0) return 1;
    }
    viClose(rm);
    return 0;
}

int openCard(const char *resource, XelHandle &card) { return XEL_OpenSpecifiedCard(resource, &card); }

}  // namespace

int main(int argc, char **argv) {
    xel::platform::setSleepHook([](int, void *) {}, nullptr);  // no real waits
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "switch" && argc == 5) {
        XelHandle card = 0;
        if (openCard(argv[2], card) != 0 || XEL_Init(card) < 0) return 1;
        // The card stays open, as a test program holds it: the library opens
        // the relays of some types when a card is closed.
        return XEL_OpSwitch(card, std::atoi(argv[3]), std::atoi(argv[4]), 1) < 0 ? 1 : 0;
    }
    if (command == "setsn" && argc == 5) {
        XelHandle card = 0;
        if (openCard(argv[2], card) != 0) return 1;
        const int status = XEL_SetCardSN(card, argv[3], argv[4]);
        XEL_CloseSpecifiedCard(card);
        return status < 0 ? 1 : 0;
    }
    if (command == "toggle" && argc == 5) return toggleMany(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (command == "hammer" && argc == 6) {
        const int times = std::atoi(argv[4]), bit = std::atoi(argv[5]);
        int results[2] = {1, 1};
        std::thread a([&] { results[0] = toggleMany(argv[2], bit, times); });
        std::thread b([&] { results[1] = toggleMany(argv[3], bit, times); });
        a.join();
        b.join();
        return results[0] | results[1];
    }
    if (command == "hold") {
        xelsim_chassis_lock();
        std::printf("held\n");
        std::fflush(stdout);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::fprintf(stderr, "usage: see the top of sim_shared_helper.cpp\n");
    return 2;
}
