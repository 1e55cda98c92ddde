// Progress of a firmware update, read from the progress lines the library
// prints while XEL_OnlineUpdate runs (by the signal layer's parser,
// xelpxi/update_progress.hpp), and drawn as a bar (terminal) or as plain
// lines (anything else).
#pragma once

#include <cstdint>
#include <string>

#include "xelpxi/update_progress.hpp"

namespace xelcli {

class UpdateProgress {
public:
    enum class Phase { Erasing, Programming, Finished };

    // imageSize: bytes of the image file (the update programs it in chunks
    // of 256 bytes, plus one empty chunk when the size is a multiple of 256).
    // timeScale: the simulated chassis' time scale (the erase then takes
    // kEraseSeconds x timeScale of real time).
    explicit UpdateProgress(long long imageSize, double timeScale = 1.0);

    // One line of the library's output, with or without its "\r\n".
    // Returns false for a line that is not a progress line (it should be
    // shown as it is).
    bool feed(const std::string &line);

    Phase phase() const;
    bool openError() const { return parsed_.open_error(); }
    long long chunks() const { return parsed_.chunks(); }
    long long expectedChunks() const { return expectedChunks_; }
    long long bytes() const { return parsed_.bytes(); }
    std::uint32_t address() const { return parsed_.address(); }
    long long totalLength() const { return parsed_.total_length(); }  // -1 until reported

    // The bar drawn on a terminal (no line end; the caller returns the cursor).
    std::string bar(double elapsedSeconds, int width) const;

    // Plain-mode reporting: the line to print now, or "" when nothing new is
    // worth a line (the erase start, the erase end, every tenth of the chunks,
    // the end).
    std::string plainLine(double elapsedSeconds);

    // The erase of the image area takes this long (32 sectors of 5 s, after a
    // read of 1 s).
    static constexpr double kEraseSeconds = xelpxi::UpdateProgress::kEraseSeconds;

private:
    xelpxi::UpdateProgress parsed_;
    double eraseSeconds_;       // the erase's expected real time (the simulated chassis' time scale)
    long long expectedChunks_;  // 1 when the size is unknown
    // plain-mode state
    int reportedStep_ = -1;  // -1 nothing yet, 0 erase started, 1 erased, 2.. tenths
};

// "2:05" style minutes and seconds.
std::string minutesSeconds(double seconds);

}  // namespace xelcli
