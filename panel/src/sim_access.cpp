#include "sim_access.h"

#include <dlfcn.h>

#include <memory>

namespace xelpanel {

namespace {

template <typename F>
void findInto(F &function, const char *name) {
    function = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace

SimAccess SimAccess::find() {
    SimAccess s;
    findInto(s.matrixView, "xelsim_matrix_view");
    findInto(s.loadChassisFile, "xelsim_load_chassis_file");
    return s;
}

std::optional<Cells> readMatrixView(const SimAccess &sim, const std::string &resource) {
    if (sim.matrixView == nullptr) return std::nullopt;
    auto view = std::make_unique<XelsimMatrixView>();
    if (sim.matrixView(resource.c_str(), view.get()) != 0) return std::nullopt;
    if (view->rows <= 0 || view->columns <= 0 || view->rows > XELSIM_MAX_ROWS ||
        view->columns > XELSIM_MAX_COLUMNS) {
        return std::nullopt;
    }
    Cells cells;
    cells.rows = view->rows;
    cells.columns = view->columns;
    cells.values.assign(view->cells, view->cells + view->rows * view->columns);
    return cells;
}

}  // namespace xelpanel
