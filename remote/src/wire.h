// wire.h - conversions between the layer's values and the service's
// messages, and the error contract: an exception as a gRPC status with an
// ErrorDetail, and back.
#pragma once

#include <grpcpp/grpcpp.h>

#include <exception>
#include <string>
#include <vector>

// The generated classes are exported (remote/CMakeLists.txt says why).
#pragma GCC visibility push(default)
#include "xelpxi/v1/xelpxi.pb.h"
#pragma GCC visibility pop
#include "xelpxi/remote.hpp"

namespace xelpxi::wire {

v1::PathCapability to_wire(PathCapability capability);
PathCapability from_wire(v1::PathCapability capability);

void to_wire(const Owner &owner, v1::Owner *out);
Owner from_wire(const v1::Owner &owner);
void to_wire(const SystemAnswer &answer, v1::SystemAnswer *out);
SystemAnswer from_wire(const v1::SystemAnswer &answer);
void to_wire(const SystemRoute &route, v1::SystemRoute *out);
SystemRoute from_wire(const v1::SystemRoute &route);
void to_wire(const Identity &identity, v1::Identity *out);
Identity from_wire(const v1::Identity &identity);
v1::UpdateReport to_wire(const UpdateProgress &progress);
UpdateProgress from_wire(const v1::UpdateReport &report);

// A refusal of the service itself (unknown session, a limit, a reserved
// card): its gRPC code and text.
struct Refusal {
    grpc::StatusCode code;
    std::string text;
};

// The exception being handled (call inside a catch block) as a status.
grpc::Status status_of_current_exception();
grpc::Status refusal_status(grpc::StatusCode code, const std::string &text);

// Throws the exception a local caller would get for a failed status.
[[noreturn]] void throw_status(const grpc::Status &status);

}  // namespace xelpxi::wire
