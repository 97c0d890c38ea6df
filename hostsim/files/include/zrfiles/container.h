// The host's container: one file holding a document of a given kind as named arrays and a
// few fields.
//
//   bytes 0-7    magic "ZRHOSTC1"
//   bytes 8-15   header length h, unsigned 64-bit little-endian
//   bytes 16..   the header, h bytes of JSON:
//                  {"kind": "VOI set",
//                   "fields": {...},
//                   "arrays": {"name": {"dtype": "<i4", "shape": [5, 3], "offset": 4096}, ...}}
//   then         each array's raw little-endian elements, C order, at its offset from the
//                start of the file (aligned to 64 bytes by the writer)
//
// A numpy reader in a few lines:
//
//   import json, numpy as np
//   raw = open(path, "rb").read()
//   assert raw[:8] == b"ZRHOSTC1"
//   h = int.from_bytes(raw[8:16], "little")
//   header = json.loads(raw[16:16 + h])
//   arrays = {name: np.frombuffer(raw, a["dtype"], int(np.prod(a["shape"])), a["offset"])
//                     .reshape(a["shape"]) for name, a in header["arrays"].items()}
#pragma once

#include <map>
#include <nlohmann/json.hpp>

#include "zrfiles/npy.h"

namespace zrfiles {

struct Container {
  std::string kind;
  nlohmann::json fields = nlohmann::json::object();
  std::map<std::string, Array> arrays;
};

bool readContainer(Source& source, Container& out, std::string& error);
bool readContainer(const std::string& path, Container& out, std::string& error);
std::vector<std::uint8_t> encodeContainer(const Container& container);
bool writeContainer(const std::string& path, const Container& container, std::string& error);

}  // namespace zrfiles
