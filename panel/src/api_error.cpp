// The HTTP status and JSON answer of each exception the layer or the panel throws.
#include "api_error.h"

#include "XelPxi.h"
#include "panel_json.h"
#include "xelpxi/xelpxi.hpp"
#if XELPXI_PANEL_REMOTE
#include "xelpxi/remote.hpp"
#endif

namespace xelpanel {

ApiError toApiError(const std::exception &error) {
    if (const auto *api = dynamic_cast<const ApiError *>(&error)) return *api;
    if (const auto *path = dynamic_cast<const xelpxi::PathError *>(&error)) {
        json extra = {{"capability", xelpxi::to_string(path->capability())}, {"route", path->route()}};
        // The capability's reason is said of a path; a refused channel role
        // (route "c3") has only the layer's message.
        if (path->route().find("->") != std::string::npos) extra["reason"] = reasonOf(path->capability());
        return {409, path->what(), extra};
    }
#if XELPXI_PANEL_REMOTE
    if (const auto *r = dynamic_cast<const xelpxi::RemoteError *>(&error)) {
        // The call to the remote service failed, not the card: a card another
        // session reserved is a conflict, the rest the service's (or the
        // network's) failure.
        const bool conflict = r->status_name() == "FAILED_PRECONDITION";
        return {conflict ? 409 : 502, "the remote service: " + std::string(r->what()) + " (" + r->status_name() + ")",
                {{"grpcStatus", r->status_name()}}};
    }
#endif
    if (const auto *x = dynamic_cast<const xelpxi::Error *>(&error)) {
        if (x->code() == 0) return {400, x->what()};
        json extra = {{"code", x->code()}};
        if (!x->visa_name().empty()) extra["visaName"] = x->visa_name();
        return {x->code() == XEL_ERR_UNSUPPORTED ? 422 : 502, x->what(), extra};
    }
    return {500, error.what()};
}

}  // namespace xelpanel
