// The 7340 crosspoint card: 12 modules of 48 drivers of 8 relays behind the
// crosspoint engine in BAR0, with its identity registers and relay test.
//
// The engine loads the relays in one of two word layouts.  A write of 1 to
// XP_LOAD arms a load; the load then takes 144 words, either as one block
// move to consecutive addresses from XP_DATA (the block layout: word j holds
// driver 47 - j / 3 of modules 4 (j mod 3) to 4 (j mod 3) + 3, the lowest
// module in bits 0..7) or as 144 single writes all to XP_DATA (the switch
// layout: word j holds drivers 47 - 4k down to 44 - 4k, k = j mod 12, of
// module j / 12, the highest driver in bits 0..7).  The first data access of
// a load decides its layout; accesses of the other kind, and data written
// without an armed load, are ignored.  The relays take the new state when
// the 144th word has arrived, and XP_BUSY reads 1 for the busy reads the
// chassis is configured with (or for as long as the busy fault is held).
#pragma once

#include <cstdint>
#include <memory>

#include "device.h"
#include "xp_identity.h"
#include "xp_relay_test.h"
#include "card_state.h"

namespace xelsim {

class XpCard : public Device {
public:
    static constexpr int kLoadWords = 144;

    XpCard(const CardConfig &config, CardMemory memory);

    ViStatus read32(ViUInt16 space, ViBusAddress offset, ViUInt32 &value) override;
    ViStatus write32(ViUInt16 space, ViBusAddress offset, ViUInt32 value) override;
    ViStatus moveOut32(ViUInt16 space, ViBusAddress offset, ViBusSize count, const ViUInt32 *words) override;

    std::string saveNonVolatile() const override { return identity_.save(); }
    void loadNonVolatile(const std::string &text) override { identity_.load(text); }
    // Ends the busy faults and the stuck relays.
    void clearFaults() override;
    int relayCount() const override { return kMaxRelays; }

    // The relays as the card switched them last.
    const XpRelays &relays() const { return r_.relays; }
    // The relays as they really are: as switched, with the stuck relays of
    // the relay-test part on top.
    void actualRelays(XpRelays &out) const;
    XpIdentity &identity() { return identity_; }
    XpRelayTest &relayTest() { return relayTest_; }

    // Writes to XP_TEST since the card was created.
    long testWrites() const { return static_cast<long>(r_.testWrites); }
    // Loads the relays have taken (complete loads of either layout).
    long loadsApplied() const { return static_cast<long>(r_.loadsApplied); }

    // The relay index of module, driver and bit (as wear counts them).
    static int relayIndex(int module, int driver, int bit) { return (module * kXpDrivers + driver) * kXpBits + bit; }

protected:
    void dropRelays() override;

private:
    enum Layout : std::uint32_t { none, block, single };

    bool engineWrite(ViBusAddress offset, std::uint32_t value);
    bool engineRead(ViBusAddress offset, std::uint32_t &value);
    void take(Layout layout, std::uint32_t word);
    void apply();
    // The relays take new states (each change one operation).
    void switchRelays(const XpRelays &next);

    XpRegisters &r_;
    XpIdentity identity_;
    XpRelayTest relayTest_;
};

}  // namespace xelsim
