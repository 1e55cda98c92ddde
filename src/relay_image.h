// The storage of the relay images: a bit per relay, packed the way the card
// takes it (a driver word of 32 relays, a 7340 module driver of 8).  An
// entry reads as 0 or 1 and is written as 0 or 1 through word[bit], so the
// images keep their [word][bit] meaning while a transfer sends a word as it
// is stored.
#pragma once

#include <cstdint>

namespace xel {

template <typename Bits>
struct PackedBits {
    static constexpr int kBits = 8 * static_cast<int>(sizeof(Bits));

    Bits bits;  // bit b is entry b

    // Entry b of a word that may be written.
    class Entry {
    public:
        Entry(Bits &bits, int bit) : bits_(bits), bit_(bit) {}
        operator std::uint32_t() const { return static_cast<std::uint32_t>(bits_ >> bit_) & 1u; }
        Entry &operator=(std::uint32_t state) {
            set(bits_, bit_, state);
            return *this;
        }

    private:
        Bits &bits_;
        int bit_;
    };

    // An entry set to state (0 or 1; only bit 0 counts).
    static void set(Bits &bits, int bit, std::uint32_t state) {
        const auto mask = static_cast<Bits>(Bits{1} << bit);
        bits = static_cast<Bits>((state & 1u) != 0 ? bits | mask : bits & ~mask);
    }
    void set(int bit, std::uint32_t state) { set(bits, bit, state); }

    Entry operator[](int bit) { return Entry(bits, bit); }
    std::uint32_t operator[](int bit) const { return static_cast<std::uint32_t>(bits >> bit) & 1u; }

    // The entries in order, as values.
    class Iterator {
    public:
        Iterator(Bits bits, int bit) : bits_(bits), bit_(bit) {}
        std::uint32_t operator*() const { return static_cast<std::uint32_t>(bits_ >> bit_) & 1u; }
        Iterator &operator++() {
            ++bit_;
            return *this;
        }
        bool operator!=(const Iterator &other) const { return bit_ != other.bit_; }

    private:
        Bits bits_;
        int bit_;
    };
    Iterator begin() const { return Iterator(bits, 0); }
    Iterator end() const { return Iterator(bits, kBits); }
};

// A driver word: entries 0..31.
using RelayWord = PackedBits<std::uint32_t>;
// A 7340 module driver: entries 0..7.
using DriverBits7340 = PackedBits<std::uint8_t>;

}  // namespace xel
