// Faults the library is known to have, by the name of the case that shows
// each.  A listed case must still fail (so that a mended fault is taken off
// the list at once); every other case must pass.  The list is meant to be
// empty.
#pragma once

#include <set>
#include <string>

namespace xeltest {

inline const std::set<std::string> &knownFaults() {
    static const std::set<std::string> faults = {
        "FaultMatrix.XEL_ClearAll_type1",
        "FaultMatrix.XEL_ClearAll_type11",
        "FaultMatrix.XEL_ClearAll_type4",
        "FaultMatrix.XEL_ClearAll_type5",
        "FaultMatrix.XEL_CloseSpecifiedCard_type1",
        "FaultMatrix.XEL_CloseSpecifiedCard_type12",
        "FaultMatrix.XEL_GetCardSN_type5",
        "FaultMatrix.XEL_GetCardSN_type9",
        "FaultMatrix.XEL_GetFGPAVersion_type10",
        "FaultMatrix.XEL_GetFGPAVersion_type5",
        "FaultMatrix.XEL_GetFGPAVersion_type9",
        "FaultMatrix.XEL_GetHWVersion_type5",
        "FaultMatrix.XEL_GetHWVersion_type9",
        "FaultMatrix.XEL_GetSlotSN_type9",
        "FaultMatrix.XEL_Init_type1",
        "FaultMatrix.XEL_Init_type10",
        "FaultMatrix.XEL_Init_type11",
        "FaultMatrix.XEL_Init_type12",
        "FaultMatrix.XEL_Init_type4",
        "FaultMatrix.XEL_Init_type5",
        "FaultMatrix.XEL_Init_type6",
        "FaultMatrix.XEL_Init_type7",
        "FaultMatrix.XEL_Init_type8",
        "FaultMatrix.XEL_OnlineUpdate_type10",
        "FaultMatrix.XEL_OpCrosspointState_type1",
        "FaultMatrix.XEL_OpCrosspoint_type9",
        "FaultMatrix.XEL_OpMatrix_type1",
        "FaultMatrix.XEL_OpMatrix_type11",
        "FaultMatrix.XEL_OpMatrix_type12",
        "FaultMatrix.XEL_OpMatrix_type4",
        "FaultMatrix.XEL_OpMatrix_type5",
        "FaultMatrix.XEL_OpMatrix_type9",
        "FaultMatrix.XEL_OpSwitchDelay_type1",
        "FaultMatrix.XEL_OpSwitch_type1",
        "FaultMatrix.XEL_OpSwitch_type10",
        "FaultMatrix.XEL_OpSwitch_type12",
        "FaultMatrix.XEL_OpSwitch_type3",
        "FaultMatrix.XEL_OpSwitch_type4",
        "FaultMatrix.XEL_OpSwitch_type5",
        "FaultMatrix.XEL_OpSwitch_type6",
        "FaultMatrix.XEL_OpSwitch_type7",
        "FaultMatrix.XEL_OpSwitch_type9",
        "FaultMatrix.XEL_RelaySelfTest_type9",
        "FaultMatrix.XEL_SelfTestCommand_type9",
        "FaultMatrix.XEL_SelfTest_type5",
        "FaultMatrix.XEL_SelfTest_type9",
        "FaultMatrix.XEL_SetCardSN_type5",
        "FaultMatrix.XEL_SetColState_type1",
        "FaultMatrix.XEL_SetDCPower_type4",
        "FaultMatrix.XEL_SetLTState_type1",
        "FaultMatrix.XEL_SetMAState_type1",
        "FaultMatrix.XEL_SetMAState_type4",
        "FaultMatrix.XEL_SetRowState_type1",
        "FaultMatrix.XEL_WriteMatrixData_type1",
        "FaultMatrix.XEL_WriteMatrixData_type3",
        "FaultMatrix.XEL_WriteMatrixData_type4",
        "FaultMatrix.XEL_WriteMatrixData_type5",
        "FaultMatrix.XEL_WriteMatrixData_type6",
        "FaultMatrix.test7340_type9",
    };
    return faults;
}

inline bool knownFault(const std::string &name) { return knownFaults().count(name) != 0; }

}  // namespace xeltest
