// update: a new FPGA image into the card's flash, with its progress.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "command.h"
#include "type_lists.h"
#include "platform.h"
#include "update_progress.h"

namespace xelcli {

namespace {

// Opens the file positioned at its end, so the read position is the size in bytes. Gives -1 when
// the file cannot be opened, which callers must tell apart from 0, the size of an empty file.
long long fileSize(const std::string &path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return -1;
    return static_cast<long long>(file.tellg());
}

// Why the library could not take an image file.
std::string imageProblem(const std::string &image) {
    // The error_code forms keep the file checks from throwing, so a path that cannot be examined
    // still gets an answer. The tests run from the most basic fault to the most specific, and the
    // last return is for a file that opens and fits but was still not taken.
    std::error_code error;
    if (!std::filesystem::exists(image, error)) return "does not exist";
    if (std::filesystem::is_directory(image, error)) return "is a folder, not a file";
    const long long size = fileSize(image);
    if (size < 0) return "cannot be opened";
    if (size > XEL_IMAGE_AREA_SIZE) {
        return "has " + std::to_string(size) + " bytes, more than the image area's " +
               std::to_string(XEL_IMAGE_AREA_SIZE);
    }
    return "cannot be read";
}

// Whether the library will start erasing: the card has an update path and
// the image is a readable file that fits the image area.  Otherwise the
// library refuses at once and the command draws no progress.
bool willErase(const OpenCard &card, const std::string &image) {
    std::error_code error;
    if (!card.has(xelpxi::Capability::online_update) || !std::filesystem::is_regular_file(image, error)) return false;
    const long long size = fileSize(image);
    // The same limit as in imageProblem: an image of exactly XEL_IMAGE_AREA_SIZE bytes fits, one
    // byte more does not. The two must change together.
    return size >= 0 && size <= XEL_IMAGE_AREA_SIZE;
}

struct UpdateArgs {
    std::string resource, image;
    bool plain = false;
};

// Runs the library's blocking update with its stdout captured. The captured text feeds the
// progress, which is drawn as a bar or as plain lines. A result of 0 or more is the number of
// bytes programmed, a negative one is an error.
int runUpdate(Session &s, const UpdateArgs &a) {
    OpenCard &card = s.card(a.resource);
    const std::string &image = a.image;
    UpdateProgress progress(fileSize(image), s.timeScale());
    const bool progressShown = willErase(card, image);
    const bool bar = !a.plain && isTerminal(stdout);
    // Leaves 50 columns for the text beside the bar and keeps the bar between 10 and 40: 80
    // columns give 30, 120 give 40, and 55 give 10.
    const int width = std::max(10, std::min(40, terminalWidth() - 50));
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    int result = 0;
    // True while a bar stands on the current line without a line end. Other output must end that
    // line first, or it would run into the bar.
    bool drawn = false;
    std::string lastBar;
    bool captured = captureStdout(
        [&] { result = XEL_OnlineUpdate(card.handle, image.c_str()); },
        [&](std::FILE *out, const std::string &text) {
            // Text the progress recognises is used up here; anything else the library prints is
            // passed on as a line of its own.
            if (progress.feed(text)) return;
            if (drawn) std::fputs("\n", out);
            drawn = false;
            std::fprintf(out, "%s\n", text.c_str());
        },
        [&](std::FILE *out) {
            if (!progressShown || (progress.openError() && !bar)) return;  // the status says it below
            if (bar) {
                // The carriage return goes back to the start of the line and the escape sequence
                // clears to its end, so a shorter text leaves nothing of the longer one. An
                // unchanged bar is not written again.
                std::string text = progress.bar(elapsed(), width);
                if (text != lastBar) std::fprintf(out, "\r%s\033[K", text.c_str());
                lastBar = text;
                drawn = true;
                return;
            }
            // More than one plain line may be due since the last call, so they are taken until an
            // empty one says there are no more.
            for (std::string text = progress.plainLine(elapsed()); !text.empty(); text = progress.plainLine(elapsed())) {
                std::fprintf(out, "%s\n", text.c_str());
            }
        });
    // Without the capture the update still runs, only with no progress drawn and the library's own
    // output going straight to stdout.
    if (!captured) result = XEL_OnlineUpdate(card.handle, image.c_str());
    if (drawn) std::printf("\n");
    if (result == -1) {
        std::fprintf(stderr, "xelpxi: %s: XEL_OnlineUpdate: %s (the image file '%s' %s)\n", card.resource.c_str(),
                     Session::describe(result).c_str(), image.c_str(), imageProblem(image).c_str());
        return kExitFailed;
    }
    // A positive result is a byte count and not a status, so it is passed to the check as 0; an
    // error such as -9 goes through as it is.
    if (!s.check(card.resource, "XEL_OnlineUpdate", result < 0 ? result : 0)) return kExitFailed;
    std::printf("%s: %d bytes programmed\n", card.resource.c_str(), result);
    return kExitOk;
}

}  // namespace

// The list of types in the help is built from the same capability that willErase tests, so it
// follows the card table without an edit here.
CommandSpec updateCommand() {
    return {"update", "RESOURCE IMAGE [--plain]",
            "load an FPGA image file into the card's flash (about 162 s; see --time-scale)",
            keptText(refill("Types " + modelsWith(xelpxi::Capability::online_update) +
                            ".  Shows the erase (about 161 s) and the chunks written; --plain (or an output "
                            "that is not a terminal) prints a few plain lines instead of the bar.  The "
                            "simulated chassis runs the waits faster with --time-scale (docs/simulated-time.md).")),
            withArgs<UpdateArgs>(
                [](CLI::App &app, UpdateArgs &a) {
                    addResource(app, a.resource);
                    addWord(app, "IMAGE", a.image, "the raw FPGA image file");
                    app.add_flag("--plain", a.plain, "plain progress lines, no bar");
                },
                runUpdate)};
}

}  // namespace xelcli
