// The toolbox's segmentation tools: interactive thresholds of FMR documents and VMR volumes, seed
// growing at the VMR cursor, edge voxels of a VMR file, and the segmentation menu.
#pragma once

#include <optional>
#include <string>

#include "vmrvolumes.h"
#include "zr/host_records.h"

namespace morvane {

// An FMR file name derived from `name`: a final ".fmr" (any letter case) removed when present,
// the whole name kept otherwise, then the suffix and ".fmr". Nothing, with a log line naming
// it, when its last part would be longer than 255 bytes.
std::optional<std::string> suffixedfmrname(const std::string& name, const char* suffix);

// The two names of an in-place save of the current document: the FMR file name with a final
// ".fmr" (any letter case) removed, the suffix and ".fmr"; the STC name Prefix + suffix made a
// safe file-name component. False, with a log line naming it, when a name is refused.
bool inplacesavenames(const FMR_Header& header, const char* suffix, std::string& fmrname,
                      std::string& stcname);

bool segmentcurrentfmrzr2binaryinteractive();
bool segmentcurrentfmrbinaryinteractive();
bool segmentcurrentvmrbinaryinteractive(vmrHdr* record);
bool segmentvmrbinaryinteractive(const char* = nullptr, const char* = nullptr);
bool segmentvmrbinary(const char* = nullptr, int = 0, const char* = nullptr);

// The edge voxels (235) of a VMR file, rows scanned along x; the file chosen in a dialog when
// no path is given. The name of the written edge volume, empty when none was written.
std::string findedgepixels(const char* path);

// The cursor voxel of the current VMR and its six face neighbours inside the volume: set to
// value where below (neg) or above (pos) limit.
void grow3dneg(int value, int limit);
void grow3dpos(int value, int limit);

bool segmentimage(int id);

}  // namespace morvane
