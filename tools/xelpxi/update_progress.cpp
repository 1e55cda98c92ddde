/*
 * Turns the parser's phase and counters into text for a person: a bar to redraw in place, or
 * occasional plain lines. Library output enters through feed, and bar and plainLine then read the
 * parsed state. The caller passes in the elapsed time, since no clock is kept here. bar changes
 * nothing and can be called at any rate, while plainLine advances reportedStep_ so that a stage is
 * told once.
 */
#include "update_progress.h"

#include <cstdio>
#include <cstring>

namespace xelcli {

// The extra chunk is the short or empty last one: 1000 bytes give 3 + 1 = 4, 1024 give 4 + 1 = 5.
// A negative size counts as 0, so the result is at least 1 and can be divided by.
UpdateProgress::UpdateProgress(long long imageSize, double timeScale)
    : parsed_(imageSize),
      eraseSeconds_(kEraseSeconds * timeScale),
      expectedChunks_((imageSize < 0 ? 0 : imageSize) / 256 + 1) {}

bool UpdateProgress::feed(const std::string &line) { return parsed_.feed(line); }

UpdateProgress::Phase UpdateProgress::phase() const {
    switch (parsed_.phase()) {
    case xelpxi::UpdateProgress::Phase::erasing: return Phase::Erasing;
    case xelpxi::UpdateProgress::Phase::programming: return Phase::Programming;
    case xelpxi::UpdateProgress::Phase::finished: break;
    }
    return Phase::Finished;
}

std::string minutesSeconds(double seconds) {
    if (seconds < 0) seconds = 0;
    long s = static_cast<long>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

namespace {

std::string drawBar(double fraction, int width) {
    // An erase can outlast its estimate; without the clamp, width - filled would go negative and
    // become a huge size_t length.
    if (fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
    int filled = static_cast<int>(fraction * width + 0.5);
    return "[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(width - filled), '.') + "]";
}

}  // namespace

std::string UpdateProgress::bar(double elapsed, int width) const {
    char text[160];
    switch (phase()) {
    case Phase::Erasing:
        // A time scale of 0 makes the estimate 0; the bar is then drawn full instead of dividing
        // by it.
        std::snprintf(text, sizeof text, "erasing  %s %s of about %s", drawBar(eraseSeconds_ > 0 ? elapsed / eraseSeconds_ : 1.0, width).c_str(),
                      minutesSeconds(elapsed).c_str(), minutesSeconds(eraseSeconds_).c_str());
        break;
    case Phase::Programming:
        std::snprintf(text, sizeof text, "writing  %s %lld/%lld chunks, %lld bytes, %s",
                      drawBar(static_cast<double>(chunks()) / static_cast<double>(expectedChunks_), width).c_str(),
                      chunks(), expectedChunks_, bytes(), minutesSeconds(elapsed).c_str());
        break;
    case Phase::Finished:
        if (openError()) {
            std::snprintf(text, sizeof text, "the image file could not be opened");
        } else {
            std::snprintf(text, sizeof text, "done     %s %lld/%lld chunks, %lld bytes, %s", drawBar(1.0, width).c_str(),
                          chunks(), expectedChunks_, totalLength() < 0 ? bytes() : totalLength(),
                          minutesSeconds(elapsed).c_str());
        }
        break;
    }
    return text;
}

std::string UpdateProgress::plainLine(double elapsed) {
    char text[160];
    if (openError()) {
        if (reportedStep_ == 100) return "";
        reportedStep_ = 100;
        return "update: the image file could not be opened";
    }
    // Each call returns at most one line, so the erase start comes first even when the parser is
    // already further on.
    if (reportedStep_ < 0) {
        reportedStep_ = 0;
        std::snprintf(text, sizeof text, "update: erasing the image area (about %s)",
                      minutesSeconds(eraseSeconds_).c_str());
        return text;
    }
    if (phase() == Phase::Erasing) return "";
    if (reportedStep_ == 0) {
        reportedStep_ = 1;
        std::snprintf(text, sizeof text, "update: erased after %s; writing %lld chunks of 256 bytes",
                      minutesSeconds(elapsed).c_str(), expectedChunks_);
        return text;
    }
    if (phase() == Phase::Finished) {
        // Step 12 lies just above the last tenth, 9 + 2 = 11.
        if (reportedStep_ == 12) return "";
        reportedStep_ = 12;
        std::snprintf(text, sizeof text, "update: wrote %lld bytes in %lld chunks, %s in all",
                      totalLength() < 0 ? bytes() : totalLength(), chunks(), minutesSeconds(elapsed).c_str());
        return text;
    }
    // Every tenth of the chunks (steps 2..11 stand for 0%..90% passed).
    int tenth = static_cast<int>(chunks() * 10 / expectedChunks_);
    // With 13 of 40 chunks, tenth is 3 and step 5 prints 30%; chunks 14 and 15 give 3 again and
    // stay silent. A jump from 1 to 3 skips 20%. Tenth 0 needs its own test because step 2 is
    // above step 1, and tenth 10 is left to the closing line.
    if (tenth >= 10 || tenth + 2 <= reportedStep_ || tenth == 0) return "";
    reportedStep_ = tenth + 2;
    std::snprintf(text, sizeof text, "update: %d%% (%lld of %lld chunks)", tenth * 10, chunks(), expectedChunks_);
    return text;
}

}  // namespace xelcli
