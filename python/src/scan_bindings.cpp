// xelpxi._core's scanning: Card's scan methods, the iterator of Card.scan and
// System.scan, the step and status values, and ScanError.
//
// Python callables the scan calls (on_scan_advanced, an external trigger)
// run on the scan's own thread with the GIL taken; every wait of the scan
// here runs with the GIL released.
#include "scan_bindings.h"

#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "XelPxi.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

using xelpxi_python::CardOf;

// The method lambdas below read this global at call time instead of capturing the lookup. It has
// to be set before any of them runs, which register_scan_bindings does first.
CardOf scan_card_of;  // set by register_scan_bindings

// The match is exact and case-sensitive. Callers convert the mode before they touch the card, so a
// misspelled one raises ValueError and leaves the card's scan settings as they were.
xelpxi::ScanMode mode_of(const std::string &mode) {
    if (mode == "break_before_make") return xelpxi::ScanMode::break_before_make;
    if (mode == "break_after_make") return xelpxi::ScanMode::break_after_make;
    if (mode == "none") return xelpxi::ScanMode::none;
    throw py::value_error("mode must be 'break_before_make', 'break_after_make' or 'none', not '" + mode + "'");
}

// Rounds to the nearest microsecond: 0.01 gives 10000, and 0.0000004 gives 0. NaN and infinity are
// refused first because llround has no defined result for them.
std::chrono::microseconds delay_of(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) throw py::value_error("a delay in seconds, 0 or more");
    return std::chrono::microseconds(std::llround(seconds * 1e6));
}

// Rounds up, so a short positive timeout does not turn into no wait at all: 0.0001 s becomes 1 ms
// and 0.2504 s becomes 251 ms, while 0 stays 0.
std::chrono::milliseconds timeout_of(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) throw py::value_error("a timeout in seconds, 0 or more");
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1e3)));
}

// A Python callable kept by the layer: released with the GIL taken,
// whichever thread lets it go.
struct Callable {
    // Moving the object in leaves Python's reference count untouched.
    explicit Callable(py::object f) : function(std::move(f)) {}
    ~Callable() {
        if (!Py_IsInitialized()) {
            // Forgets the pointer without lowering the reference count, so the member's own
            // destructor finds null and makes no call into a finished interpreter.
            function.release();  // the interpreter is gone: nothing to release
            return;
        }
        py::gil_scoped_acquire locked;
        // Drops the reference here, while locked still holds the GIL. Members are destroyed after
        // the destructor's body, when locked is already gone, so leaving it to the member would
        // lower the count without the GIL.
        function = py::object();
    }
    py::object function;
};

// trigger: "immediate", "software", or a callable(timeout_seconds) -> bool.
void configure_trigger(xelpxi::Card &card, const py::object &trigger, double delay, double timeout) {
    // Converted before anything else, so a bad delay raises before the card's trigger changes. The
    // timeout is converted only on the callable path; with a named trigger its value is ignored.
    const auto scan_delay = delay_of(delay);
    if (py::isinstance<py::str>(trigger)) {
        const std::string name = trigger.cast<std::string>();
        xelpxi::ScanTrigger kind;
        if (name == "immediate")
            kind = xelpxi::ScanTrigger::immediate;
        else if (name == "software")
            kind = xelpxi::ScanTrigger::software;
        else
            throw py::value_error("trigger must be 'immediate', 'software' or a callable, not '" + name + "'");
        // From here on only C++ values are used, so the GIL can go while the card is configured.
        py::gil_scoped_release released;
        card.configure_scan_trigger(kind, scan_delay);
        return;
    }
    if (!PyCallable_Check(trigger.ptr())) throw py::type_error("trigger must be 'immediate', 'software' or a callable");
    // A std::function copies what it holds. Through the shared pointer a copy touches only the C++
    // count, not Python's, so the layer can copy and drop the trigger without the GIL; the last
    // copy to go runs ~Callable once.
    auto held = std::make_shared<Callable>(trigger);
    // Runs on the scan's thread, which does not hold the GIL, so it has to take it before the call
    // and keep it until the result has been converted.
    auto wait = [held](std::chrono::milliseconds limit) {
        py::gil_scoped_acquire locked;
        // The limit goes back to seconds as a float, so 1500 ms arrives as 1.5. The result is
        // converted to bool, and a callable that returns None counts as False.
        return py::cast<bool>(held->function(static_cast<double>(limit.count()) / 1e3));
    };
    // Checked before the GIL is released and before the card is called, so a bad timeout leaves
    // the old trigger in place.
    const auto limit = timeout_of(timeout);
    py::gil_scoped_release released;
    card.configure_scan_trigger(wait, limit, scan_delay);
}

// The next step of a followed scan, waiting with the GIL released in slices
// so that a Ctrl-C reaches the waiting program.  The card is looked up again
// for each slice: a System closed meanwhile waits for one slice at most.
std::optional<xelpxi::ScanAdvance> next_step(const ScanCardOf &lookup, py::handle owner) {
    // The loop goes round only when a slice ran out with no step. A step, the empty optional that
    // marks the scan's end, or an exception leaves it. A step that settles after 2.35 s is
    // returned by the 24th slice.
    for (;;) {
        {
            // The lookup needs the GIL, so it comes before the release. The shared pointer keeps
            // the card alive through the slice, and being declared first it is dropped last, once
            // the GIL is held again.
            const std::shared_ptr<xelpxi::Card> card = lookup(owner);
            py::gil_scoped_release released;
            try {
                return card->next_scan_step(std::chrono::milliseconds(100));
            } catch (const xelpxi::ScanError &) {
                // Has to stand before the general handler: a scan that failed because its trigger
                // timed out can carry the timeout code too, and would otherwise be taken for an
                // empty slice and waited on again.
                throw;
            } catch (const xelpxi::Error &e) {
                // Only the timeout code means "nothing yet"; any other error goes to the caller.
                if (e.code() != XEL_ERR_TIMEOUT) throw;
            }
        }
        // The inner block has ended, so the GIL is held again, as this call requires. It runs
        // pending signal handlers, and an exception raised by one, such as KeyboardInterrupt, is
        // passed on from here.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
}

// The iterator of Card.scan and System.scan: a followed scan, each step held
// until the loop asks for the next; leaving it (close, a with block's end,
// its deletion) aborts the scan.  The card is looked up through its owner
// (a Card, a System) at each use, with the GIL held: a System closed
// meanwhile has no card left to abort.
class ScanSteps {
public:
    ScanSteps(py::object owner, ScanCardOf lookup) : owner_(std::move(owner)), card_of_(std::move(lookup)) {}
    // start_followed_scan builds a temporary, and py::cast moves it into the object Python owns,
    // so this constructor runs for each scan.
    ScanSteps(ScanSteps &&other) noexcept
        : owner_(std::move(other.owner_)), card_of_(std::move(other.card_of_)), done_(other.done_) {
        // Without this the temporary's destructor would abort the scan that has just started.
        other.done_ = true;
    }
    // Two copies would each abort the same scan when they went, so there is one owner and it can
    // only be moved into a new object.
    ScanSteps(const ScanSteps &) = delete;
    ScanSteps &operator=(const ScanSteps &) = delete;
    ScanSteps &operator=(ScanSteps &&) = delete;
    ~ScanSteps() {
        // Covers a loop left by break or an exception once the iterator is deleted. A scan that
        // ran to its end has done_ set and is left alone.
        if (!done_) abort();
    }
    xelpxi::ScanAdvance next() {
        // Python expects an iterator that has ended to raise StopIteration again on every later
        // call.
        if (done_) throw py::stop_iteration();
        std::optional<xelpxi::ScanAdvance> step;
        try {
            step = next_step(card_of_, owner_);
        } catch (...) {
            done_ = true;
            throw;
        }
        // The empty optional is the normal end of the list, not a failure.
        if (!step) {
            done_ = true;
            throw py::stop_iteration();
        }
        return *step;
    }
    void close() {
        if (done_) return;
        // Set before the abort, because abort releases the GIL: another thread that calls close or
        // next meanwhile sees the iterator as ended. It also keeps the destructor from aborting a
        // second time.
        done_ = true;
        abort();
    }

private:
    // Called from close and from the destructor. The layer's errors are swallowed in both steps,
    // since an exception that leaves a destructor ends the process.
    void abort() {
        std::shared_ptr<xelpxi::Card> card;
        try {
            card = card_of_(owner_);
        } catch (const xelpxi::Error &) {
            return;  // a closed system: its cards are gone, and their scans with them
        }
        // abort_scan waits for the scan to stop, and the scan's thread may be inside a Python
        // callback that needs the GIL. Holding it here would leave both waiting.
        py::gil_scoped_release released;
        try {
            card->abort_scan();
        } catch (const xelpxi::Error &) {
            // A closed card has no scan left.
        }
    }
    // Keeps the Python owner alive as long as the iterator. Card.scan depends on this, because the
    // pointer its lookup returns owns nothing.
    py::object owner_;
    ScanCardOf card_of_;
    // Once true, next raises StopIteration and neither close nor the destructor aborts.
    bool done_ = false;
};

// Rethrows the pending exception to learn its type. Anything but a ScanError leaves this function
// again, which is how pybind11 knows to try the next translator.
void translate_scan_error(std::exception_ptr pending) {
    try {
        if (pending) std::rethrow_exception(pending);
    } catch (const xelpxi::ScanError &e) {
        // The exception class is written in Python, so it is looked up by name when an error is
        // translated, and no reference to it is kept in a global.
        py::object cls = py::module_::import("xelpxi._errors").attr("ScanError");
        py::object instance = cls(e.what(), "code"_a = e.code(), "library_message"_a = e.library_message(),
                                  "visa_name"_a = e.visa_name(), "step"_a = e.step(), "step_text"_a = e.step_text(),
                                  "relays"_a = e.relays());
        // Sets the finished instance rather than a class and a message, so the step, its text and
        // the relays reach Python as the constructor stored them.
        PyErr_SetObject(cls.ptr(), instance.ptr());
    }
}

std::string routes_repr(const std::vector<xelpxi::Route> &routes) { return py::repr(py::cast(routes)); }

}  // namespace

// The order matters: mode, trigger and list are accepted in turn, and only then does the scan
// start. The iterator is made last, so a failure on the way leaves no ScanSteps whose destructor
// would abort something.
py::object start_followed_scan(py::object owner, ScanCardOf card_of_owner, const std::string &scan_list,
                               const py::object &trigger, double delay, const std::string &mode, ScanNames names) {
    // Holds the card through the stretches without the GIL, in which another thread could close
    // the owner.
    const std::shared_ptr<xelpxi::Card> held = card_of_owner(owner);
    xelpxi::Card &card = *held;
    const xelpxi::ScanMode scan_mode = mode_of(mode);
    // Replaces the trigger set earlier on the card. The 10 seconds match the default of
    // configure_scan_trigger, as scan takes no timeout of its own; they apply to a callable
    // trigger only.
    configure_trigger(card, trigger, delay, 10.0);
    {
        py::gil_scoped_release released;
        // Card.scan passes nullptr for names and so gets the overload without them.
        if (names)
            card.configure_scan_list(scan_list, scan_mode, std::move(names));
        else
            card.configure_scan_list(scan_list, scan_mode);
        card.initiate_followed_scan();
    }
    return py::cast(ScanSteps(std::move(owner), std::move(card_of_owner)));
}

// The Card class has to be in the module already, since its methods are attached to it below.
void register_scan_bindings(py::module_ &m, CardOf of) {
    scan_card_of = of;
    // pybind11 tries the translator registered last first, so this one sees a ScanError ahead of
    // any registered earlier for a base class.
    py::register_exception_translator(&translate_scan_error);

    // index and count part ways in a continuous scan: with a list of 8 steps, the tenth settled
    // step has index 1 and count 10.
    py::class_<xelpxi::ScanAdvance>(m, "ScanStep", "A step of a scan whose relays have settled.")
        .def_readonly("index", &xelpxi::ScanAdvance::index, "the step's place in the list, from 0")
        .def_readonly("count", &xelpxi::ScanAdvance::count, "steps settled since the scan started, this one included")
        .def_readonly("paths", &xelpxi::ScanAdvance::paths,
                      "the card's paths at this step [(a, b), ...], as Card.connections gives them")
        .def("__repr__", [](const xelpxi::ScanAdvance &s) {
            return "ScanStep(index=" + std::to_string(s.index) + ", count=" + std::to_string(s.count) +
                   ", paths=" + routes_repr(s.paths) + ")";
        });

    py::class_<xelpxi::ScanStatus>(m, "ScanStatus", "Where a card's scan is.")
        .def_readonly("scanning", &xelpxi::ScanStatus::scanning)
        .def_readonly("steps", &xelpxi::ScanStatus::steps, "steps settled since the last start")
        .def_readonly("last_index", &xelpxi::ScanStatus::last_index, "index of the last settled step, -1 before one")
        .def_readonly("aborted", &xelpxi::ScanStatus::aborted, "the last scan ended by abort_scan or close")
        .def_readonly("failure", &xelpxi::ScanStatus::failure, "why the last scan failed, '' when it did not")
        .def("__repr__", [](const xelpxi::ScanStatus &s) {
            // The leading std::string is needed because two character pointers cannot be added.
            // The failure text goes through Python's repr, so quotes and line breaks in a message
            // come out escaped.
            return std::string("ScanStatus(scanning=") + (s.scanning ? "True" : "False") +
                   ", steps=" + std::to_string(s.steps) + ", last_index=" + std::to_string(s.last_index) +
                   ", aborted=" + (s.aborted ? "True" : "False") + ", failure=" + std::string(py::repr(py::str(s.failure))) + ")";
        });

    // No constructor is bound, so Python code gets one only from a scan that has been started.
    py::class_<ScanSteps>(m, "ScanSteps",
                          "The steps of a scan as Card.scan runs it: each step's relays have settled when it is "
                          "handed out and stay until the loop asks for the next.  Leaving the loop early (close(), "
                          "the end of a with block, or the iterator's deletion) aborts the scan.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &ScanSteps::next)
        .def("close", &ScanSteps::close, "Aborts the scan (nothing once it has ended).")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](ScanSteps &steps, const py::args &) { steps.close(); });

    py::object card_class = m.attr("Card");
    // The class is known here only as a Python object, so methods are set as attributes instead of
    // through class_::def. is_method makes each function bind self as a normal method does.
    auto method = [&](const char *name, py::cpp_function function) { py::setattr(card_class, name, function); };
    auto is_method = py::is_method(card_class);

    method("configure_scan_list",
           py::cpp_function(
               [](py::object self, const std::string &scan_list, const std::string &mode) {
                   const xelpxi::ScanMode scan_mode = mode_of(mode);
                   py::gil_scoped_release released;
                   scan_card_of(self).configure_scan_list(scan_list, scan_mode);
               },
               is_method, py::name("configure_scan_list"), "scan_list"_a, "mode"_a = "break_before_make",
               "Sets the list the next initiate_scan runs ('r1->c1:8', 'r1->c1 & r2->c2; ~r1->c1') and its mode "
               "('break_before_make', 'break_after_make', 'none').  The whole list is checked now and again at the "
               "start: a bad step raises PathError naming the step and its text, and nothing moves."));
    method("configure_scan_trigger",
           py::cpp_function(
               [](py::object self, const py::object &trigger, double delay, double timeout) {
                   // Called with the GIL held, because configure_trigger inspects the Python
                   // trigger; it releases the GIL itself around the card's call.
                   configure_trigger(scan_card_of(self), trigger, delay, timeout);
               },
               is_method, py::name("configure_scan_trigger"), "trigger"_a = "immediate", "delay"_a = 0.0,
               "timeout"_a = 10.0,
               "What starts each step after the first: 'immediate', 'software' (send_software_trigger), or a "
               "callable(timeout_seconds) -> bool that the scan calls (on its own thread) before each step and "
               "that returns True once the program's condition holds, False after timeout seconds (the scan then "
               "fails with ScanError, code -11).  delay: seconds each step is held after it settled."));
    method("set_continuous_scan",
           py::cpp_function(
               [](py::object self, bool continuous) {
                   py::gil_scoped_release released;
                   scan_card_of(self).set_continuous_scan(continuous);
               },
               is_method, py::name("set_continuous_scan"), "continuous"_a,
               "A continuous scan starts the list again after its last step until abort_scan."));
    method("on_scan_advanced",
           py::cpp_function(
               [](py::object self, const py::object &callback) {
                   // Stays empty for None, which takes away an earlier callback.
                   std::function<void(const xelpxi::ScanAdvance &)> call;
                   if (!callback.is_none()) {
                       auto held = std::make_shared<Callable>(callback);
                       call = [held](const xelpxi::ScanAdvance &step) {
                           py::gil_scoped_acquire locked;
                           try {
                               // The step is copied into a new Python object, so the callback may
                               // keep it after returning.
                               held->function(step);
                           } catch (py::error_already_set &e) {
                               // The Python exception becomes plain text while the GIL is held, so
                               // no Python object travels up through the layer on the scan's
                               // thread.
                               throw xelpxi::Error(std::string("Python: ") + e.what());
                           }
                       };
                   }
                   // The layer may drop the previous callback during this call; ~Callable then
                   // takes the GIL back for itself.
                   py::gil_scoped_release released;
                   scan_card_of(self).on_scan_advanced(call);
               },
               is_method, py::name("on_scan_advanced"), "callback"_a,
               "callback(ScanStep) is called on the scan's thread once each step has settled; the scan goes on "
               "when it returns.  An exception from it stops the scan (ScanError).  None: no callback."));
    method("initiate_scan", py::cpp_function(
                                [](py::object self) {
                                    py::gil_scoped_release released;
                                    scan_card_of(self).initiate_scan();
                                },
                                is_method, py::name("initiate_scan"),
                                "Starts the configured scan on a thread of its own and returns.  While it runs, "
                                "calls that change the card raise XelError (busy scanning)."));
    method("send_software_trigger", py::cpp_function(
                                        [](py::object self) {
                                            py::gil_scoped_release released;
                                            scan_card_of(self).send_software_trigger();
                                        },
                                        is_method, py::name("send_software_trigger"),
                                        "Starts the next step of a scan whose trigger is 'software' (triggers sent "
                                        "while a step moves or settles count up)."));
    method("abort_scan", py::cpp_function(
                             [](py::object self) {
                                 // The abort waits for the scan's thread, which may need the GIL
                                 // to finish a callback, so it must not be held here.
                                 py::gil_scoped_release released;
                                 scan_card_of(self).abort_scan();
                             },
                             is_method, py::name("abort_scan"),
                             "Stops a running scan between two transfers and waits for it; the relays stay as "
                             "the scan left them (see connections).  Nothing when no scan runs."));
    method("wait_for_scan_complete",
           py::cpp_function(
               [](py::object self, double timeout) {
                   const auto limit = timeout_of(timeout);
                   // A callback or callable trigger could not run while this thread held the GIL,
                   // and the scan would stand still until the timeout.
                   py::gil_scoped_release released;
                   scan_card_of(self).wait_for_scan_complete(limit);
               },
               is_method, py::name("wait_for_scan_complete"), "timeout"_a = 1.0,
               "Waits until the scan has ended; raises ScanError when it failed, XelError (code -11) when it "
               "still runs after timeout seconds."));
    method("scan",
           py::cpp_function(
               [](py::object self, const std::string &scan_list, const py::object &trigger, double delay,
                  const std::string &mode) {
                   // The lookup wraps the card in a shared pointer with an empty owner: it points
                   // at the card but never deletes it. It stays valid because the iterator holds
                   // self.
                   return start_followed_scan(
                       self,
                       // The Python Card (the owner the iterator keeps) holds it.
                       [](py::handle card) { return std::shared_ptr<xelpxi::Card>(std::shared_ptr<void>(), &scan_card_of(card)); },
                       scan_list, trigger,
                       delay, mode, nullptr);
               },
               is_method, py::name("scan"), "scan_list"_a, "trigger"_a = "immediate", "delay"_a = 0.0,
               "mode"_a = "break_before_make",
               "Runs a scan list and returns an iterator of its steps (ScanStep: .index, .paths):\n\n"
               "    for step in card.scan('r1->c1:8', delay=0.01):\n"
               "        value = dmm.read()\n\n"
               "Each step's relays have settled when it is handed out and stay until the loop asks for the next; "
               "then the delay (seconds) and the trigger ('immediate', 'software', or a callable as in "
               "configure_scan_trigger) start the next.  The list is checked whole first (PathError).  A failing "
               "card raises ScanError from the loop; leaving the loop early aborts the scan."));

    // Python's own property type, called with getter, setter, deleter and doc. None for the middle
    // two makes both attributes read-only.
    py::object property = py::module_::import("builtins").attr("property");
    py::setattr(card_class, "is_scanning",
                property(py::cpp_function([](py::object self) {
                             // The card is looked up while the GIL is held; only the query runs
                             // without it.
                             xelpxi::Card &card = scan_card_of(self);
                             py::gil_scoped_release released;
                             return card.is_scanning();
                         }),
                         py::none(), py::none(), "True while a scan runs."));
    // The lambda returns by value, so Python gets a snapshot that does not follow the scan; read
    // the attribute again for the current state.
    py::setattr(card_class, "scan_status",
                property(py::cpp_function([](py::object self) {
                             xelpxi::Card &card = scan_card_of(self);
                             py::gil_scoped_release released;
                             return card.scan_status();
                         }),
                         py::none(), py::none(), "Where the card's scan is (ScanStatus)."));
}
