// The trace of VISA calls.  Off at start; while on, every VISA call is
// appended.  It holds at most kMaxEntries entries and kMaxBlockWords words of
// block moves: when either is full, the oldest entries are dropped (and
// counted), so the trace always shows the most recent calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "visa_abi.h"
#include "xelsim.h"

namespace xelsim::trace {

constexpr std::size_t kMaxEntries = std::size_t{1} << 21;     // about 2 million calls
constexpr std::size_t kMaxBlockWords = std::size_t{1} << 22;  // 16 MiB of block words

struct Call {
    XelsimOp op = XELSIM_OP_OTHER;
    ViObject session = 0;
    ViUInt16 space = 0;
    std::uint64_t offset = 0;
    std::uint32_t value = 0;
    std::uint64_t count = 0;
    ViStatus status = 0;
    std::string resource;              // open and find
    std::vector<std::uint32_t> words;  // block moves
};

// The name of an operation in chassis files and the relay journal
// ("out32"), and the operation of a name (false when none).
const char *opName(XelsimOp op);
bool opNamed(const std::string &name, XelsimOp &op);
// Every name, ", "-separated.
std::string opNames();

bool enabled();
void enable(bool on);
void clear();
void append(Call call);
// append of a single register access (no resource name, no block words).
void appendAccess(XelsimOp op, ViObject session, ViUInt16 space, std::uint64_t offset, std::uint32_t value,
                  ViStatus status);
std::size_t size();
std::size_t dropped();
bool entry(std::size_t index, XelsimTraceEntry &out);
std::size_t block(std::size_t index, std::uint32_t *words, std::size_t max);

}  // namespace xelsim::trace
