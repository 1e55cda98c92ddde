// xelsim_functions.h - the simulated chassis' control functions, found at run
// time in the VISA library the process has loaded.
//
// A program that runs on a vendor's VISA as well as on the simulated chassis
// (the xelpxi command, the soft front panel) does not link the xelsim_*
// functions: it looks them up, and every pointer stays null on a VISA
// library that is not the simulator.  Header-only, C++:
//
//     const xelsim::Functions sim = xelsim::Functions::find();
//     XelsimMatrixView view{};
//     if (sim.present() && sim.matrix_view("PXI1::1::INSTR", &view) == 0) ...
//
// Each member has the name of its function without the "xelsim_" prefix and
// the type xelsim.h declares for it.  XELSIM_FUNCTIONS lists every function
// of xelsim.h (a test holds the list to the header).
#ifndef XELSIM_FUNCTIONS_H
#define XELSIM_FUNCTIONS_H

#include "xelsim.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

// X(name) for every function xelsim_<name> of xelsim.h.
#define XELSIM_FUNCTIONS(X) \
    X(reset) X(load_default) X(clear) X(add_card) X(load_chassis_file) X(card_count) X(card_name) \
    X(card_spec) X(set_property) X(set_state_file) X(trace_enable) X(trace_clear) X(trace_size) \
    X(trace_dropped) X(trace_entry) X(trace_block) X(relay_words) X(chain_words) X(far_end_words) X(relay) \
    X(matrix_view) X(xp_relays) X(xp_crosspoints) X(flash_read) X(flash_write) X(flash_erase_count) \
    X(flash_sector_erased) X(remote_update_param) X(xp_identity) X(set_xp_identity) X(fault_busy) \
    X(fault_busy_reads) X(fault_status) X(fault_open) X(fault_attribute) X(fault_resource_manager) \
    X(fault_chain_bit) X(fault_stuck_relay) X(fault_clear) X(use_shared_chassis) X(chassis_shared) \
    X(chassis_lock) X(chassis_unlock) X(power_cycle) X(power_on_id) X(relay_wear) X(wear_counts) X(matrix_wear) \
    X(reset_wear) X(set_journal) X(clock_sleep) X(set_time_scale) X(time_scale) X(clock_elapsed_ms) \
    X(add_wire) X(clear_wires) X(wire_count) X(wire) X(nets)

namespace xelsim {

// The address of a function of the simulated chassis in this process, or
// nullptr (another VISA library, or none loaded).
inline void *findFunction(const char *name) {
#if defined(_WIN32)
    HMODULE visa = GetModuleHandleA("VISA64.dll");
    if (visa == nullptr) return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(visa, name));
#else
    return dlsym(RTLD_DEFAULT, name);
#endif
}

struct Functions {
#define XELSIM_FUNCTION_MEMBER(name) decltype(&::xelsim_##name) name = nullptr;
    XELSIM_FUNCTIONS(XELSIM_FUNCTION_MEMBER)
#undef XELSIM_FUNCTION_MEMBER

    // Every function found in the VISA library of this process.
    static Functions find() {
        Functions f;
#define XELSIM_FUNCTION_FIND(name) \
    f.name = reinterpret_cast<decltype(&::xelsim_##name)>(findFunction("xelsim_" #name));
        XELSIM_FUNCTIONS(XELSIM_FUNCTION_FIND)
#undef XELSIM_FUNCTION_FIND
        return f;
    }

    // Whether the VISA library is the simulated chassis.
    bool present() const { return matrix_view != nullptr; }
};

}  // namespace xelsim

#endif  // XELSIM_FUNCTIONS_H
