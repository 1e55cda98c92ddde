// The service's messages from and to the layer's values, and errors across
// the wire (docs/remote.md, "Errors").
#include "wire.h"

#include <cstdio>

namespace xelpxi::wire {

// The switch has no default, so a compiler with switch warnings on can point out an enumerator
// that was added without a case here.
v1::PathCapability to_wire(PathCapability capability) {
    switch (capability) {
    case PathCapability::path_available: return v1::PATH_AVAILABLE;
    case PathCapability::path_exists: return v1::PATH_EXISTS;
    case PathCapability::path_unsupported: return v1::PATH_UNSUPPORTED;
    case PathCapability::resource_in_use: return v1::RESOURCE_IN_USE;
    case PathCapability::source_conflict: return v1::SOURCE_CONFLICT;
    case PathCapability::channel_not_available: return v1::CHANNEL_NOT_AVAILABLE;
    }
    // Reached only by a value that matches no case; it goes out as unsupported, the same answer
    // from_wire gives for a number it has no case for.
    return v1::PATH_UNSUPPORTED;
}

// PATH_UNSUPPORTED has no case of its own: it shares the default with any number this build does
// not know, so an unfamiliar capability is never read as an available path.
PathCapability from_wire(v1::PathCapability capability) {
    switch (capability) {
    case v1::PATH_AVAILABLE: return PathCapability::path_available;
    case v1::PATH_EXISTS: return PathCapability::path_exists;
    case v1::RESOURCE_IN_USE: return PathCapability::resource_in_use;
    case v1::SOURCE_CONFLICT: return PathCapability::source_conflict;
    case v1::CHANNEL_NOT_AVAILABLE: return PathCapability::channel_not_available;
    default: return PathCapability::path_unsupported;
    }
}

// The overloads with an out pointer fill a message the caller owns, which lets them write straight
// into a nested message such as the one from mutable_answer(). The pointer must not be null.
void to_wire(const Owner &owner, v1::Owner *out) {
    out->set_pid(owner.pid);
    out->set_program(owner.program);
    out->set_label(owner.label);
    out->set_uid(owner.uid);
}

Owner from_wire(const v1::Owner &owner) {
    Owner o;
    o.pid = static_cast<long>(owner.pid());
    o.program = owner.program();
    o.label = owner.label();
    o.uid = owner.uid();
    return o;
}

void to_wire(const SystemAnswer &answer, v1::SystemAnswer *out) {
    out->set_capability(to_wire(answer.capability));
    out->set_reason(answer.reason);
    out->set_exclusion(answer.exclusion);
    out->set_route(answer.route);
    out->set_path(answer.path);
}

SystemAnswer from_wire(const v1::SystemAnswer &answer) {
    SystemAnswer a;
    a.capability = from_wire(answer.capability());
    a.reason = answer.reason();
    a.exclusion = answer.exclusion();
    a.route = answer.route();
    a.path = answer.path();
    return a;
}

// Hops and cards are appended, not replaced, so out should be a fresh message; filling the same
// one twice would list them twice.
void to_wire(const SystemRoute &route, v1::SystemRoute *out) {
    out->set_name(route.name);
    out->set_from(route.from);
    out->set_to(route.to);
    out->set_source(route.source);
    for (const SystemHop &hop : route.hops) {
        // The new hop belongs to out; h is only a borrowed pointer to fill it through.
        v1::SystemHop *h = out->add_hops();
        h->set_card(hop.card);
        for (const std::string &c : hop.channels) h->add_channels(c);
        h->set_shared(hop.shared);
    }
    out->set_path(route.path);
    for (const std::string &c : route.cards) out->add_cards(c);
    out->set_relays(route.relays);
    out->set_group(route.group);
}

SystemRoute from_wire(const v1::SystemRoute &route) {
    SystemRoute r;
    r.name = route.name();
    r.from = route.from();
    r.to = route.to();
    r.source = route.source();
    for (const v1::SystemHop &h : route.hops()) {
        SystemHop hop;
        hop.card = h.card();
        hop.channels.assign(h.channels().begin(), h.channels().end());
        hop.shared = h.shared();
        r.hops.push_back(std::move(hop));
    }
    r.path = route.path();
    r.cards.assign(route.cards().begin(), route.cards().end());
    r.relays = route.relays();
    r.group = route.group();
    return r;
}

// Each optional value travels as a has_ flag beside the value. An fpga_version of 0 is sent as
// flag true and value 0, while an absent one leaves both untouched, so the reader can tell the two
// apart.
void to_wire(const Identity &identity, v1::Identity *out) {
    out->set_vendor_id(identity.vendor_id);
    out->set_model_code(identity.model_code);
    if (identity.fpga_version) {
        out->set_has_fpga_version(true);
        out->set_fpga_version(*identity.fpga_version);
    }
    if (identity.serial_number) {
        out->set_has_serial_number(true);
        out->set_serial_number(*identity.serial_number);
    }
    if (identity.hardware_number) {
        out->set_has_hardware_number(true);
        out->set_hardware_number(*identity.hardware_number);
    }
    if (identity.temperature) {
        out->set_has_temperature(true);
        out->set_temperature(*identity.temperature);
    }
    for (const ModuleIdentity &m : identity.modules) {
        v1::ModuleIdentity *w = out->add_modules();
        w->set_slot(m.slot);
        // Of a module's fields only the serial number is optional; the others are sent without a
        // flag.
        if (m.serial_number) {
            w->set_has_serial_number(true);
            w->set_serial_number(*m.serial_number);
        }
        w->set_hardware_number(m.hardware_number);
        w->set_identity_value(m.identity_value);
        w->set_present(m.present);
    }
}

Identity from_wire(const v1::Identity &identity) {
    Identity id;
    // Protobuf has no 16-bit integer type, so the ids are narrowed here: a received 0x12345 would
    // become 0x2345.
    id.vendor_id = static_cast<std::uint16_t>(identity.vendor_id());
    id.model_code = static_cast<std::uint16_t>(identity.model_code());
    // A value is read only when its flag is set; otherwise the optional stays empty rather than
    // holding the message's default.
    if (identity.has_fpga_version()) id.fpga_version = identity.fpga_version();
    if (identity.has_serial_number()) id.serial_number = identity.serial_number();
    if (identity.has_hardware_number()) id.hardware_number = identity.hardware_number();
    if (identity.has_temperature()) id.temperature = identity.temperature();
    for (const v1::ModuleIdentity &w : identity.modules()) {
        ModuleIdentity m;
        m.slot = w.slot();
        if (w.has_serial_number()) m.serial_number = w.serial_number();
        m.hardware_number = w.hardware_number();
        m.identity_value = w.identity_value();
        m.present = w.present();
        id.modules.push_back(std::move(m));
    }
    return id;
}

v1::UpdateReport to_wire(const UpdateProgress &p) {
    v1::UpdateReport r;
    // The phase crosses by number, so both enums must keep the same values in step; renumbering
    // one alone would silently change the phase the client sees.
    r.set_phase(static_cast<v1::UpdatePhase>(static_cast<int>(p.phase())));
    r.set_image_bytes(p.image_size());
    r.set_chunks(p.chunks());
    // The expected chunks and the fraction are for readers of the report itself; from_wire does
    // not read them back.
    r.set_expected_chunks(p.expected_chunks());
    r.set_bytes(p.bytes());
    r.set_address(p.address());
    r.set_total_length(p.total_length());
    r.set_open_error(p.open_error());
    r.set_fraction(p.fraction());
    return r;
}

// An UpdateProgress is made by its parser alone: the report's values go in
// as the progress lines that gave them.
UpdateProgress from_wire(const v1::UpdateReport &r) {
    UpdateProgress p(r.image_bytes());
    // An open error stands alone: no erase, chunk or total line is fed after it.
    if (r.open_error()) {
        p.feed("open error");
        return p;
    }
    // For the erasing phase nothing is fed, so the parser is returned as it was constructed,
    // knowing only the image size.
    if (r.phase() == v1::UPDATE_ERASING) return p;
    // Any other phase lies past the erase, so this line goes in before the chunk and total lines.
    p.feed("erase 1 over");
    // The longest line is the chunk line: 35 characters of number at most from the text and
    // address, plus two 64-bit numbers of up to 20 each, make 75 and the terminator.
    char line[96];
    // One line stands for all the chunks so far, as the counts are running values: 3 chunks, 768
    // bytes and address 0x300 give "while 3 tempLen 768 len 0 addr 300". The report holds no
    // length for a single chunk, hence len 0. With no chunks yet the line is left out.
    if (r.chunks() > 0) {
        std::snprintf(line, sizeof line, "while %lld tempLen %lld len 0 addr %x", static_cast<long long>(r.chunks()),
                      static_cast<long long>(r.bytes()), static_cast<unsigned>(r.address()));
        p.feed(line);
    }
    // The total goes in last, and only for a finished update, for instance "totalLen = 4096".
    if (r.phase() == v1::UPDATE_FINISHED) {
        std::snprintf(line, sizeof line, "totalLen = %lld", static_cast<long long>(r.total_length()));
        p.feed(line);
    }
    return p;
}

// ---- errors ------------------------------------------------------------------

namespace {

// The text goes out twice: as the plain status message, for clients that know only gRPC, and
// inside the serialized detail, from which throw_status rebuilds the typed exception.
grpc::Status with_detail(grpc::StatusCode code, const v1::ErrorDetail &detail) {
    return grpc::Status(code, detail.message(), detail.SerializeAsString());
}

// Fills what every Error has; handlers add their type's own fields afterwards. The kind must match
// a string throw_status compares with, or the client gets a plain RemoteError.
void fill_error(const Error &e, const char *kind, v1::ErrorDetail *d) {
    d->set_kind(kind);
    d->set_code(e.code());
    d->set_message(e.what());
    d->set_library_message(e.library_message());
    d->set_visa_name(e.visa_name());
}

// The library's statuses are the card's or the chassis's; the layer's own
// refusals (code 0) are a precondition the caller did not meet.
grpc::StatusCode code_of(const Error &e) {
    // No such card: the library's -1 and -2, VISA's "resource not found".
    if (e.code() == -1 || e.code() == -2 || e.visa_name() == "VI_ERROR_RSRC_NFOUND") return grpc::StatusCode::NOT_FOUND;
    return e.code() == 0 ? grpc::StatusCode::FAILED_PRECONDITION : grpc::StatusCode::UNKNOWN;
}

// An Error with the server's code and text.  The layer composes the text as
// "<context>: <meaning> (<code> <name>)", so the context is what stands
// before the part this library composes for the code; a text of another
// form keeps the code through RemoteError's fields only.
Error rebuild_error(const v1::ErrorDetail &d) {
    // Code 0 means the text was given whole, with no composed part to take off.
    if (d.code() == 0) return Error(d.message());
    // An empty context yields just the part composed for this code, which is then looked for at
    // the end of the text.
    const std::string bare = Error(d.code(), "").what();
    const std::string &text = d.message();
    if (text == bare) return Error(d.code(), "");
    const std::string tail = ": " + bare;
    // With a bare part of "busy (-7 X)", the text "open card: busy (-7 X)" gives the context "open
    // card", and the constructor puts the tail back once instead of doubling it. The size check
    // comes first because the subtraction is unsigned and would wrap for a shorter text.
    if (text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
        return Error(d.code(), text.substr(0, text.size() - tail.size()));
    return Error(d.code(), text);
}

}  // namespace

// For refusals with no typed exception behind them. The kind "RemoteError" has no branch in
// throw_status, so it reaches the last throw there, which takes the code from the status.
grpc::Status refusal_status(grpc::StatusCode code, const std::string &text) {
    v1::ErrorDetail d;
    d.set_kind("RemoteError");
    d.set_message(text);
    return with_detail(code, d);
}

// Call this only from inside a catch block: the bare throw below rethrows the exception being
// handled, and with none active it ends the program through std::terminate.
grpc::Status status_of_current_exception() {
    v1::ErrorDetail d;
    try {
        throw;
    } catch (const Refusal &r) {
        return refusal_status(r.code, r.text);
    } catch (const SystemRouteError &e) {
        // Handlers are tried from top to bottom, so the specific types must stay above Error;
        // below it they would be caught as Error and lose their kind and extra fields.
        fill_error(e, "SystemRouteError", &d);
        d.set_capability(to_wire(e.capability()));
        d.set_route(e.route());
        // The whole answer is sent because the client rebuilds this exception from the answer and
        // the route, not from the message.
        to_wire(e.answer(), d.mutable_answer());
        return with_detail(grpc::StatusCode::FAILED_PRECONDITION, d);
    } catch (const SystemFileError &e) {
        fill_error(e, "SystemFileError", &d);
        for (const SystemProblem &p : e.problems()) {
            v1::SystemProblem *w = d.add_problems();
            w->set_file(p.file);
            w->set_line(p.line);
            w->set_key(p.key);
            w->set_message(p.message);
        }
        return with_detail(grpc::StatusCode::INVALID_ARGUMENT, d);
    } catch (const PathError &e) {
        fill_error(e, "PathError", &d);
        d.set_capability(to_wire(e.capability()));
        d.set_route(e.route());
        return with_detail(grpc::StatusCode::FAILED_PRECONDITION, d);
    } catch (const RemoteError &e) {
        // Only kind and text are set, since the gRPC code itself travels in the status and passes
        // through unchanged.
        d.set_kind("RemoteError");
        d.set_message(e.what());
        return with_detail(static_cast<grpc::StatusCode>(e.grpc_code()), d);
    } catch (const Error &e) {
        fill_error(e, "Error", &d);
        return with_detail(code_of(e), d);
    } catch (const std::bad_alloc &) {
        // std::bad_alloc derives from std::exception, so it has to be caught before the handler
        // below.
        return refusal_status(grpc::StatusCode::RESOURCE_EXHAUSTED, "the server ran out of memory");
    } catch (const std::exception &e) {
        return refusal_status(grpc::StatusCode::INTERNAL, std::string("internal error: ") + e.what());
    } catch (...) {
        return refusal_status(grpc::StatusCode::INTERNAL, "internal error");
    }
}

// The client's counterpart of status_of_current_exception. It throws on every path, even for an OK
// status, which has no details and would become "remote call failed"; check the status before
// calling.
void throw_status(const grpc::Status &status) {
    v1::ErrorDetail d;
    const std::string &details = status.error_details();
    // The tests run in order: details are parsed only if there are some, and the kind is read only
    // after a successful parse.
    if (details.empty() || !d.ParseFromString(details) || d.kind().empty()) {
        // A status of gRPC itself (no server, a deadline, a message limit).
        throw RemoteError(status.error_code(), status.error_message().empty()
                                                   ? std::string("remote call failed")
                                                   : status.error_message());
    }
    const std::string &kind = d.kind();
    if (kind == "PathError") throw PathError(from_wire(d.capability()), d.route(), d.message());
    if (kind == "SystemRouteError") throw SystemRouteError(from_wire(d.answer()), d.route());
    if (kind == "SystemFileError") {
        std::vector<SystemProblem> problems;
        for (const v1::SystemProblem &w : d.problems()) {
            SystemProblem p;
            p.file = w.file();
            p.line = w.line();
            p.key = w.key();
            p.message = w.message();
            problems.push_back(std::move(p));
        }
        // The exception is built from the problem list alone; the received message is not used.
        throw SystemFileError(std::move(problems));
    }
    if (kind == "Error") throw rebuild_error(d);
    // Takes "RemoteError" and any kind this client does not know, so an unfamiliar error still
    // arrives with its text and gRPC code.
    throw RemoteError(status.error_code(), d.message());
}

}  // namespace xelpxi::wire

namespace xelpxi {

namespace {
// Indexed by the numeric gRPC code, so the order must follow the standard numbering from 0 to 16:
// entry 5 is NOT_FOUND, entry 14 UNAVAILABLE.
const char *status_names[] = {"OK", "CANCELLED", "UNKNOWN", "INVALID_ARGUMENT", "DEADLINE_EXCEEDED",
                              "NOT_FOUND", "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED",
                              "FAILED_PRECONDITION", "ABORTED", "OUT_OF_RANGE", "UNIMPLEMENTED", "INTERNAL",
                              "UNAVAILABLE", "DATA_LOSS", "UNAUTHENTICATED"};
}

// The gRPC code is held in its own member and is not handed to Error, whose code belongs to the
// library.
RemoteError::RemoteError(int grpc_code, const std::string &text) : Error(text), grpc_code_(grpc_code) {}

std::string RemoteError::status_name() const {
    // The bound is the table's entry count, 17. A code outside it, such as 17 or -1, is returned
    // as its digits instead of reading past the table.
    if (grpc_code_ >= 0 && grpc_code_ < static_cast<int>(sizeof status_names / sizeof *status_names))
        return status_names[grpc_code_];
    return std::to_string(grpc_code_);
}

}  // namespace xelpxi
