// Location tables.  (Placeholder until built.)
#include "location_tables.h"

namespace xel {
RelayLocation matrixLocation[MATRIX7370ROW][MATRIX7370COL];
RelayLocation isoLocationX[MATRIX7370ROW][MATRIX7370COL];
RelayLocation isoLocationY[MATRIX7370ROW][MATRIX7370COL];
}  // namespace xel

extern "C" {
RelayLocation matrixLocation7340[xel::MATRIX7340ROW][xel::MATRIX7340COL];
RelayLocation isoLocationY7340[xel::MATRIX7340ROW][xel::MATRIX7340COL];
RelayLocation matrixLocation7390[xel::MATRIX7390POINTCOUNT];
}

void setMatrixLocation() {}
void setISOLocationColumn() {}
void setISOLocationRow() {}
void setMatrixLocation7340() {}
void setISOLocationColumn7340() {}
void setmatrixLocation7390() {}
