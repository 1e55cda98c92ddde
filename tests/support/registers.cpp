// Register sequences as a test states them: building, comparing and
// printing them, and the register accesses of the chassis' trace.
#include "support/registers.h"

#include <iomanip>
#include <sstream>

namespace xeltest {

// Values count only when both sides ask for it, so a read built without a value matches whatever
// the card returned. Operation, space and offset must agree in either case.
bool Access::operator==(const Access &other) const {
    if (op != other.op || space != other.space || offset != other.offset) return false;
    if (!compareValue || !other.compareValue) return true;
    return value == other.value;
}

static const char *opName(XelsimOp op) {
    switch (op) {
    case XELSIM_OP_IN8: return "in8";
    case XELSIM_OP_OUT8: return "out8";
    case XELSIM_OP_IN32: return "in32";
    case XELSIM_OP_OUT32: return "out32";
    case XELSIM_OP_MOVE_IN32: return "moveIn32";
    case XELSIM_OP_MOVE_OUT32: return "moveOut32";
    default: return "visa";
    }
}

std::ostream &operator<<(std::ostream &os, const Access &a) {
    // A space other than the two known ones prints as its raw number, in decimal because the
    // switch to hex comes after it. For a block move the value is the element count, also in hex:
    // 144 words show as 0x90.
    os << opName(a.op) << "(BAR" << (a.space == BAR0 ? 0 : a.space == BAR2 ? 2 : a.space) << ", 0x" << std::hex
       << a.offset;
    if (a.compareValue) os << ", 0x" << a.value;
    // The stream keeps its number base, so it is set back to decimal for what the caller prints
    // next.
    return os << std::dec << ")";
}

Seq &Seq::out32(std::uint16_t space, std::uint64_t offset, std::uint64_t value) {
    accesses_.push_back({XELSIM_OP_OUT32, space, offset, value});
    return *this;
}
Seq &Seq::out8(std::uint16_t space, std::uint64_t offset, std::uint64_t value) {
    accesses_.push_back({XELSIM_OP_OUT8, space, offset, value});
    return *this;
}
Seq &Seq::in32(std::uint16_t space, std::uint64_t offset) {
    // The 0 is only a filler: the false flag takes the value out of the comparison.
    accesses_.push_back({XELSIM_OP_IN32, space, offset, 0, false});
    return *this;
}
Seq &Seq::in32(std::uint16_t space, std::uint64_t offset, std::uint64_t value) {
    accesses_.push_back({XELSIM_OP_IN32, space, offset, value});
    return *this;
}
Seq &Seq::moveOut32(std::uint16_t space, std::uint64_t offset, std::uint64_t count) {
    accesses_.push_back({XELSIM_OP_MOVE_OUT32, space, offset, count});
    return *this;
}
// Expects exactly one status read, of any value. A second poll by the library would show up as an
// extra access.
Seq &Seq::shift(std::uint32_t word) {
    out32(BAR2, off::SPI_DATA, word);
    out32(BAR2, off::SPI_START, 0);
    return in32(BAR2, off::SPI_STATUS);
}
// Words go out in the order given and are not reversed here. Two words give six accesses.
Seq &Seq::shiftAll(std::initializer_list<std::uint32_t> words) {
    for (std::uint32_t w : words) shift(w);
    return *this;
}
Seq &Seq::shiftAll(const std::vector<std::uint32_t> &words) {
    for (std::uint32_t w : words) shift(w);
    return *this;
}
Seq &Seq::latch(std::initializer_list<std::uint64_t> latchOffsets) {
    for (std::uint64_t l : latchOffsets) out32(BAR2, l, 1);
    return *this;
}
Seq &Seq::append(const Seq &other) {
    accesses_.insert(accesses_.end(), other.accesses_.begin(), other.accesses_.end());
    return *this;
}

std::vector<XelsimTraceEntry> fullTrace() {
    // Entry i of the result is entry i of the trace, so its index can be passed to blockOf.
    std::vector<XelsimTraceEntry> entries(xelsim_trace_size());
    for (std::size_t i = 0; i < entries.size(); ++i) xelsim_trace_entry(i, &entries[i]);
    return entries;
}

// Other VISA calls are dropped, so positions here can differ from trace indexes and must not be
// passed to blockOf.
std::vector<Access> registerTrace() {
    std::vector<Access> out;
    for (const XelsimTraceEntry &e : fullTrace()) {
        switch (e.op) {
        case XELSIM_OP_IN8:
        case XELSIM_OP_OUT8:
        case XELSIM_OP_IN32:
        case XELSIM_OP_OUT32:
            out.push_back({e.op, e.space, e.offset, e.value});
            break;
        case XELSIM_OP_MOVE_IN32:
        case XELSIM_OP_MOVE_OUT32:
            // A move carries its element count as the value, as Seq::moveOut32 does. The words
            // moved are not compared here.
            out.push_back({e.op, e.space, e.offset, e.count});
            break;
        default:
            break;
        }
    }
    return out;
}

std::vector<std::uint32_t> blockOf(std::size_t traceIndex) {
    std::vector<std::uint32_t> words(4224);
    // Cuts the buffer to the number of words the call reports.
    words.resize(xelsim_trace_block(traceIndex, words.data(), words.size()));
    return words;
}

// Returns an empty text when the sequences are equal, which is what EXPECT_ACCESSES tests for.
std::string firstDifference(const std::vector<Access> &actual, const std::vector<Access> &expected) {
    std::size_t n = actual.size() < expected.size() ? actual.size() : expected.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (!(actual[i] == expected[i])) {
            std::ostringstream os;
            os << "access " << i << " is " << actual[i] << ", expected " << expected[i];
            return os.str();
        }
    }
    // Reached only when the first n accesses agree, so the longer sequence has an element at n.
    // With 5 actual and 3 expected, n is 3 and actual[3] is the first extra.
    if (actual.size() != expected.size()) {
        std::ostringstream os;
        os << actual.size() << " accesses, expected " << expected.size();
        if (actual.size() > n) os << "; first extra: " << actual[n];
        else os << "; first missing: " << expected[n];
        return os.str();
    }
    return {};
}

}  // namespace xeltest
