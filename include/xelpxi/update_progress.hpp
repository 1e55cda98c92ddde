// xelpxi/update_progress.hpp - the progress of a firmware update, from the
// lines the library prints on standard output while XEL_OnlineUpdate runs.
// Header-only: part of the signal layer (xelpxi.hpp includes it), usable by
// any tool without linking the layer.
#ifndef XELPXI_UPDATE_PROGRESS_HPP
#define XELPXI_UPDATE_PROGRESS_HPP

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace xelpxi {

// The progress of a firmware update, read from the lines the library prints
// on standard output while XEL_OnlineUpdate runs ("erase 1 over", one
// "while <chunk> tempLen <bytes> len <chunk bytes> addr <hex>" per 256-byte
// chunk, "totalLen = <bytes>", or "open error").  The command and any other
// program that shows an update's progress read it through this one parser.
class UpdateProgress {
public:
    enum class Phase { erasing, programming, finished };

    // image_size: bytes of the image file, or -1 when unknown (the update
    // programs it in chunks of 256 bytes, plus one empty chunk when the size
    // is a multiple of 256).
    explicit UpdateProgress(long long image_size = -1)
        : image_size_(image_size), expected_chunks_(image_size < 0 ? -1 : image_size / 256 + 1) {}

    // One line of output, with or without its "\r\n".  Returns false for a
    // line that is not a progress line.
    bool feed(std::string_view line) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text == "open error") {
            open_error_ = true;
            phase_ = Phase::finished;
            return true;
        }
        if (text == "erase 1 over") {
            phase_ = Phase::programming;
            return true;
        }
        long long chunk = 0, total = 0, length = 0;
        unsigned address = 0;
        char tail = 0;
        if (std::sscanf(text.c_str(), "while %lld tempLen %lld len %lld addr %x%c", &chunk, &total, &length,
                        &address, &tail) == 4) {
            phase_ = Phase::programming;
            chunks_ = chunk;
            bytes_ = total;
            address_ = address;
            return true;
        }
        if (std::sscanf(text.c_str(), "totalLen = %lld%c", &total, &tail) == 1) {
            total_length_ = total;
            phase_ = Phase::finished;
            return true;
        }
        return false;
    }

    Phase phase() const noexcept { return phase_; }
    long long image_size() const noexcept { return image_size_; }
    bool open_error() const noexcept { return open_error_; }
    long long chunks() const noexcept { return chunks_; }            // chunks programmed
    long long expected_chunks() const noexcept { return expected_chunks_; }  // -1 when unknown
    long long bytes() const noexcept { return bytes_; }              // bytes programmed
    std::uint32_t address() const noexcept { return address_; }      // flash address of the last chunk
    long long total_length() const noexcept { return total_length_; }  // -1 until reported
    // 0 while erasing, then the programmed share of the chunks, 1 when
    // finished; 0 while programming an image of unknown size.
    double fraction() const noexcept {
        if (phase_ == Phase::erasing) return 0.0;
        if (phase_ == Phase::finished) return 1.0;
        if (expected_chunks_ <= 0) return 0.0;
        const double f = static_cast<double>(chunks_) / static_cast<double>(expected_chunks_);
        return f > 1.0 ? 1.0 : f;
    }

    // The erase of the image area takes this long on a card (32 sectors of
    // 5 s after a read of 1 s): a caller can show the erase's progress by time.
    static constexpr double kEraseSeconds = 161.0;

private:
    Phase phase_ = Phase::erasing;
    bool open_error_ = false;
    long long image_size_;  // -1 when unknown
    long long expected_chunks_;
    long long chunks_ = 0;
    long long bytes_ = 0;
    std::uint32_t address_ = 0;
    long long total_length_ = -1;
};

}  // namespace xelpxi

#endif  // XELPXI_UPDATE_PROGRESS_HPP
