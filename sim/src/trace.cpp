// The trace of VISA calls, kept compact in a bounded ring.
#include "trace.h"

#include <cstring>
#include <algorithm>
#include <deque>
#include <unordered_map>

namespace xelsim::trace {

namespace {

// Entries are kept compact; the few with a resource name or block words keep
// them in side tables keyed by the entry's sequence number.
struct Entry {
    std::uint64_t offset;
    std::uint64_t count;
    ViObject session;
    std::uint32_t value;
    ViStatus status;
    ViUInt16 space;
    std::uint8_t op;
};

// The entries in order, oldest first: a ring in one growing array, so that
// a full trace reuses its slots instead of allocating and freeing blocks.
class Ring {
public:
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    const Entry &front() const { return slots_[head_]; }
    const Entry &operator[](std::size_t i) const { return slots_[wrap(head_ + i)]; }

    void pop_front() {
        head_ = wrap(head_ + 1);
        --count_;
    }

    // pop_front then push_back, on a full array.
    void replaceOldest(const Entry &e) {
        slots_[head_] = e;
        head_ = wrap(head_ + 1);
    }

    void push_back(const Entry &e) {
        if (count_ < slots_.size()) {
            slots_[wrap(head_ + count_)] = e;
        } else {
            // Full array: grow it, with the oldest entry first.
            std::rotate(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(head_), slots_.end());
            head_ = 0;
            slots_.push_back(e);
        }
        ++count_;
    }

    void clear() {
        // A large array is given back; a small one is kept for the next trace.
        constexpr std::size_t kKeptSlots = std::size_t{1} << 16;
        if (slots_.capacity() > kKeptSlots) std::vector<Entry>().swap(slots_);
        slots_.clear();
        head_ = 0;
        count_ = 0;
    }

private:
    // A slot number below twice the array's size, into the array.
    std::size_t wrap(std::size_t i) const { return i >= slots_.size() ? i - slots_.size() : i; }

    std::vector<Entry> slots_;
    std::size_t head_ = 0;   // slot of the oldest entry
    std::size_t count_ = 0;  // entries held; the slots after them are free
};

struct TraceState {
    bool on = false;
    Ring entries;
    std::uint64_t firstSequence = 0;  // sequence number of entries.front()
    std::unordered_map<std::uint64_t, std::string> resources;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> blocks;
    // Sequence numbers of the entries with a resource name or block words,
    // in order: dropping an entry never reads it back.
    std::deque<std::uint64_t> withExtras;
    std::size_t blockWords = 0;
    std::size_t dropped = 0;
};

// At namespace scope, so that the register path reaches it without the
// guard of a function-local static; nothing uses the trace while the
// library's static objects are being built.
TraceState traceState;

TraceState &state() { return traceState; }

// The side-table entries of entry seq.
void eraseExtras(TraceState &s, std::uint64_t seq) {
    s.withExtras.pop_front();
    s.resources.erase(seq);
    auto it = s.blocks.find(seq);
    if (it != s.blocks.end()) {
        s.blockWords -= it->second.size();
        s.blocks.erase(it);
    }
}

// The side-table entries of the oldest entry, which is being dropped, and
// the count of dropped entries.
inline void dropExtrasOfOldest(TraceState &s) {
    const std::uint64_t seq = s.firstSequence++;
    if (!s.withExtras.empty() && s.withExtras.front() == seq) eraseExtras(s, seq);
    ++s.dropped;
}

void dropOldest(TraceState &s) {
    dropExtrasOfOldest(s);
    s.entries.pop_front();
}

// Room for one more entry with extraWords block words.
void makeRoom(TraceState &s, std::size_t extraWords) {
    while (!s.entries.empty() &&
           (s.entries.size() >= kMaxEntries || s.blockWords + extraWords > kMaxBlockWords)) {
        dropOldest(s);
    }
}

}  // namespace

namespace {
struct OpName {
    const char *name;
    XelsimOp op;
};
constexpr OpName kOpNames[] = {
    {"openDefaultRM", XELSIM_OP_OPEN_DEFAULT_RM},
    {"findRsrc", XELSIM_OP_FIND_RSRC},
    {"findNext", XELSIM_OP_FIND_NEXT},
    {"open", XELSIM_OP_OPEN},
    {"close", XELSIM_OP_CLOSE},
    {"getAttribute", XELSIM_OP_GET_ATTRIBUTE},
    {"setAttribute", XELSIM_OP_SET_ATTRIBUTE},
    {"in8", XELSIM_OP_IN8},
    {"out8", XELSIM_OP_OUT8},
    {"in32", XELSIM_OP_IN32},
    {"out32", XELSIM_OP_OUT32},
    {"moveIn32", XELSIM_OP_MOVE_IN32},
    {"moveOut32", XELSIM_OP_MOVE_OUT32},
};
}  // namespace

const char *opName(XelsimOp op) {
    for (const OpName &o : kOpNames)
        if (o.op == op) return o.name;
    return "other";
}

bool opNamed(const std::string &name, XelsimOp &op) {
    for (const OpName &o : kOpNames) {
        if (name == o.name) {
            op = o.op;
            return true;
        }
    }
    return false;
}

std::string opNames() {
    std::string names;
    for (const OpName &o : kOpNames) names += std::string(names.empty() ? "" : ", ") + o.name;
    return names;
}

bool enabled() { return state().on; }
void enable(bool on) { state().on = on; }

void clear() {
    TraceState &s = state();
    s.firstSequence += s.entries.size();
    s.entries.clear();
    s.resources.clear();
    s.blocks.clear();
    s.withExtras.clear();
    s.blockWords = 0;
    s.dropped = 0;
}

void append(Call call) {
    TraceState &s = state();
    if (!s.on) return;
    if (call.words.size() > kMaxBlockWords) call.words.resize(kMaxBlockWords);
    makeRoom(s, call.words.size());
    const std::uint64_t seq = s.firstSequence + s.entries.size();
    s.entries.push_back(Entry{call.offset, call.count, call.session, call.value, call.status, call.space,
                              static_cast<std::uint8_t>(call.op)});
    if (!call.resource.empty() || !call.words.empty()) s.withExtras.push_back(seq);
    if (!call.resource.empty()) s.resources.emplace(seq, std::move(call.resource));
    if (!call.words.empty()) {
        s.blockWords += call.words.size();
        s.blocks.emplace(seq, std::move(call.words));
    }
}

void appendAccess(XelsimOp op, ViObject session, ViUInt16 space, std::uint64_t offset, std::uint32_t value,
                  ViStatus status) {
    TraceState &s = state();
    if (!s.on) return;
    const Entry e{offset, 0, session, value, status, space, static_cast<std::uint8_t>(op)};
    // No block words: only the number of entries bounds this one, and a full
    // trace puts it in the oldest entry's place.
    if (s.entries.size() >= kMaxEntries) {
        dropExtrasOfOldest(s);
        s.entries.replaceOldest(e);
    } else {
        s.entries.push_back(e);
    }
}

std::size_t size() { return state().entries.size(); }
std::size_t dropped() { return state().dropped; }

bool entry(std::size_t index, XelsimTraceEntry &out) {
    TraceState &s = state();
    if (index >= s.entries.size()) return false;
    const Entry &e = s.entries[index];
    out = XelsimTraceEntry{};
    out.op = static_cast<XelsimOp>(e.op);
    out.session = e.session;
    out.space = e.space;
    out.offset = e.offset;
    out.value = e.value;
    out.count = e.count;
    out.status = e.status;
    auto it = s.resources.find(s.firstSequence + index);
    if (it != s.resources.end()) {
        std::strncpy(out.resource, it->second.c_str(), sizeof out.resource - 1);
        out.resource[sizeof out.resource - 1] = '\0';
    }
    return true;
}

std::size_t block(std::size_t index, std::uint32_t *words, std::size_t max) {
    TraceState &s = state();
    if (index >= s.entries.size()) return 0;
    auto it = s.blocks.find(s.firstSequence + index);
    if (it == s.blocks.end()) return 0;
    std::size_t n = it->second.size() < max ? it->second.size() : max;
    if (words == nullptr) return 0;
    std::memcpy(words, it->second.data(), n * sizeof(std::uint32_t));
    return n;
}

}  // namespace xelsim::trace
