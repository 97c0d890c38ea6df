// The VTC linked to a VMR document: its header as read (or created), the record fields that
// plug-ins store into it, and its data, read from its file on first use.
#pragma once

#include "state.h"
#include "zrfiles/vtc.h"

namespace zrsim::detail {

struct HostVTC {
  std::string path;       // the file it was linked from or saved to; "" when created
  zrfiles::Vtc file;      // the header's fields, kept for saving; protocol as the record shows it
  std::int32_t flag = 0;  // the record's field after the volume count
  bool loaded = false;
  HostBlock<float> floats;        // float data, or
  HostBlock<std::int16_t> words;  // 16-bit words as stored, voxel-major
};

// The current VMR's VTC, or null; `why` says which is missing.
HostVTC* currentVTC(const char*& why);

// Reads the data of a linked VTC if that has not happened yet; false (and why) when its file
// no longer holds them.
bool loadVTCData(HostVTC& vtc, std::string& why);

// Links the VTC file to the current VMR with its protocol; false and why when refused.
bool linkVTC(const std::string& path, std::string& note);

// Writes the current VMR's VTC data as .npy for "vtc"; nothing for another `what`.
std::optional<bool> exportVTC(const std::string& what, const std::string& path);

}  // namespace zrsim::detail
