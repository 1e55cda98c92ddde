// The panel's scans: a scan list run on a brought-up card through the
// signal layer's scanner, its step counter and the paths of its current
// step (what the page highlights on the grid).
#include <cmath>

#include "panel_entry.h"

namespace xelpanel {

namespace {

std::string textField(const json &body, const char *name, const std::string &fallback) {
    if (!body.contains(name)) return fallback;
    if (!body[name].is_string()) throw ApiError{400, std::string("\"") + name + "\" must be a string"};
    return body[name].get<std::string>();
}

xelpxi::ScanMode modeOf(const std::string &mode) {
    if (mode == "break_before_make") return xelpxi::ScanMode::break_before_make;
    if (mode == "break_after_make") return xelpxi::ScanMode::break_after_make;
    if (mode == "none") return xelpxi::ScanMode::none;
    throw ApiError{400, "\"mode\" must be break_before_make, break_after_make or none, not \"" + mode + "\""};
}

json stepJson(const xelpxi::ScanAdvance &step) {
    json paths = json::array();
    for (const auto &[a, b] : step.paths) paths.push_back({a, b});
    return {{"index", step.index}, {"count", step.count}, {"paths", paths}};
}

}  // namespace

json Panel::startScan(const std::string &resource, const json &request) {
    if (!request.is_object()) throw ApiError{400, "the request must be a JSON object"};
    const std::string list = textField(request, "list", "");
    if (list.empty()) throw ApiError{400, "\"list\" must give the scan list, \"r1->c1:8\""};
    const std::string trigger = textField(request, "trigger", "immediate");
    if (trigger != "immediate" && trigger != "software")
        throw ApiError{400, "\"trigger\" must be immediate or software, not \"" + trigger + "\""};
    const xelpxi::ScanMode mode = modeOf(textField(request, "mode", "break_before_make"));
    double delayMs = 0;
    if (request.contains("delayMs")) {
        if (!request["delayMs"].is_number()) throw ApiError{400, "\"delayMs\" must be a number of milliseconds"};
        delayMs = request["delayMs"].get<double>();
        if (!std::isfinite(delayMs) || delayMs < 0 || delayMs > 3.6e6)
            throw ApiError{400, "\"delayMs\" must be from 0 to 3600000"};
    }
    return act(resource, [&](Entry &e) {
        xelpxi::Card &card = layerCard(e, "a scan");
        card.configure_scan_trigger(trigger == "software" ? xelpxi::ScanTrigger::software : xelpxi::ScanTrigger::immediate,
                                    std::chrono::microseconds(std::llround(delayMs * 1000)));
        card.configure_scan_list(list, mode);
        card.on_scan_advanced([this, &e](const xelpxi::ScanAdvance &step) {
            snapshot(e);  // reads only: allowed while the scan runs
            std::lock_guard<std::mutex> lock(e.snap);
            e.scanStep = stepJson(step);
        });
        {
            std::lock_guard<std::mutex> lock(e.snap);
            e.scanStep = nullptr;
        }
        card.initiate_scan();
    });
}

json Panel::scanState(const std::string &resource) {
    Entry &e = entry(resource);
    if (!remote().empty()) throw notServed("a scan");
    std::lock_guard<std::mutex> action(e.action);
    if (!e.card) return {{"scanning", false}, {"steps", 0}, {"lastIndex", -1}, {"step", nullptr}, {"failure", ""}};
    const xelpxi::ScanStatus status = layerCard(e, "a scan").scan_status();
    if (!status.scanning) snapshot(e);
    std::lock_guard<std::mutex> lock(e.snap);
    // The scanner counts a step before its callback records the step's
    // paths; the count and index come from the recorded step, so a reading
    // between the two never shows a step without its paths.
    const bool recorded = e.scanStep.is_object();
    return {{"scanning", status.scanning},
            {"steps", recorded ? e.scanStep["count"].get<long long>() : 0},
            {"lastIndex", recorded ? e.scanStep["index"].get<int>() : -1},
            {"aborted", status.aborted}, {"step", e.scanStep}, {"failure", status.failure}};
}

json Panel::abortScan(const std::string &resource) {
    return act(resource, [this](Entry &e) { layerCard(e, "a scan").abort_scan(); });
}

json Panel::scanTrigger(const std::string &resource) {
    return act(resource, [this](Entry &e) { layerCard(e, "a scan").send_software_trigger(); });
}

}  // namespace xelpanel
