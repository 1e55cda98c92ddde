// Configuration flash of a driver-word card behind its two flash register
// sets (BAR2), with the remote-update controller.
//
// The flash has 8 MiB of byte addresses in 64 KiB sectors, kept sparsely: a
// sector never programmed since its last erase holds no memory and reads
// 0xFF.  Like a real flash, an erase sets a sector to 0xFF and programming
// only clears bits (new = old AND data).  Commands take effect at once; the
// card is never busy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "card_state.h"
#include "visa_abi.h"

namespace xelsim {

class FlashModel {
public:
    static constexpr std::uint32_t kFlashSize = xelsim::kFlashSize;
    static constexpr std::uint32_t kSectorSize = xelsim::kSectorSize;
    // Entries a read of the first set can hold.
    static constexpr std::uint32_t kReadFifoDepth = 4096;

    // registers and nonVolatile: the card's state; sharedBytes: the flash's
    // kFlashSize bytes in shared memory, or nullptr to keep the sectors in
    // use in this process.
    FlashModel(FlashRegisters &registers, NonVolatileState &nonVolatile, std::uint8_t *sharedBytes)
        : r_(registers), nv_(nonVolatile), sharedBytes_(sharedBytes) {}

    // BAR2 accesses; each returns true when offset is a register of the
    // flash or remote-update controller (and has handled the access).
    bool write32(ViBusAddress offset, std::uint32_t value);
    bool write8(ViBusAddress offset, std::uint8_t value);
    bool read32(ViBusAddress offset, std::uint32_t &value);

    // Non-volatile content for the chassis state file, as text lines:
    // "flash <address> <hex bytes>" sets bytes, "erase <address>" erases
    // the sector holding the address.  save gives the whole content (lines
    // of 64 bytes, those all 0xFF left out); load starts from an erased
    // flash, applies the lines in order and ignores lines it does not know
    // or that are damaged.
    std::string save() const;
    void load(const std::string &text);
    // The lines that bring saved content up to date with the changes this
    // process made since the last call (or the last load): the sectors
    // erased, then the changed 64-byte lines as they are now.
    std::string takeChanges();

    // Called after every change of the non-volatile content (set by the
    // card that owns this part, to keep the chassis state file current).
    std::function<void()> onChange;

    // What the card holds, for the control interface.  Addresses past the
    // flash read 0xFF; preset bytes are stored as given (no AND).
    void readBytes(std::uint32_t address, std::uint8_t *bytes, std::size_t count) const;
    void presetBytes(std::uint32_t address, const std::uint8_t *bytes, std::size_t count);
    // Sector erases since power-on (a bulk erase counts every sector), and
    // whether the sector holding an address was erased since.
    int eraseCount() const { return r_.eraseCount; }
    bool sectorErased(std::uint32_t address) const { return r_.sectorErased[address / kSectorSize] != 0; }
    // A remote-update parameter as last written; false when never written.
    bool remoteUpdateParameter(std::uint32_t parameter, std::uint32_t &value) const;
    // Whether FLASH_UPDATE was written (an update began).
    bool updateStarted() const { return r_.updateStarted != 0; }

private:
    std::uint8_t byteAt(std::uint32_t address) const;
    // The bytes of a sector in use, or nullptr.
    std::uint8_t *sector(std::uint32_t index) const;
    // Stores a byte below kFlashSize, taking its sector into use.
    void setByte(std::uint32_t address, std::uint8_t value);
    // setByte, noting the change for takeChanges.
    void changeByte(std::uint32_t address, std::uint8_t value);
    // Programs bytes at address (AND), false when nothing changed.
    bool program(std::uint32_t address, const std::vector<std::uint8_t> &bytes);
    void dropSector(std::uint32_t index);
    void eraseSector(std::uint32_t address);
    // An erase command: sectors sectors from the one holding address.
    void eraseCommand(std::uint32_t address, std::uint32_t sectors);
    void changed();

    FlashRegisters &r_;
    NonVolatileState &nv_;
    std::uint8_t *sharedBytes_;
    // The sectors in use when the flash is not shared.
    std::unique_ptr<std::uint8_t[]> ownSectors_[kSectors];
    // Changes this process has not yet taken: sectors erased and 64-byte
    // lines changed.
    std::set<std::uint32_t> erasedSinceTaken_;
    std::set<std::uint32_t> linesChanged_;
};

}  // namespace xelsim
