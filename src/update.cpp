// Online firmware update: reads the image file whole, prepares the
// remote-update controller, erases the image area and programs the image in
// chunks of 256 bytes, reporting progress on standard output.
#include "update.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>

#include "flash.h"
#include "platform.h"
#include "registers.h"
#include "transfer.h"

namespace xel::update {
namespace {

constexpr int kChunkBytes = 256;
constexpr int kUpdateProbeEntries = 256;
constexpr int kUpdateFinalEntries = 16;

// Remote-update controller accesses before the erase, in order: a
// parameter alone is a read, a parameter with a value a write.
struct RemoteUpdateStep {
    bool write;
    int parameter;
    int value;
};
constexpr RemoteUpdateStep kRemoteUpdateSteps[] = {
    {false, 0, 0}, {true, 5, 1}, {false, 5, 0}, {true, 3, 1},       {false, 3, 0},
    {true, 2, 312}, {false, 2, 0}, {true, 4, 0x40000}, {false, 4, 0},
};

// A progress line and the newline that a line-output routine adds.
void printLine(const char *line) {
    platform::writeOutput(line);
    platform::writeOutput("\n");
}

// A formatted progress line (which carries its own line end).
[[gnu::format(printf, 1, 2)]] void printFormatted(const char *format, ...) {
    char line[96];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    platform::writeOutput(line);
}

// The image of an update is read whole before the card is touched, into a
// buffer of the call's own (updates of several cards run at once).  One
// byte more than the image area tells a longer file.
constexpr std::size_t kImageBufferSize = XEL_IMAGE_AREA_SIZE + 1;

// Reads the whole image file, at most XEL_IMAGE_AREA_SIZE bytes, into
// buffer.  False for a read error, an empty or a longer file.
bool readImage(std::FILE *file, unsigned char *buffer, std::size_t *length) {
    const std::size_t got = std::fread(buffer, 1, kImageBufferSize, file);
    if (std::ferror(file) != 0 || got == 0 || got > static_cast<std::size_t>(XEL_IMAGE_AREA_SIZE)) return false;
    *length = got;
    return true;
}


}  // namespace

int onlineUpdate(const Card &card, const char *imagePath) {
    if (!card.info->onlineUpdate) return XEL_ERR_UNSUPPORTED;
    std::FILE *file = imagePath != nullptr ? platform::openFile(imagePath, "rb") : nullptr;
    if (file == nullptr) {
        printLine("open error\r");
        return XEL_ERR_NO_CARD;
    }
    // The whole image is read before the card is touched, so a file that
    // cannot be read, is empty or does not fit the image area never costs
    // the card its image.
    const std::unique_ptr<unsigned char[]> image(new (std::nothrow) unsigned char[kImageBufferSize]);
    std::size_t imageLength = 0;
    const bool readable = image != nullptr && readImage(file, image.get(), &imageLength);
    std::fclose(file);
    if (!readable) return XEL_ERR_NO_CARD;

    // From here a failing access ends the update with its status.
    const ViSession vi = card.vi;
    XEL_RETURN_ON_FAILURE(write32(vi, reg::BAR2, reg::FLASH_UPDATE, 1));
    std::uint32_t probe[kUpdateProbeEntries];
    XEL_RETURN_ON_FAILURE(flashReadData(vi, kFlashImageAddress, kUpdateProbeEntries, probe));
    XEL_RETURN_ON_FAILURE(flashFIFOReset(vi));
    std::uint32_t parameterValue = 0;
    for (const RemoteUpdateStep &step : kRemoteUpdateSteps) {
        if (step.write) XEL_RETURN_ON_FAILURE(remoteUpdateWrite(vi, step.parameter, step.value));
        else XEL_RETURN_ON_FAILURE(remoteUpdateRead(vi, step.parameter, &parameterValue));
    }
    XEL_RETURN_ON_FAILURE(flashReadRegister(vi));
    XEL_RETURN_ON_FAILURE(eraseImageArea(vi));
    printLine("erase 1 over\r");

    // Chunks of 256 bytes.  A file read stops at its end only after a read
    // that comes up short, so a length that is a multiple of 256 ends with
    // a pass of 0 bytes just past the image.
    const int length = static_cast<int>(imageLength);
    int address = kFlashImageAddress;
    int total = 0;
    int chunk = 0;
    for (bool atEnd = false; !atEnd;) {
        const int n = length - total < kChunkBytes ? length - total : kChunkBytes;
        atEnd = n < kChunkBytes;
        const unsigned char *bytes = image.get() + total;
        total += n;
        ++chunk;
        printFormatted("while %d tempLen %d len %d addr %x\r\n", chunk, total, n, static_cast<unsigned>(address));
        XEL_RETURN_ON_FAILURE(flashWriteData8(vi, address, n, bytes));
        address += n;
    }

    std::uint32_t last[kUpdateFinalEntries];
    XEL_RETURN_ON_FAILURE(flashReadData(vi, kFlashImageAddress, kUpdateFinalEntries, last));
    printFormatted("totalLen = %d\r\n", total);
    // The result is the length written (a warning of an access is not).
    return total;
}

}  // namespace xel::update
