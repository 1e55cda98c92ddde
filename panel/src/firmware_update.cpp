// The firmware update of a card: the image into a private temporary file,
// the update on a thread of its own, its progress from the library's
// progress lines for the page to poll.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "XelPxi.h"
#include "xelpxi/cards.hpp"
#include "panel.h"
#include "panel_entry.h"

namespace xelpanel {

// Runs a card's firmware update in the background and reports on it. startUpdate checks the
// request, stores the image in a temporary file, closes the card's gate and starts a thread on
// runUpdate, which flashes the card, removes the file and opens the gate again. Both sides meet in
// the entry's update record, which is guarded by e.snap; updateJson takes no lock itself, so its
// callers hold that one. Pollers read the record through updateStatus.
json Panel::updateJson(const Entry &e) {
    using namespace std::chrono;
    const Entry::Update &u = e.update;
    const std::string &resource = e.info.resource;
    // A finished or failed update keeps its final duration however late it is polled; a running
    // one is measured up to now.
    const auto end = (u.state == "finished" || u.state == "failed") ? u.ended : steady_clock::now();
    json j = {{"resource", resource},
              {"state", u.state},
              {"imageSize", u.imageSize},
              {"chunks", u.chunks},
              {"expectedChunks", u.expectedChunks},
              {"bytes", u.bytes},
              {"fraction", u.fraction},
              {"eraseSeconds", xelpxi::UpdateProgress::kEraseSeconds},
              {"elapsedSeconds", u.state == "idle" ? 0.0 : duration<double>(end - u.started).count()},
              {"message", u.message}};
    return j;
}

json Panel::startUpdate(const std::string &resource, const std::string &image) {
    Entry &e = entry(resource);
    if (image.empty()) {
        throw ApiError{400, "the image is empty; an update would erase the card's image area and program nothing"};
    }
    // Both size checks come before the card is touched, so a refused image leaves its present
    // firmware in place.
    if (image.size() > static_cast<std::size_t>(XEL_IMAGE_AREA_SIZE)) {
        throw ApiError{413, "the image is " + std::to_string(image.size()) + " bytes, larger than the card's image area (" +
                                std::to_string(XEL_IMAGE_AREA_SIZE) + " bytes); nothing was erased"};
    }
    const xelpxi::CardType *type = xelpxi::card_type(e.info.type);
    if (type == nullptr || !type->has(xelpxi::Capability::online_update)) {
        throw ApiError{422, e.info.resource + " (" + e.info.model + ") has no firmware update", {{"code", XEL_ERR_UNSUPPORTED}}};
    }
    {
        // The pass must end with this block: beginUpdate below waits until the card has no action
        // in flight, and would wait forever for a pass held by its own caller.
        const ActionGate::Pass pass = gate_.admit(&e);  // refuses while this card's update runs
        // Under the card's lock: a bring-up that runs sets the card.
        std::lock_guard<std::mutex> action(e.action);
        if (!e.card) throw notUp(e.info.resource);
    }

    std::string path = (std::filesystem::temp_directory_path() / "xelpxi-panel-image-XXXXXX").string();
    // mkstemp creates the file and writes its real name over the X's in path, so path is valid for
    // the update and the removal from here on.
    const int fd = mkstemp(path.data());
    if (fd < 0) throw ApiError{500, "cannot create a file for the image in " + std::filesystem::temp_directory_path().string()};
    const bool written = ::write(fd, image.data(), image.size()) == static_cast<ssize_t>(image.size());
    ::close(fd);
    if (!written) {
        std::remove(path.c_str());
        throw ApiError{500, "cannot write the image to a temporary file in " + std::filesystem::temp_directory_path().string()};
    }

    try {
        // From here the file belongs to this function only until the thread starts; if another
        // update holds the gate, the file is removed before the 409 goes on.
        gate_.beginUpdate(&e, e.info.resource);
    } catch (...) {
        std::remove(path.c_str());
        throw;
    }
    // Assigning to a std::thread that is still joinable ends the process. The gate was free, so
    // the earlier thread has already passed endUpdate and the join is short.
    if (updateThread_.joinable()) updateThread_.join();  // the last update, ended
    {
        std::lock_guard<std::mutex> lock(e.snap);
        // A fresh record clears the failure and end time of an earlier update, which would
        // otherwise satisfy the wait below at once.
        e.update = Entry::Update{};
        e.update.state = "erasing";
        e.update.imageSize = static_cast<long long>(image.size());
        // A first estimate until progress arrives: 1000 bytes give 1000 / 256 + 1 = 4, and 512
        // give 3.
        e.update.expectedChunks = static_cast<long long>(image.size()) / 256 + 1;
        e.update.message = "erasing the image area";
        e.update.started = std::chrono::steady_clock::now();
    }
    updateThread_ = std::thread(&Panel::runUpdate, this, std::ref(e), path, static_cast<long long>(image.size()));

    // An update the card refuses at once is answered as the refusal.
    std::unique_lock<std::mutex> lock(e.snap);
    // The condition is tested before sleeping, so a result that is already there is not missed.
    // After 300 ms without one, the answer is the running state and the page polls on.
    e.updateChanged.wait_for(lock, std::chrono::milliseconds(300),
                             [&] { return e.update.state == "finished" || e.update.state == "failed"; });
    if (e.update.failure) throw *e.update.failure;
    return updateJson(e);
}

void Panel::runUpdate(Entry &e, std::string imagePath, long long imageSize) {
    // Held to the end of the function, so whatever else takes the card's action lock waits for the
    // update and the identity reading after it.
    std::lock_guard<std::mutex> action(e.action);
    std::optional<ApiError> failure;
    long long programmed = 0;
    try {
        programmed = e.card->updateFirmware(imagePath, [&](const xelpxi::UpdateProgress &p) {
            // Taken per progress call and not around the update, so that updateStatus can read
            // between two calls.
            std::lock_guard<std::mutex> lock(e.snap);
            using Phase = xelpxi::UpdateProgress::Phase;
            e.update.state = p.phase() == Phase::erasing ? "erasing" : "programming";
            e.update.chunks = p.chunks();
            e.update.expectedChunks = p.expected_chunks();
            e.update.bytes = p.bytes();
            e.update.fraction = p.fraction();
            e.update.message = p.phase() == Phase::erasing ? "erasing the image area" : "programming";
            e.updateChanged.notify_all();
        });
    } catch (const std::exception &x) {
        failure = toApiError(x);
        // The layer names the file it read; the page's user uploaded no file
        // of that name.
        for (std::size_t at; (at = failure->message.find(imagePath)) != std::string::npos;) {
            // The loop ends because the replacement text does not contain the path.
            failure->message.replace(at, imagePath.size(), "the uploaded image");
        }
    }
    std::remove(imagePath.c_str());
    // Read again after success and failure alike, since the card's firmware may have changed
    // either way.
    readIdentity(*e.card, e.identity, e.identityError, e.snap);
    {
        std::lock_guard<std::mutex> lock(e.snap);
        e.update.ended = std::chrono::steady_clock::now();
        if (failure) {
            e.update.state = "failed";
            e.update.message = failure->message;
            // Kept in the record for startUpdate, which throws it if it is still waiting; later
            // polls see the state and message instead.
            e.update.failure = failure;
        } else {
            e.update.state = "finished";
            e.update.fraction = 1;
            e.update.bytes = programmed;
            e.update.message = "programmed " + std::to_string(programmed) + " of " + std::to_string(imageSize) + " bytes";
        }
        e.updateChanged.notify_all();
    }
    // Last, after the result is stored: opened earlier, the gate would let a new startUpdate reset
    // the record before this result was written to it.
    gate_.endUpdate();
}

json Panel::updateStatus(const std::string &resource) const {
    const Entry &e = entry(resource);
    std::lock_guard<std::mutex> lock(e.snap);
    return updateJson(e);
}

bool Panel::updateRunning() const { return !gate_.updating().empty(); }

}  // namespace xelpanel
