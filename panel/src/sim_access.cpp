#include "sim_access.h"

#include <memory>

namespace xelpanel {

namespace {

// Reads a view of the simulator's matrix shape into its
// rows, columns and values; false when the chassis has none.
template <typename View, typename Value>
bool readView(int (*read)(const char *, View *), const std::string &resource, int &rows, int &columns,
              std::vector<Value> &values) {
    if (read == nullptr) return false;
    // Starts zeroed, so dimensions the call leaves unset fail the range check below.
    auto view = std::make_unique<View>();
    if (read(resource.c_str(), view.get()) != 0) return false;
    if (view->rows <= 0 || view->columns <= 0 || view->rows > XELSIM_MAX_ROWS || view->columns > XELSIM_MAX_COLUMNS)
        return false;
    rows = view->rows;
    columns = view->columns;
    // The values lie packed by the actual size: 4 rows of 11 columns are the first 44.
    values.assign(view->cells, view->cells + view->rows * view->columns);
    return true;
}

}  // namespace

std::optional<Cells> readMatrixView(const SimAccess &sim, const std::string &resource) {
    Cells cells;
    if (!readView(sim.matrix_view, resource, cells.rows, cells.columns, cells.values)) return std::nullopt;
    return cells;
}

}  // namespace xelpanel
