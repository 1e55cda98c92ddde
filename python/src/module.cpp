// xelpxi._core - the Python binding of the signal layer (xelpxi/xelpxi.hpp).
//
// Every function and method that touches a card releases the GIL while the
// layer works, so other Python threads run meanwhile (the layer's own locks
// still order the calls on the cards).  The layer's errors become the
// exceptions of xelpxi._errors (XelError, PathError), which are plain Python
// classes so that they exist before this module is loaded.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "int_enum.h"
#include "scan_bindings.h"
#include "xelpxi/testing.hpp"
#include "xelpxi/xelpxi.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

// Declared by hand, without a shared header: a signature that differs from the definition shows up
// at link or load time, not when this file compiles.
void bind_cards(py::module_ &m);  // cards_bindings.cpp
void bind_system(py::module_ &m);  // system_bindings.cpp

namespace {

// An update's progress callback runs while the update holds its card: a call
// on that card from it would wait for the update, which waits for the
// callback.  Calls on any card are refused there (the guard does not know
// which card a call is for).
thread_local bool in_progress_callback = false;

// Looks at the calling thread's flag only, so other Python threads are not refused while a
// callback runs. The error thrown reaches Python as XelError through translate.
void refuse_in_progress_callback() {
    if (in_progress_callback)
        throw xelpxi::Error("a card cannot be called from a firmware update's progress callback: "
                            "the update holds its card until the callback returns");
}

// A base class so that its constructor runs before the members of CardCall: a refused call throws
// while the GIL is still held, before anything was released.
struct RefusedInProgressCallback {
    RefusedInProgressCallback() { refuse_in_progress_callback(); }
};

// The guard of every call that touches a card: refused in a progress
// callback, else run with the GIL released.
struct CardCall : RefusedInProgressCallback {
    // Ends with the guard, so the GIL is back before pybind11 converts the return value. When the
    // call throws, unwinding takes it back before translate builds the Python exception.
    py::gil_scoped_release released;
};
using release = py::call_guard<CardCall>;

// The bound card: a Card that knows whether Python closed it.
struct BoundCard : xelpxi::Card {
    // The base opens the card first; only then can resource() and model() be read into the copies.
    // If opening throws, no BoundCard comes to exist and nothing is left to close.
    explicit BoundCard(const std::string &resource_name)
        : xelpxi::Card(resource_name), name(resource()), model_name(model()) {}
    void close_card() {
        // closed is set only after close() has returned, so a close that throws leaves the Card
        // reading as not closed. release_card keeps the same order.
        close();
        closed = true;
    }
    // The handle is kept in a local because closed has to be set after release() and before the
    // return. The caller gets the handle, while repr goes on working from the copied names.
    unsigned long release_card() {
        const unsigned long handle = release();
        closed = true;
        return handle;
    }
    // Atomic because close and release run without the GIL, while another Python thread may read
    // closed or ask for the repr.
    std::atomic<bool> closed{false};
    const std::string name;        // for repr, which must work on a released card too
    const std::string model_name;
};

// A Card is closed by its destructor; that touches the card, so the GIL is
// released around it (unless the interpreter is going away).
struct CardDeleter {
    // Runs when Python drops the last reference to a Card, also one that was not closed. The
    // delete goes through BoundCard, the type that was created, so it does not depend on a virtual
    // destructor in xelpxi::Card.
    void operator()(BoundCard *card) const {
        // Letting the GIL go means taking it back afterwards, and a thread that asks for it during
        // finalisation may be ended or hang. In that case the card is deleted with the GIL left as
        // it is.
        if (Py_IsInitialized() && !_Py_IsFinalizing()) {
            py::gil_scoped_release unlocked;
            delete card;
        } else {
            delete card;
        }
    }
};
using CardHolder = std::unique_ptr<BoundCard, CardDeleter>;

// The exception classes of xelpxi._errors, imported when the module loads and
// kept for the life of the interpreter (never destroyed: the interpreter
// owns them).
struct ErrorClasses {
    py::object xel_error;
    py::object path_error;
};
// Null until the module's start-up sets it. translate uses it without a check, so it has to be
// filled before the translator is registered.
ErrorClasses *error_classes = nullptr;

// Calls the Python class with the error's details as keywords and makes the instance the pending
// exception. The constructor in xelpxi._errors has to accept these names: code, library_message
// and visa_name, plus what extra holds (capability and route for a PathError).
void raise_error(const py::object &cls, const xelpxi::Error &error, const py::dict &extra) {
    py::object instance = cls(error.what(), "code"_a = error.code(), "library_message"_a = error.library_message(),
                              "visa_name"_a = error.visa_name(), **extra);
    PyErr_SetObject(cls.ptr(), instance.ptr());
}

// pybind11 calls this with an exception that left a bound function. Types not caught here leave
// through the rethrow, and pybind11 offers them to the next translator, so a std::exception still
// gets its usual Python type.
void translate(std::exception_ptr pending) {
    try {
        // PathError must be caught before its base Error. In the other order each path failure
        // would arrive as a plain XelError without capability and route.
        if (pending) std::rethrow_exception(pending);
    } catch (const xelpxi::PathError &e) {
        raise_error(error_classes->path_error, e, py::dict("capability"_a = e.capability(), "route"_a = e.route()));
    } catch (const xelpxi::Error &e) {
        raise_error(error_classes->xel_error, e, py::dict());
    }
}

// Seconds as a whole number of microseconds, checked before the conversion
// (a double beyond the range of long long has no defined conversion).
std::chrono::microseconds microseconds_of(double seconds, double most, const char *what) {
    // NaN passes both comparisons as false, so isfinite has to reject it; infinity is turned away
    // there too. Both ends of the range are allowed: 0 and most itself.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > most) {
        // Python's repr gives the short form of a number: with most 86400 and seconds -1 the text
        // ends "in seconds must be 0 to 86400.0, not -1.0". It creates Python objects, so callers
        // must hold the GIL.
        throw py::value_error(std::string(what) + " in seconds must be 0 to " +
                              py::repr(py::float_(most)).cast<std::string>() + ", not " +
                              py::repr(py::float_(seconds)).cast<std::string>());
    }
    // Rounds to the nearest microsecond, so a product just below a whole number is not cut to the
    // one before: 0.005 gives 5000.
    return std::chrono::microseconds(std::llround(seconds * 1e6));
}

std::chrono::microseconds microseconds_of(double seconds) {
    // Up to about 292 000 years of the clock's nanoseconds.
    return microseconds_of(seconds, 9.2e9, "a time");
}

// A timeout: 0 or more, saturated (a timeout beyond the layer's range waits
// as long as it takes).
std::chrono::milliseconds milliseconds_of(double seconds) {
    // Only NaN and negative values are refused. Infinity is a valid timeout here, unlike in
    // microseconds_of, and saturates below.
    if (std::isnan(seconds) || seconds < 0)
        throw py::value_error("a timeout in seconds must be 0 or more, not " +
                              py::repr(py::float_(seconds)).cast<std::string>());
    // Rounded up, so a short wait does not become none at all: 0.0004 s is 0.4 ms and gives 1 ms,
    // while 1.0 s gives exactly 1000.
    const double ms = std::ceil(seconds * 1e3);
    // Checked on the double, before the cast: beyond the range of long long the cast would be
    // undefined. 9.2e18 lies just under that limit of about 9.223e18, and infinity ends here too.
    if (ms >= 9.2e18) return std::chrono::milliseconds::max();
    return std::chrono::milliseconds(static_cast<long long>(ms));
}

// A property getter that waits for the card's lock (or touches the card)
// runs with the GIL released: a thread holding the GIL while it waits would
// stall the thread that holds the card, if that one needs the GIL (an
// update's progress callback).
template <typename F>
py::cpp_function unlocked_getter(F get) {
    // The lambda returns by value, so what it hands back is a copy of its own even where the
    // getter gives a reference. pybind11 converts that copy after the guard has ended, with the
    // GIL held.
    return py::cpp_function([get](const BoundCard &card) {
        CardCall unlocked;
        // std::invoke takes both forms used below: a pointer to a member such as &Card::identity,
        // and a lambda that picks one field.
        return std::invoke(get, static_cast<const xelpxi::Card &>(card));
    });
}

std::string repr_of(const py::object &value) { return py::repr(value); }

// Goes through Python's own repr, so quotes, backslashes and control characters come out as Python
// would write them. The GIL is needed, as for repr_of.
std::string quoted(const std::string &text) { return repr_of(py::str(text)); }

template <typename T>
std::string optional_repr(const std::optional<T> &value) {
    // An unset value shows as None, a set one as Python shows its type: a number 17 as 17, a text
    // 2.5 as '2.5' in quotes.
    return value ? repr_of(py::cast(*value)) : std::string("None");
}

// Bound without the usual call guard, because it needs the GIL for the callback set-up and the
// output switch. It therefore makes the two steps of CardCall itself: the refusal first, the
// release only around the update.
long long update_firmware(BoundCard &card, const std::string &image_path, const py::object &progress) {
    // The layer calls progress from its reader thread: the callback takes the
    // GIL, and an exception it raises is kept (the update cannot be stopped
    // half-way), silences the later calls and is raised when the update ends.
    std::optional<py::error_already_set> failure;
    // Stays empty when progress is None, so that the layer is given an empty function.
    std::function<void(const xelpxi::UpdateProgress &)> on_progress;
    if (!progress.is_none()) {
        // progress and failure are captured by reference. Both belong to this call, so the
        // function must not be called once card.update_firmware has returned or thrown.
        on_progress = [&progress, &failure](const xelpxi::UpdateProgress &state) {
            // Taken before failure is looked at: the kept exception holds Python objects, and the
            // GIL also orders this access against other threads.
            py::gil_scoped_acquire locked;
            if (failure) return;
            try {
                // Set on the thread that runs the callback, and the flag is thread-local: a card
                // call made inside progress is refused, while the thread waiting in
                // update_firmware keeps its own flag.
                in_progress_callback = true;
                // Clears the flag on each way out of the try block, also when progress raises.
                // Without it one failed callback would leave card calls refused on this thread for
                // good.
                struct Reset {
                    ~Reset() { in_progress_callback = false; }
                } reset;
                progress(xelpxi::UpdateProgress(state));  // a copy the callback may keep
            } catch (py::error_already_set &e) {
                // Kept instead of thrown on, since the exception belongs to the Python caller and
                // not to the layer's thread that called progress.
                failure.emplace(std::move(e));
            }
        };
    }
    // Comes before the output switch, so a refused call leaves sys.stdout as it was and needs no
    // clean-up.
    refuse_in_progress_callback();
    // Python's own output goes to the original standard output meanwhile.
    py::object apart = py::module_::import("xelpxi._stdout").attr("kept_apart")();
    // C++ has no with statement, so __enter__ and __exit__ are called by hand. Each way out of the
    // update below has to reach exactly one __exit__, or Python's output stays redirected.
    apart.attr("__enter__")();
    long long bytes = 0;
    try {
        // Lives inside the try block, so it ends before the handler starts: __exit__ is called
        // with the GIL held, after success and after an error alike.
        py::gil_scoped_release released;
        bytes = card.update_firmware(image_path, on_progress);
    } catch (...) {
        // The context manager gets three Nones even after an error, so it only restores the
        // output. The original exception is then thrown on unchanged.
        apart.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
    apart.attr("__exit__")(py::none(), py::none(), py::none());
    // Reached only when the update itself succeeded, and then the callback's exception replaces
    // the byte count. When the update fails, its own error is raised above and the kept one is
    // dropped.
    if (failure) throw std::move(*failure);
    return bytes;
}

// The layer's manual clock, installed from its creation to close().
class BoundManualClock {
public:
    // Making the layer's ManualClock is what installs it, and destroying it puts the previous one
    // back. Dropping the Python object without close() therefore restores the clock as well.
    BoundManualClock() : clock_(std::make_unique<xelpxi::testing::ManualClock>()) {}
    // Resetting an empty pointer does nothing, so a close() inside a with block followed by
    // __exit__ does no harm.
    void close() { clock_.reset(); }
    // advance, now and sleeps all go through here, so after close() each of them raises ValueError
    // instead of using a clock that is gone.
    xelpxi::testing::ManualClock &clock() const {
        if (!clock_) throw py::value_error("the manual clock is closed");
        return *clock_;
    }

private:
    std::unique_ptr<xelpxi::testing::ManualClock> clock_;
};

// A duration of double without a ratio counts in seconds, so the fraction is kept: 1500 ms gives
// 1.5.
double seconds_of(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

const char *const kCardDoc = R"doc(An open card of the chassis: its channels, paths and identity.

Card(resource) opens the card and initialises it (every relay open); use it
as a context manager, or call close(), to open the relays of its paths and
close the card.  Channels are named as in docs/python.md ("r3", "c12",
"ch7", "com", "p5"), case-insensitive.  One Card may be used from several
threads; calls on it run one at a time.

    with xelpxi.Card("PXI1::1::INSTR") as card:
        card.connect("r1", "c7")
        print(card.connections)      # [('r1', 'c7')]
)doc";

}  // namespace

// The last parameter is the function pointer type that card_method.h calls CardOf, spelled out
// because this file does not include that header.
void bind_machine_paths(py::module_ &m, py::object card_class, xelpxi::Card &(*card_of)(py::handle));
void bind_relay_life(py::module_ &m, py::object card_class, xelpxi::Card &(*card_of)(py::handle));

// The order matters: the error classes come before the translator that uses them, the Card class
// before the units that extend it. An exception thrown here makes the import of the module fail.
PYBIND11_MODULE(_core, m) {
    m.doc() = "The signal layer of the XelPxi relay cards (binding; use the package xelpxi).";
    py::module_ errors = py::module_::import("xelpxi._errors");
    // Fails at import when xelpxi._errors cannot be loaded or lacks one of the classes, not later
    // at the first card error.
    error_classes = new ErrorClasses{errors.attr("XelError"), errors.attr("PathError")};
    py::register_exception_translator(&translate);
    bind_cards(m);
    bind_system(m);

    // Fills the class that the enum's caster looks up at each call. It has to happen before any
    // function that takes or returns a PathCapability is called, such as can_connect.
    xelpxi_python::bind_int_enum<xelpxi::PathCapability>(
        m, "PathCapability", "PathCapability",
        {{"PATH_AVAILABLE", xelpxi::PathCapability::path_available},
         {"PATH_EXISTS", xelpxi::PathCapability::path_exists},
         {"PATH_UNSUPPORTED", xelpxi::PathCapability::path_unsupported},
         {"RESOURCE_IN_USE", xelpxi::PathCapability::resource_in_use},
         {"SOURCE_CONFLICT", xelpxi::PathCapability::source_conflict},
         {"CHANNEL_NOT_AVAILABLE", xelpxi::PathCapability::channel_not_available}},
        "What can_connect says of a path (an enum.IntEnum).\n\n"
        "PATH_AVAILABLE: connect would succeed\n"
        "PATH_EXISTS: the path is connected\n"
        "PATH_UNSUPPORTED: a name the card lacks, or a pair no relay joins\n"
        "RESOURCE_IN_USE: the configuration channel the path needs already carries another path\n"
        "SOURCE_CONFLICT: the path would join two source channels, directly or through connected paths\n"
        "CHANNEL_NOT_AVAILABLE: an endpoint is a configuration channel");

    py::class_<xelpxi::CardInfo>(m, "CardInfo", "A card the chassis search found.")
        .def_readonly("resource", &xelpxi::CardInfo::resource, "VISA resource name, 'PXI1::5::INSTR'")
        .def_readonly("model", &xelpxi::CardInfo::model, "model name as the search reports it ('7350K')")
        .def_readonly("type", &xelpxi::CardInfo::type, "card type (XEL_TYPE_*), 0 for a model without one")
        .def_readonly("vendor_id", &xelpxi::CardInfo::vendor_id, "PCI vendor id")
        .def_readonly("model_code", &xelpxi::CardInfo::model_code, "PCI model code")
        .def("__repr__", [](const xelpxi::CardInfo &c) {
            std::ostringstream out;
            // std::hex stays in force for the rest of the stream, so type is written before it, in
            // decimal, and both ids after it: an id of 255 shows as 0xff.
            out << "CardInfo(resource=" << quoted(c.resource) << ", model=" << quoted(c.model)
                << ", type=" << c.type << ", vendor_id=0x" << std::hex << c.vendor_id << ", model_code=0x"
                << c.model_code << ")";
            return out.str();
        });

    // Takes the guard although it is no method of a card, because the search touches the chassis:
    // it runs without the GIL and is refused in a progress callback.
    m.def("find_cards", &xelpxi::find_cards, release(),
          "The cards of the chassis, as the library's search finds them (an empty chassis gives []).");
    // From here to judge_relay_test the functions take no open card and carry no guard: they run
    // with the GIL held and stay callable from a progress callback.
    m.def("library_version", &xelpxi::library_version, "The C library's version text ('1.0.1344').");
    m.def("channel_names", &xelpxi::channel_names, "type"_a,
          "The channel names of a card type, in the order Card.channels gives them ([] for types "
          "without switching).");
    m.def("parse_routes", [](const std::string &routes) { return xelpxi::parse_routes(routes); }, "routes"_a,
          "Parses a route list 'a->b; c->d' into [('a', 'b'), ('c', 'd')]; raises XelError naming the "
          "first malformed route.");
    m.def("good_module_relay_words", &xelpxi::good_module_relay_words,
          "The 33 relay-test result words of a good 7340 module.");
    m.def("judge_relay_test", &xelpxi::judge_relay_test, "module"_a, "words"_a,
          "The verdict on a 7340 module's 33 relay-test words against a good module's.");

    py::class_<xelpxi::ModuleIdentity>(m, "ModuleIdentity", "The identity of one 7340 module.")
        .def_readonly("slot", &xelpxi::ModuleIdentity::slot, "slot 1..12")
        .def_readonly("serial_number", &xelpxi::ModuleIdentity::serial_number, "None when unset")
        .def_readonly("hardware_number", &xelpxi::ModuleIdentity::hardware_number, "'2.5', '' when unset")
        .def_readonly("identity_value", &xelpxi::ModuleIdentity::identity_value, "raw: serial * 100 + hardware")
        .def_readonly("present", &xelpxi::ModuleIdentity::present, "its presence loop is closed")
        .def("__repr__", [](const xelpxi::ModuleIdentity &i) {
            // An unset serial number shows as None because it is optional; the hardware number
            // here is plain text and shows as '' when unset.
            return "ModuleIdentity(slot=" + std::to_string(i.slot) + ", serial_number=" +
                   optional_repr(i.serial_number) + ", hardware_number=" + quoted(i.hardware_number) +
                   ", present=" + (i.present ? "True" : "False") + ")";
        });

    py::class_<xelpxi::Identity>(m, "Identity",
                                 "Every identity value of a card; a value the type lacks or that is unset is None.")
        .def_readonly("vendor_id", &xelpxi::Identity::vendor_id)
        .def_readonly("model_code", &xelpxi::Identity::model_code)
        .def_readonly("fpga_version", &xelpxi::Identity::fpga_version, "'1.03'")
        .def_readonly("serial_number", &xelpxi::Identity::serial_number)
        .def_readonly("hardware_number", &xelpxi::Identity::hardware_number, "'2.5'")
        .def_readonly("temperature", &xelpxi::Identity::temperature, "7340: degrees")
        .def_readonly("modules", &xelpxi::Identity::modules, "7340: its 12 module slots")
        .def("__repr__", [](const xelpxi::Identity &i) {
            // Shows only the values that differ from card to card or over time; vendor_id,
            // model_code and modules are left to the attributes.
            return "Identity(fpga_version=" + optional_repr(i.fpga_version) + ", serial_number=" +
                   optional_repr(i.serial_number) + ", hardware_number=" + optional_repr(i.hardware_number) +
                   ", temperature=" + optional_repr(i.temperature) + ")";
        });

    // message and text read the same C++ field. __bool__ makes "if card.self_test():" test the
    // verdict; without it Python would count the result as true for a failed test too.
    // RelayTestResult does the same.
    py::class_<xelpxi::SelfTestResult>(m, "SelfTestResult", "A card's self test: passed, and the card's text.")
        .def_readonly("passed", &xelpxi::SelfTestResult::passed)
        .def_readonly("message", &xelpxi::SelfTestResult::text, "the card's text, 'SelfTest Pass!'")
        .def_readonly("text", &xelpxi::SelfTestResult::text, "the same as message")
        .def("__bool__", [](const xelpxi::SelfTestResult &r) { return r.passed; })
        .def("__repr__", [](const xelpxi::SelfTestResult &r) {
            return std::string("SelfTestResult(passed=") + (r.passed ? "True" : "False") +
                   ", message=" + quoted(r.text) + ")";
        });

    py::class_<xelpxi::RelayTestResult>(m, "RelayTestResult", "The relay test of a 7340 module, with its verdict.")
        .def_readonly("module", &xelpxi::RelayTestResult::module)
        .def_readonly("words", &xelpxi::RelayTestResult::words, "the card's 33 result words")
        .def_readonly("passed", &xelpxi::RelayTestResult::passed, "every word equals a good module's")
        .def_readonly("differing_words", &xelpxi::RelayTestResult::differing_words)
        .def("__bool__", [](const xelpxi::RelayTestResult &r) { return r.passed; })
        .def("__repr__", [](const xelpxi::RelayTestResult &r) {
            return "RelayTestResult(module=" + std::to_string(r.module) +
                   ", passed=" + (r.passed ? "True" : "False") +
                   ", differing_words=" + repr_of(py::cast(r.differing_words)) + ")";
        });

    // Kept in a variable because the class is also the scope of Phase: it has to exist before the
    // enum is made, and its methods are added after that.
    py::class_<xelpxi::UpdateProgress> progress(m, "UpdateProgress",
                                                "The progress of a firmware update, as update_firmware reports it.");
    // The qualified name "UpdateProgress.Phase" tells pickle where to find the nested enum, and
    // has to match the scope and name given here.
    xelpxi_python::bind_int_enum<xelpxi::UpdateProgress::Phase>(
        progress, "Phase", "UpdateProgress.Phase",
        {{"ERASING", xelpxi::UpdateProgress::Phase::erasing},
         {"PROGRAMMING", xelpxi::UpdateProgress::Phase::programming},
         {"FINISHED", xelpxi::UpdateProgress::Phase::finished}},
        "The phase of a firmware update (an enum.IntEnum).");
    // Unlike the other result types, this one can be made in Python and fed output lines by hand.
    // ERASE_SECONDS is a static property, read on the class itself, so its getter is passed the
    // class and ignores it.
    progress.def(py::init<long long>(), "image_size"_a = -1)
        .def("feed", [](xelpxi::UpdateProgress &p, const std::string &line) { return p.feed(line); }, "line"_a,
             "Reads one output line of the update; False for a line that is no progress line.")
        .def_property_readonly("phase", &xelpxi::UpdateProgress::phase)
        .def_property_readonly("open_error", &xelpxi::UpdateProgress::open_error)
        .def_property_readonly("chunks", &xelpxi::UpdateProgress::chunks, "256-byte chunks programmed")
        .def_property_readonly("expected_chunks", &xelpxi::UpdateProgress::expected_chunks, "-1 when unknown")
        .def_property_readonly("bytes", &xelpxi::UpdateProgress::bytes, "bytes programmed")
        .def_property_readonly("address", &xelpxi::UpdateProgress::address, "flash address of the last chunk")
        .def_property_readonly("total_length", &xelpxi::UpdateProgress::total_length, "-1 until reported")
        .def_property_readonly("fraction", &xelpxi::UpdateProgress::fraction, "0 while erasing, 1 when finished")
        .def_property_readonly_static("ERASE_SECONDS",
                                      [](const py::object &) { return xelpxi::UpdateProgress::kEraseSeconds; },
                                      "how long a card's erase takes, to show its progress by time")
        .def("__repr__", [](const xelpxi::UpdateProgress &p) {
            // str() of the member uses Enum's form, which bind_int_enum sets, so the phase reads
            // Phase.ERASING and not a bare number.
            return "UpdateProgress(phase=" + std::string(py::str(py::cast(p.phase()))) +
                   ", chunks=" + std::to_string(p.chunks()) + ", bytes=" + std::to_string(p.bytes()) +
                   ", fraction=" + repr_of(py::float_(p.fraction())) + ")";
        });

    py::class_<BoundManualClock>(m, "ManualClock", R"doc(The signal layer's clock, moved by hand (see xelpxi.testing).

Created, it replaces the layer's clock (debounce: is_debounced,
wait_for_debounce); close() or the end of a with block puts the previous
one back.  Its time moves only by advance() and by the waits asked of it,
which return at once.)doc")
        .def(py::init<>())
        .def("close", &BoundManualClock::close, "Puts the previous clock back; again: nothing.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](BoundManualClock &clock, const py::args &) { clock.close(); })
        .def(
            "advance",
            [](const BoundManualClock &clock, double seconds) {
                // The check in microseconds_of refuses a negative step, so the time cannot be
                // moved back. Steps are whole microseconds: 0.0000004 s rounds to 0 and moves
                // nothing.
                clock.clock().advance(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    microseconds_of(seconds)));
            },
            "seconds"_a, "Moves the time on.")
        .def_property_readonly(
            "now", [](const BoundManualClock &clock) { return seconds_of(clock.clock().now().time_since_epoch()); },
            "The clock's time in seconds (from 0)")
        .def_property_readonly(
            "sleeps",
            [](const BoundManualClock &clock) {
                // A new list at each read, holding the waits so far: a wait of 5 ms appears as
                // 0.005. Later waits do not show up in a list already taken.
                std::vector<double> waits;
                for (const auto &d : clock.clock().sleeps()) waits.push_back(seconds_of(d));
                return waits;
            },
            "Every wait asked of the clock, in seconds, in order");

    using xelpxi::Card;
    // The holder brings CardDeleter in, so a Card that Python merely drops is closed without the
    // GIL too.
    py::class_<BoundCard, CardHolder>(m, "Card", kCardDoc)
        .def(py::init([](const std::string &resource) {
                 // The guard stands inside the factory instead of being a call_guard, so it covers
                 // the opening alone: pybind11 stores the holder in the Python object after the
                 // lambda returns, and needs the GIL for that.
                 CardCall unlocked;
                 return CardHolder(new BoundCard(resource));
             }),
             "resource"_a)
        .def("close", &BoundCard::close_card, release(),
             "Opens the relays of the card's paths and closes it; raises XelError on failure.  "
             "Again: nothing.  A closed card raises XelError on every other call.")
        .def("release", &BoundCard::release_card, release(),
             "Gives the card up without touching it: its relays stay as they are and its session "
             "stays open (a program that leaves paths connected when it ends).  Returns the C "
             "interface's handle; the Card is then closed.")
        .def("__enter__", [](py::object self) { return self; })
        .def(
            "__exit__", [](BoundCard &card, const py::args &) { card.close_card(); }, release())
        .def_property_readonly(
            "closed", [](const BoundCard &card) { return card.closed.load(); }, "True once close() was called")
        .def("__repr__",
             [](const BoundCard &card) {
                 // Uses the copied names and the atomic flag, never the card itself, so repr needs
                 // no guard: it works on a closed or released card and inside a progress callback.
                 return "<xelpxi.Card " + card.name + " " + card.model_name + (card.closed ? " (closed)>" : ">");
             })
        .def_property_readonly("resource", &Card::resource)
        .def_property_readonly("model", &Card::model, "'7350K'")
        .def_property_readonly("type", &Card::type, "card type (XEL_TYPE_*)")
        .def_property_readonly("handle", &Card::handle, "the C interface's handle of the card")
        .def_property_readonly("rows", &Card::rows, "rows of a matrix card, 0 for other cards")
        .def_property_readonly("columns", &Card::columns, "columns of a matrix card; channels of a switch card")
        .def_property_readonly("channels", &Card::channels, "every channel name of the card")
        .def("connect", &Card::connect, "a"_a, "b"_a, release(),
             "Connects a path (either order).  Raises PathError unless can_connect(a, b) is "
             "PATH_AVAILABLE; either way nothing changes on failure.")
        .def("disconnect", py::overload_cast<const std::string &, const std::string &>(&Card::disconnect), "a"_a,
             "b"_a, release(),
             "Disconnects a connected path (either order); PathError when it is not connected.")
        .def("disconnect_all", py::overload_cast<>(&Card::disconnect_all), release(),
             "Disconnects every path of this program.")
        .def("can_connect", &Card::can_connect, "a"_a, "b"_a, release(),
             "The PathCapability of the path from a to b.")
        .def_property_readonly("connections", unlocked_getter(&Card::connections),
                               "The connected paths [(a, b), ...], lower case, in the order connected.")
        .def("path", &Card::path, "a"_a, "b"_a, release(),
             "The channels of a connected path: ['r1', 'c7'], or ['r1', 'c10', 'r2'] through a "
             "configuration channel.")
        .def("connect_multiple", &Card::connect_multiple, "routes"_a, release(),
             "Connects a route list 'r1->c2; r3->c4', all or nothing (PathError names a bad route).")
        .def("disconnect_multiple", &Card::disconnect_multiple, "routes"_a, release(),
             "Disconnects a route list, all or nothing.")
        .def("reroute", &Card::reroute, "disconnect_routes"_a, "connect_routes"_a, release(),
             "Disconnects one route list and connects another: opens first, then closes.")
        .def("set_source_channel", &Card::set_source_channel, "channel"_a, "source"_a = true, release(),
             "Marks (or unmarks) a source channel: no path may join two sources.")
        .def("is_source_channel", &Card::is_source_channel, "channel"_a, release())
        .def("set_configuration_channel", &Card::set_configuration_channel, "channel"_a,
             "configuration"_a = true, release(),
             "Marks (or unmarks) a configuration channel (matrix cards): no endpoint, it carries one "
             "row-to-row or column-to-column path.")
        .def("is_configuration_channel", &Card::is_configuration_channel, "channel"_a, release())
        .def_property(
            "settling_time",
            unlocked_getter([](const Card &card) { return static_cast<double>(card.settling_time().count()) / 1e6; }),
            [](BoundCard &card, double seconds) {
                // Checked while the GIL is still held, since a refused value builds its message
                // from Python objects. 0.005 s becomes 5000 microseconds; the upper limit is the
                // layer's own constant, turned from microseconds into seconds.
                const auto settling = microseconds_of(
                    seconds, static_cast<double>(xelpxi::kMaxSettlingTime.count()) / 1e6, "the settling time");
                CardCall unlocked;
                card.set_settling_time(settling);
            },
            "Settling time in seconds after every relay change (default 0.005; 0 to 86400, one day).")
        .def_property_readonly("is_debounced", unlocked_getter(&Card::is_debounced),
                               "True once the settling time has passed since the last relay change.")
        .def(
            "wait_for_debounce",
            [](const BoundCard &card, double timeout) {
                // Converted before the guard for the same reason as the settling time. The default
                // of 1.0 gives 1000 ms, and float('inf') gives the longest wait the type can hold.
                const auto limit = milliseconds_of(timeout);
                CardCall unlocked;
                card.wait_for_debounce(limit);
            },
            "timeout"_a = 1.0, "Waits until debounced; XelError (code -11) when timeout seconds pass first.")
        .def_property_readonly(
            "identity", unlocked_getter(&Card::identity),
            "Every identity value of the card (one read of them all).")
        .def_property_readonly(
            "serial_number", unlocked_getter([](const Card &card) { return card.identity().serial_number; }),
            "The card's serial number, None when unset or not kept.")
        .def_property_readonly(
            "hardware_number", unlocked_getter([](const Card &card) { return card.identity().hardware_number; }),
            "The card's hardware number ('2.5'), None when unset or not kept.")
        .def_property_readonly(
            "fpga_version", unlocked_getter([](const Card &card) { return card.identity().fpga_version; }),
            "The FPGA version text ('1.03'), None for types without one.")
        .def_property_readonly(
            "temperature", unlocked_getter([](const Card &card) { return card.identity().temperature; }),
            "The temperature in degrees (7340), None for other types.")
        .def("set_serial_number", &Card::set_serial_number, "serial_number"_a, "hardware_number"_a, release(),
             "Writes the card's serial and hardware numbers (about 12 s on flash-record cards).")
        .def("set_module_serial_number", &Card::set_module_serial_number, "slot"_a, "serial_number"_a,
             "hardware_number"_a, release(), "Writes a 7340 module's serial and hardware numbers.")
        .def("self_test", &Card::self_test, "force"_a = false, release(),
             "The card's self test: a SelfTestResult (.passed, .message).  The connected paths are "
             "sent again after it.  Refused while other programs hold paths on the card, unless force.")
        .def("relay_self_test", &Card::relay_self_test, "module"_a, "force"_a = false, release(),
             "The relay test of a 7340 module (1..12) with its verdict.")
        .def("update_firmware", &update_firmware, "image_path"_a, "progress"_a = py::none(),
             "Loads an FPGA image into the card's flash (at least 162 s on a card) and returns the "
             "bytes programmed.  progress(UpdateProgress) is called, with the GIL held, from another "
             "thread as the update goes on; an exception it raises is raised when the update has "
             "ended.  Standard output of the process is captured while the update runs; Python's "
             "sys.stdout writes to the original standard output meanwhile.");
    // Has to follow the class above: m.attr("Card") must exist, and disconnect and disconnect_all
    // are replaced there. The cast asks for BoundCard because that is the type pybind11 knows;
    // xelpxi::Card itself is not registered here. The lambda captures nothing, so it converts to
    // the function pointer the parameter asks for.
    bind_machine_paths(m, m.attr("Card"), [](py::handle h) -> xelpxi::Card & { return h.cast<BoundCard &>(); });
    bind_relay_life(m, m.attr("Card"), [](py::handle h) -> xelpxi::Card & { return h.cast<BoundCard &>(); });

    // Gets the module instead of the Card class, with the same way from a Python card to the C++
    // one.
    register_scan_bindings(m, [](py::handle card) -> xelpxi::Card & { return card.cast<BoundCard &>(); });
}
