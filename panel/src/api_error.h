// What the panel refuses or fails to do, as an HTTP status and a JSON
// answer: the one mapping from the layer's and the panel's exceptions to
// statuses.
#pragma once

#include <nlohmann/json.hpp>

#include <exception>
#include <string>

namespace xelpanel {

using nlohmann::json;

// A request the panel does not carry out: its HTTP status and message, with
// more members for the answer's JSON (a refused path's capability).
struct ApiError : std::exception {
    ApiError(int status_, std::string message_, json extra_ = json::object())
        : status(status_), message(std::move(message_)), extra(std::move(extra_)) {}
    const char *what() const noexcept override { return message.c_str(); }

    int status;
    std::string message;
    json extra;
};

// The JSON of an exception thrown by the layer or the panel, with its HTTP
// status: 400 for a bad argument, 404 for an unknown resource, 409 for a
// refused path or a busy panel, 422 for what the card type cannot do, 502
// for a card or library failure.
ApiError toApiError(const std::exception &error);

}  // namespace xelpanel
