// The twelve card types as data: one row per type.
#pragma once

#include <cstdint>

#include "registers.h"

namespace xel {

// Latch registers written 1, in order, after the driver words of a transfer.
struct LatchSet {
    int count;
    ViBusAddress reg[4];
};

constexpr LatchSet kNoLatch{0, {}};
constexpr LatchSet kLatch01{2, {reg::LATCH0, reg::LATCH1}};
constexpr LatchSet kLatch012{3, {reg::LATCH0, reg::LATCH1, reg::LATCH2}};
constexpr LatchSet kLatch0123{4, {reg::LATCH0, reg::LATCH1, reg::LATCH2, reg::LATCH3}};
constexpr LatchSet kLatch20{2, {reg::LATCH2, reg::LATCH0}};
constexpr LatchSet kLatch02{2, {reg::LATCH0, reg::LATCH2}};
constexpr LatchSet kLatch23{2, {reg::LATCH2, reg::LATCH3}};
constexpr LatchSet kLatch2{1, {reg::LATCH2}};

struct CardTypeInfo {
    int type;                  // 1..12
    std::uint16_t modelCode;   // PCI model code
    const char *modelName;     // "7350", ...
    int driverWords;           // N; 0 for types without driver words
    bool hasFullCardWrite;     // the full-card write is defined
    LatchSet fullCardLatches;  // latch set of the full-card write
    bool clearsOnClose;        // the close performs the full-card write
};

// Row for a type 1..12, or nullptr.
const CardTypeInfo *cardTypeInfo(int type);
// Type (1..12) of a PCI model code, or 0.
int cardTypeOfModel(std::uint32_t modelCode);
// Model name of a model code the search accepts ("683" for 0x0007 and
// 0x0711), or nullptr.
const char *modelNameOfCode(std::uint32_t modelCode);
// The PCI vendors of the card family.
bool isAcceptedVendor(std::uint32_t vendorId);

}  // namespace xel
