// The panel's system view: a switch system file (xelpxi/system.hpp) opened
// by `xelpxi panel --system FILE`, its cards, wires, endpoints, routes and
// nets as JSON, and routes connected or disconnected by endpoint name.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <string>

#include "xelpxi/system.hpp"

namespace xelpanel {

using nlohmann::json;

class SystemView {
public:
    // Nothing is opened until the first request (the chassis file is
    // loaded by then); an empty file: no system view (404).
    explicit SystemView(std::string file) : file_(std::move(file)) {}

    json state();
    json connect(const json &body);     // {"from", "to"} or {"route"} or {"group"}
    json disconnect(const json &body);  // {"name"} or {"all": true}
    json canConnect(const std::string &from, const std::string &to);

private:
    xelpxi::System &system();
    std::string file_;
    std::mutex mutex_;
    std::unique_ptr<xelpxi::System> system_;
};

}  // namespace xelpanel
