// Loop-back capture of a driver-word card: LOOP_CAPTURE takes the words that
// came out of the far end of the driver chain into LOOP_DATA0..11.
//
// The capture is the receiving end of the chain's serial line.  It keeps the
// kCapturedWords words that most recently fell out of the far end, the most
// recent first, as 16-bit halves received bit by bit, so each half reads
// with its bit order reversed against the word it came from:
//   LOOP_DATA0..5:  the low halves (bits 15..0) of words 0..10,
//   LOOP_DATA6..11: the high halves (bits 31..16) of words 0..10,
// half k of a bank lying in register k / 2 of the bank, in bits 15..0 for
// even k and bits 31..16 for odd k (the high half of registers 5 and 11 is
// always 0).  The words are taken as the relay drivers see them: on the
// 7350K, whose wire format exchanges the halves of each word, the halves
// are exchanged back.  Words never shifted out read as 0.  The registers
// keep their content until the next capture.
#pragma once

#include <cstdint>

#include "card_state.h"

#include "visa_abi.h"

namespace xelsim {

class LoopbackCapture {
public:
    static constexpr int kCapturedWords = 11;
    static constexpr int kRegisters = 12;

    using FarEnd = Ring<std::uint32_t, 64>;

    // data: the card's LOOP_DATA0..11 registers.
    explicit LoopbackCapture(std::uint32_t (&data)[kRegisters]) : data_(data) {}

    // farEnd: the words that fell out of the chain's far end, oldest first.
    // Returns true when offset is LOOP_CAPTURE (a write of 1 captures).
    bool write32(ViBusAddress offset, std::uint32_t value, const FarEnd &farEnd);
    // Returns true when offset is one of LOOP_DATA0..11.
    bool read32(ViBusAddress offset, std::uint32_t &value) const;

    // Set by the owning card when its wire format exchanges word halves.
    bool wordHalvesExchanged = false;

private:
    std::uint32_t (&data_)[kRegisters];
};

}  // namespace xelsim
