// Where the Granger engine puts its result maps: the map set of the current VMR in the host
// (the modules' HostMapSink), or memory for a test (RecordingMapSink). Host-free.
#pragma once

#include <cstddef>
#include <iterator>
#include <list>
#include <string>
#include <vector>

#include "zr/host_records.h"

namespace gcm {

class MapSink {
 public:
  virtual ~MapSink() = default;
  // The size of the set's text buffers (map names, extra map names), with the closing NUL.
  virtual std::size_t textBytes() const = 0;
  // Removes every map of the set.
  virtual void clear() = 0;
  // Makes a set of `count` maps with `extraNames` extra map names each, from `header`'s box
  // and resolution. False when the set cannot be made.
  virtual bool create(int count, int extraNames, NR_VMPs_Header& header) = 0;
  // Fills `header` with the set just made (its text buffers among them). False without one.
  virtual bool access(NR_VMPs_Header& header) = 0;
  // The values of map `index` and its header (text buffers, extra values), or null.
  virtual float* map(int index, NR_VMP_Header& header) = 0;
  // Stores the header of map `index`. False when it is refused.
  virtual bool setParameters(int index, const NR_VMP_Header& header) = 0;
  // Writes the set to `path`. False when no file was written.
  virtual bool save(const std::string& path) = 0;
};

// Keeps the maps in memory, as they were stored, for tests: every set saved is kept, clears and
// stored headers are counted, and each step can be made to fail.
class RecordingMapSink : public MapSink {
 public:
  static constexpr std::size_t kTextBytes = 256;
  struct Map {
    NR_VMP_Header header{};
    std::string name;  // the map name as stored
    std::vector<float> values;
    std::vector<float> extraValues;
    std::vector<char> nameBuffer = std::vector<char>(kTextBytes);
  };

  // The voxels of one map (the box divided by the resolution); set before the run.
  explicit RecordingMapSink(std::size_t voxelsPerMap) : voxels_(voxelsPerMap) {}

  std::size_t textBytes() const override { return kTextBytes; }
  void clear() override {
    ++clears;
    maps.clear();
    extraNames.clear();
    extraNamePointers_.clear();
  }
  bool create(int count, int extraNameCount, NR_VMPs_Header& header) override {
    if (failCreate || count < 1 || extraNameCount < 0) return false;
    created = header;
    maps.clear();
    for (int i = 0; i < count; ++i) {
      Map& m = maps.emplace_back();
      m.values.assign(voxels_, 0.0f);
      m.extraValues.assign(std::size_t(extraNameCount), 0.0f);
    }
    extraNames.assign(std::size_t(extraNameCount), std::vector<char>(kTextBytes));
    extraNamePointers_.clear();
    for (std::vector<char>& name : extraNames) extraNamePointers_.push_back(name.data());
    return true;
  }
  bool access(NR_VMPs_Header& header) override {
    if (failAccess || maps.empty()) return false;
    header.NrOfMaps = int(maps.size());
    header.NrOfExtraMapNames = int(extraNames.size());
    header.ExtraMapNames = extraNamePointers_.empty() ? nullptr : extraNamePointers_.data();
    return true;
  }
  float* map(int index, NR_VMP_Header& header) override {
    if (index < 0 || std::size_t(index) >= maps.size()) return nullptr;
    Map& m = at(index);
    header = m.header;
    header.MapName = m.nameBuffer.data();
    header.ExtraValues = m.extraValues.empty() ? nullptr : m.extraValues.data();
    return m.values.data();
  }
  bool setParameters(int index, const NR_VMP_Header& header) override {
    if (failSetParameters || index < 0 || std::size_t(index) >= maps.size()) return false;
    Map& m = at(index);
    m.header = header;
    m.name = header.MapName != nullptr ? std::string(header.MapName) : std::string();
    ++parameterSets;
    return true;
  }
  bool save(const std::string& path) override {
    if (failSave) return false;
    SavedSet& set = saved.emplace_back();
    set.path = path;
    set.header = created;
    set.maps.assign(maps.begin(), maps.end());
    for (std::size_t i = 0; i < extraNames.size(); ++i) set.extraNames.push_back(extraName(i));
    return true;
  }

  Map& at(int index) {
    auto it = maps.begin();
    std::advance(it, index);
    return *it;
  }
  std::string extraName(std::size_t i) const { return std::string(extraNames.at(i).data()); }

  // A set as it was saved: the maps' text buffers are copies, read `name` and `extraNames`.
  struct SavedSet {
    std::string path;
    NR_VMPs_Header header{};
    std::vector<Map> maps;
    std::vector<std::string> extraNames;
  };

  std::list<Map> maps;  // stable addresses for the buffers handed out
  std::vector<std::vector<char>> extraNames;
  NR_VMPs_Header created{};
  std::vector<SavedSet> saved;
  int clears = 0;
  int parameterSets = 0;
  bool failCreate = false, failAccess = false, failSetParameters = false, failSave = false;

 private:
  std::size_t voxels_;
  std::vector<char*> extraNamePointers_;
};

}  // namespace gcm
