// The volume plug-in's last two commands, run after the host script has made VTCs from the
// derived FMRs: "FinalizeVTCs" trims the T2s and dM VTCs to whole control/label pairs and
// "FinalizeVMPs" turns the relative and absolute CBF VTCs into volume maps of the VMR.
#pragma once

namespace asl {

// The temporary VTCs the host script writes into the working folder.
inline constexpr const char* kT2sVtc = "T2s.vtc";
inline constexpr const char* kDmVtc = "dM.vtc";
inline constexpr const char* kRelativeVtc = "rCBF.vtc";
inline constexpr const char* kAbsoluteVtc = "aCBF.vtc";

// The volumes a VTC of `volumes` volumes keeps: rounded down to even, less the two ends the
// difference series repeats. Below 1 the VTC is refused.
inline int TrimmedVolumes(int volumes) {
  return volumes / 2 * 2 - 2;
}

bool FinalizeVTCs();
bool FinalizeVMPs();

}  // namespace asl
