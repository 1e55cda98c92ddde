// A VISA that does nothing but count its calls: the speed benchmark links it
// in place of the simulated chassis so that the time the library itself
// spends shows.  Every register read delivers 0 (a card never busy); opens
// succeed for the resources added with addResource.  It can record the
// register accesses of a stretch of calls, for replaying them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "visa_abi.h"

#ifndef COUNTING_VISA_API
#define COUNTING_VISA_API __attribute__((visibility("default")))
#endif

namespace counting_visa {

enum class Kind : std::uint8_t { In8, Out8, In32, Out32, MoveIn32, MoveOut32 };

// One recorded register access; a block move's words are words[first ..
// first + count) of the recording.
struct Access {
    Kind kind;
    ViUInt16 space;
    ViSession session;
    ViBusAddress offset;
    ViUInt32 value;
    ViBusSize count;
    std::size_t first;
};

struct Recording {
    std::vector<Access> accesses;
    std::vector<ViUInt32> words;
};

// A resource viOpen opens, with the vendor and model its attributes give.
COUNTING_VISA_API void addResource(const std::string &name, ViUInt16 vendorId, ViUInt16 modelCode);
// VISA calls of every kind since the start.
COUNTING_VISA_API std::uint64_t calls();
// Calls that were not register accesses since the start.
COUNTING_VISA_API std::uint64_t otherCalls();
// Records the register accesses from now on (replacing what was recorded).
COUNTING_VISA_API void startRecording();
COUNTING_VISA_API Recording stopRecording();

}  // namespace counting_visa
