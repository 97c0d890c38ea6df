// What FMR and DMR documents share: the text header's fields and reading rules, the header
// writer, and the checked bulk transfer of their voxel data.
//
// A header is a list of lines, each a key ending in a colon and a value (see Line.h). Keys are
// whole words matched exactly; words that are no keys are skipped; a key given twice keeps its
// last value; reading stops at the first value that cannot be parsed, keeping what was read.
// "PositionInformationFromImageHeaders" opens the block of scanner position keys, which
// "GapThickness:" closes; its "SliceThickness:" is the member PosSliceThickness.
//
// The data file lies in the header's folder, named by the Prefix value and the data file's
// extension: native little-endian values, 32-bit floats when DataType is 2, else signed 16-bit
// integers, one plane of ResolutionY rows of ResolutionX values per slice of a volume, planes
// slice by slice (STC) or volume by volume (DWI). Loading or saving data needs NrOfVolumes,
// NrOfSlices, ResolutionX, ResolutionY and Prefix, a plain file name (no folder), so the data
// file is never looked for outside the header's folder. The data file's size is checked against
// the header before anything is allocated: a file of another size than the header announces is
// refused (a float file declared 16-bit is twice as long). 16-bit values are saved rounded to the
// nearest integer and saturated (NaN stores 0). A value that cannot be parsed ends the header
// there; where data transfers then miss a key, or need the key itself, the failure names it.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Line.h"
#include "volume.h"

namespace zr {
class WholeFile;
}

// A float voxel as a 16-bit sample: rounded to the nearest integer (halves away from zero),
// clamped to [-32768, 32767], NaN as 0.
int16_t toInt16Sample(float value);

class SeriesDocument {
 public:
  virtual ~SeriesDocument() = default;

  std::string filename;

  Line<int> FileVersion;
  Line<int> NrOfVolumes;
  Line<int> NrOfSlices;
  Line<int> NrOfSkippedVolumes;
  Line<std::string> Prefix;
  Line<int> DataStorageFormat;
  Line<int> DataType;
  Line<int> TR;
  Line<int> InterSliceTime;
  Line<bool> TimeResolutionVerified;
  Line<int> TE;
  Line<int> SliceAcquisitionOrder;
  Line<bool> SliceAcquisitionOrderVerified;
  Line<int> ResolutionX;
  Line<int> ResolutionY;
  Line<std::string> LoadAMRFile;
  Line<bool> ShowAMRFile;
  Line<int> ImageIndex;
  Line<int> LayoutNColumns;
  Line<int> LayoutNRows;
  Line<int> LayoutZoomLevel;
  Line<int> SegmentSize;
  Line<int> SegmentOffset;
  // Row 24 is the document's own (NrOfLinkedProtocols or DisplayVolume).
  Line<std::string> ProtocolFile;
  Line<float> InplaneResolutionX;
  Line<float> InplaneResolutionY;
  Line<float> SliceThickness;
  Line<float> SliceGap;
  Line<bool> VoxelResolutionVerified;

  Line<bool> PosInfosVerified;
  Line<int> CoordinateSystem;
  Line<float> Slice1CenterX, Slice1CenterY, Slice1CenterZ;
  Line<float> SliceNCenterX, SliceNCenterY, SliceNCenterZ;
  Line<float> RowDirX, RowDirY, RowDirZ;
  Line<float> ColDirX, ColDirY, ColDirZ;
  Line<int> NRows;
  Line<int> NCols;
  Line<float> FoVRows;
  Line<float> FoVCols;
  Line<float> PosSliceThickness;
  Line<float> GapThickness;

  Line<int> NrOfPastSpatialTransformations;
  Line<std::string> LeftRightConvention;
  Line<std::string> FirstDataSourceFile;

  // Empty, or NrOfVolumes volumes of ResolutionX x ResolutionY x NrOfSlices voxels.
  std::vector<Volume<float>> volumes;

  // The header text.
  virtual void PrintTo(std::ostream& out) const = 0;
  // Writes the header to `filename` and, when there are volumes, the data file (NrOfVolumes
  // becomes their count). A volume of other dimensions than the header's is a logic error,
  // reported before any file is opened. Both files are written under temporary names beside
  // their own and take those only once both are whole: a write that fails (WriteFileError
  // naming the file and the system's reason, "No space left on device") leaves neither, and
  // files that stood under those names before stay as they were.
  void Save();
  // Saves under a new name: the data is loaded first when it is not, then `filename` and the
  // Prefix value follow the new name.
  void SaveAs(const std::string& newName);

  // Data move between file and memory in blocks of about this size: a few large transfers
  // instead of one stream call per voxel, without a second copy of a whole dataset in memory.
  static constexpr std::size_t kTransferBytes = std::size_t{4} << 20;

  // One plane of the data (slice `slice` of some volume, ResolutionX x ResolutionY values, x
  // fastest) turned into the plane to save; `in` and `out` never overlap.
  using PlaneTransform = std::function<void(int slice, const float* in, float* out)>;
  // SaveAs with every plane of the data passed through `transform`. When the data is not loaded,
  // the data file is read in blocks of about `blockBytes` and each block written transformed to
  // the new data file, so a long series never sits in memory whole; `volumes` stays empty. The
  // data file is checked as loading checks it, before the header is written; a read or a write
  // that fails later leaves no part of the copy, as Save does. When the new data file would be
  // the one being read, or the data is loaded, the planes are transformed in memory and
  // SaveAs(newName) saves them.
  void SaveAs(const std::string& newName, const PlaneTransform& transform,
              std::size_t blockBytes = kTransferBytes);

  // Opens the data file and checks it against the header as loading would (the same failures),
  // without reading it; false when the header announces no data (no volume, slice, row or column).
  bool checkData() const;

  // How a document's data file is named, laid out and reported.
  struct DataFile {
    const char* extension;  // ".stc"
    const char* kind;       // "STC", for the size messages
    bool volumeMajor;       // planes volume by volume, else slice by slice
    const char* openForReading;
    const char* openForWriting;
  };

  bool hasFloatData() const { return DataType.isSet() && DataType.value() == 2; }
  // The data file's name: the header's folder, the Prefix value and the extension.
  std::string dataFileName() const;
  // The data file that SaveAs(newName) writes.
  std::string savedDataFileName(const std::string& newName) const;
  // The key whose value could not be parsed, which ended the header; "" when none did.
  const std::string& unreadableKey() const { return unreadableKey_; }
  // The data file holds its planes volume by volume (else slice by slice).
  bool planesVolumeByVolume() const { return dataFile_.volumeMajor; }

 protected:
  // One header key and the field it fills; `after` reads what follows the field's line.
  struct HeaderField {
    using Target = std::variant<Line<int>*, Line<float>*, Line<bool>*, Line<std::string>*>;
    const char* key;
    Target line;
    int lineEnds;
    bool yesNo = false;
    std::function<void(std::istream&)> after = {};
  };

  explicit SeriesDocument(DataFile dataFile);

  // The key tables, in the order the header is written. They point into the document; the
  // const forms serve the writer, which only reads through them.
  // Rows 1 to 30, the given row 24 in its place.
  std::vector<HeaderField> leadingFields(HeaderField row24) const;
  std::vector<HeaderField> positionFields() const;
  // Rows 51 to 53.
  std::vector<HeaderField> closingFields() const;

  // Stores the name, reads the header with the document's row 24 and the keys that follow
  // "FirstDataSourceFile:", then the data when asked for.
  void open(const std::string& name, HeaderField row24, const std::vector<HeaderField>& tail,
            bool withData);
  // "\n", rows 1 to 30, the position block's marker when PosInfosVerified is set, the position
  // fields, rows 51 to 53, then `tail`.
  void printHeader(std::ostream& out, HeaderField row24,
                   const std::vector<HeaderField>& tail) const;

  // Replaces `volumes` by the data file's contents.
  void loadData();
  // The data file, open at its start and checked against the header, and its shape: no
  // volumes when the header announces no data.
  struct DataReader {
    std::ifstream in;
    std::string name;
    int volumes = 0, slices = 0;
    std::size_t plane = 0, valueBytes = 0;
  };
  DataReader openData() const;
  // Checks the header's data layout once the data file is open (the DMR reads one layout only).
  virtual void checkLayout() const {}

 private:
  static void readField(std::istream& in, const std::string& word, const HeaderField& field);
  static void printField(std::ostream& out, const HeaderField& field);
  // Reads `filename` with the keys of `outer` (the position block has its own).
  void readHeader(const std::vector<HeaderField>& outer);
  // Throws `Error` when a key that data transfers need is missing.
  template <class Error>
  void requireDataKeys() const;
  void checkVolumeDimensions() const;
  // The volume and slice of the p-th plane of the data file.
  std::pair<int, int> planeAt(std::size_t p, int nv, int nz) const;
  // The header's text into `file`, which is then flushed; WriteFileError naming the file when it
  // could not be made or written.
  void writeHeader(zr::WholeFile& file) const;
  // The volumes in the data file's layout into `file`, as writeHeader.
  void writeData(zr::WholeFile& file) const;
  // True when SaveAs(newName) would write the data file this document reads (the same file,
  // under any name).
  bool writesOverItsData(const std::string& newName) const;

  DataFile dataFile_;
  std::string unreadableKey_;
};
