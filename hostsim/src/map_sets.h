// The volume-map set of a VMR document: every map over one box, with its record fields, name
// buffer, data, time-course and extra values; saved to and loaded from the host's container
// (kind "NR-VMP set").
#pragma once

#include "state.h"
#include "zrfiles/container.h"

namespace zrsim::detail {

struct HostMap {
  HostBlock<char> name;  // ZR_MAX_TEXT bytes
  std::int32_t type = 0;
  float lowerThreshold = 0.0f, upperThreshold = 0.0f;
  std::int32_t df1 = 0, df2 = 0, displaySetting = 0;
  std::int32_t colours[4] = {0, 0, 0, 0};
  std::int32_t useOwnColours = 0;
  float factor = 0.0f;
  std::int32_t flag = 0;
  HostBlock<float> data, timeCourse, extras;  // time course and extras: none when empty
};

struct HostMapSet {
  std::string fileName;  // loaded from or saved to; "" when created
  std::int32_t box[6] = {0, 0, 0, 0, 0, 0};
  std::int32_t resolution = 1;
  std::int32_t dims[3] = {0, 0, 0};
  std::int32_t timePoints = 0, extraValues = 0;
  std::int32_t displayRange[2] = {0, 0};
  HostBlock<char> vtcName, protocolName, voiName;  // ZR_MAX_TEXT bytes each
  std::vector<HostBlock<char>> extraNames;         // extraValues buffers of ZR_MAX_TEXT
  HostBlock<char*> extraNamePointers;
  std::vector<std::unique_ptr<HostMap>> maps;  // by pointer: plug-ins keep pointers into a map
};

inline constexpr const char* kMapSetKind = "NR-VMP set";

// The set as a container, and a container checked and made into a set (false and why).
zrfiles::Container mapSetContainer(const HostMapSet& set);
bool mapSetFrom(const zrfiles::Container& container, HostMapSet& set, std::string& why);

// Writes a document's map data as .npy ("vmp", "vmp:time_courses", "vmp:extras"); nothing
// when `what` names none of these.
std::optional<bool> exportMaps(const std::string& what, const std::string& path);

}  // namespace zrsim::detail
