// Control API of the stand-in host: slice series (FMR and DMR documents), the maps of an FMR
// document, and the AR volume maps of a VMR.
//
// An FMR or DMR document holds a text header (its keys by name, see zrfiles/series.h), its
// dimensions and its values: one host block per volume of dimX * dimY * slices values, x
// fastest, then y, then slice, as 32-bit floats (DataType 2) or signed 16-bit words
// (DataType 1). The FMR_Header record maps to the header by key name; +328 is
// SliceThickness + SliceGap; +364 is the document's own (files always say the layout
// written); +636 and +897 hold "ProtocolFile:" and "LoadAMRFile:" as written in the file.
//
// zrSaveFMRAndSTC(fmr, stc) writes the STC beside the FMR under the second argument's base
// name (folder and ".stc" dropped), which becomes the Prefix; the document then carries the
// first argument, as passed, as its name. It gives 0 and writes nothing when the second
// argument names another folder, a name does not fit its record field, the FMR path is
// another open document's file, or the STC name is one that another FMR already names (an
// open or earlier-saved document, or an ".fmr" file in that folder): no save overwrites
// another document's data.
//
// FMR maps: a new map is current, of type 1 with threshold, maximum and cluster size 0 and
// zero data. zrSaveMAPsOfCurrentFMR writes the current map only, or every map in creation
// order after setSaveEveryFmrMap(true) (scenario: "host": {"fmr_maps_saved": "all"}).
// zrLoadMAPsToCurrentFMR adds the file's first map as current when its dimensions equal the
// FMR's, else nothing.
//
// AR maps: zrCreateARVMPsForCurrentVMR makes n zero maps over the record's box and resolution
// ((end - start) / resolution voxels per axis); zrGetARVMPOfCurrentVMR fills the name buffer
// pointer at +0 and zeroes the rest of the record; zrSaveARVMPsOfCurrentVMR writes the host's
// container of kind "AR map set": fields "name", "box" (XStart, XEnd, YStart, YEnd, ZStart,
// ZEnd), "resolution", "names", array "maps" of shape (maps, z, y, x), <f4.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zrsim/host.h"

namespace zrsim {

struct Series {
  std::string type = "FMR";  // "FMR" or "DMR"
  std::string name;          // the header's path; a relative one is taken from the work folder
  int volumes = 1, slices = 1, dimX = 1, dimY = 1;
  bool floatData = false;
  std::vector<float> floats;                    // volumes * slices * dimY * dimX, volume by volume
  std::vector<std::int16_t> words;              // the same for 16-bit data
  std::map<std::string, std::string> header;    // further header values by key ("TR": "2000")
  std::vector<float> sliceTiming;               // FMR
  std::vector<std::array<float, 4>> gradients;  // DMR: one row per volume
};

// Adds a document from its header file and data file; -1 (a setup error) when refused.
ZRSIM_API int openSeries(const std::string& type, const std::string& path);
// Adds a document as given; -1 (a setup error) when its values do not match its dimensions
// or a name does not fit its record field.
ZRSIM_API int addSeries(const Series& series);
// Fills dimensions and values from a .npy of shape (volumes, slices, y, x), <f4 or <i2.
ZRSIM_API bool readSeriesValues(const std::string& npyPath, Series& series);
// Reads a DMR's gradient table from a .npy of shape (volumes, 4), <f4.
ZRSIM_API bool readGradients(const std::string& npyPath, Series& series);
// Writes the header and data files of a series (a fixture); the Prefix is the header's base
// name.
ZRSIM_API bool writeSeries(const std::string& path, const Series& series);
// The document at that index as it is now; nothing when it is no FMR or DMR.
ZRSIM_API std::optional<Series> seriesDocument(int index);

struct FmrMap {
  int type = 1;
  float threshold = 0, maximum = 0;
  int clusterSize = 0;
  int slices = 0, dimY = 0, dimX = 0;
  std::string name;
  std::vector<float> values;  // slices * dimY * dimX, x fastest
  int displaySetting = 0;     // as a plug-in last set it (not kept in MAP files)
};
// Writes a MAP file of these maps, in order.
ZRSIM_API bool writeMapFile(const std::string& path, const std::vector<FmrMap>& maps);
// Reads a map's values from a .npy of shape (slices, y, x), <f4.
ZRSIM_API bool readMapValues(const std::string& npyPath, FmrMap& map);
// Adds maps to the FMR document at that index as zrLoadMAPsToCurrentFMR does, from a MAP
// file or a .npy; false (a setup error) when refused.
ZRSIM_API bool loadFmrMap(int document, const std::string& path);
ZRSIM_API std::vector<FmrMap> fmrMaps(int document);
ZRSIM_API void setSaveEveryFmrMap(bool every);

}  // namespace zrsim
