/*
 * Checks that each host record type lays out its fields at fixed byte offsets and widths, has a
 * fixed total size, and keeps typed values and packed colours where the host reads them. It also
 * checks the text helpers that copy strings into fixed-size character fields. The generic probe
 * writes a byte pattern through one member of a zeroed record, then scans the raw bytes, so a
 * wrong offset, width or overlap shows up as a mismatch or a stray byte. Each layout test only
 * lists fields and their expected offsets; probe does all the checking. read_at is the reverse
 * path, reading a typed value straight from an offset.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zr/host_records.h"

namespace {

// One named field of a record: where the host expects it and how many bytes it spans.
template <typename Record>
struct FieldAt {
  // Reported by SCOPED_TRACE, so a failure names the field.
  const char* name;
  std::size_t offset;
  std::size_t width;
  // Returns the address of the member inside the given record, so the pattern is written through
  // the member itself and not through the expected offset.
  unsigned char* (*locate)(Record&);
  // sizeof the member as compiled; probe compares it with width before copying the pattern, so a
  // mistyped member fails cleanly instead of overflowing the member.
  std::size_t declared_width;
};

// clang-format off
#define FIELD(Record, Field, offset, width)                                             \
  FieldAt<Record>{#Field, offset, width,                                                \
                  [](Record& r) { return reinterpret_cast<unsigned char*>(&r.Field); }, \
                  sizeof(Record::Field)}
// clang-format on

// Writes a byte pattern through the field, then reads the record's bytes: the pattern must sit
// at the host's offset and nowhere else.
template <typename Record>
void probe(const std::vector<FieldAt<Record>>& fields) {
  for (const auto& field : fields) {
    SCOPED_TRACE(field.name);
    // Must come before the memcpy at the copy step: if the member were narrower than width,
    // copying width bytes would write past it.
    ASSERT_EQ(field.declared_width, field.width);
    Record record;
    // Zeroing the whole record, padding included, means any nonzero byte found later can only have
    // come from this field's write.
    std::memset(&record, 0, sizeof record);
    std::vector<unsigned char> pattern(field.width);
    // Bytes run 0x81, 0x82, and so on, wrapping after 120 values, so every byte is nonzero and
    // neighbouring bytes differ; a shifted offset or reversed bytes cannot still match. A 4-byte
    // field gets 0x81 0x82 0x83 0x84.
    for (std::size_t i = 0; i < pattern.size(); ++i)
      pattern[i] = static_cast<unsigned char>(0x81 + i % 120);
    std::memcpy(field.locate(record), pattern.data(), pattern.size());

    // A copy of the object representation, so the check reads bytes without going through any
    // member.
    std::array<unsigned char, sizeof(Record)> bytes;
    std::memcpy(bytes.data(), &record, sizeof record);
    // Keeps the iterator arithmetic in the at_offset step inside the array when an expected offset
    // is past the end of the record.
    ASSERT_LE(field.offset + field.width, bytes.size());
    std::vector<unsigned char> at_offset(bytes.begin() + field.offset,
                                         bytes.begin() + field.offset + field.width);
    EXPECT_EQ(at_offset, pattern);
    std::size_t stray = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
      if ((i < field.offset || i >= field.offset + field.width) && bytes[i] != 0) ++stray;
    EXPECT_EQ(stray, 0u) << "bytes outside the field were written";
  }
}

// memcpy reads a value at any offset, including one that is not aligned for T, without breaking
// aliasing rules. T must be trivially copyable.
template <typename T, typename Record>
T read_at(const Record& record, std::size_t offset) {
  T value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(&record) + offset, sizeof value);
  return value;
}

// clang-format off
TEST(HostRecordsLayout, FMRHeaderFieldsSitAtTheHostOffsets) {
  // The listed ranges leave gaps, for example 336 to 340 and 360 to 364; those bytes are not
  // probed directly, but the stray check requires them to stay zero. Text fields such as
  // LinkedFileName at 636 and AMRFileName at 897 need not be aligned because they are character
  // arrays.
  probe<FMR_Header>({
      FIELD(FMR_Header, FileName, 0, 304),
      FIELD(FMR_Header, NrOfVolumes, 304, 4),
      FIELD(FMR_Header, ResolutionX, 308, 4),
      FIELD(FMR_Header, ResolutionY, 312, 4),
      FIELD(FMR_Header, NrOfSlices, 316, 4),
      FIELD(FMR_Header, InplaneResolutionX, 320, 4),
      FIELD(FMR_Header, InplaneResolutionY, 324, 4),
      FIELD(FMR_Header, SliceAxisResolution, 328, 4),
      FIELD(FMR_Header, SliceThickness, 332, 4),
      FIELD(FMR_Header, VoxelResolutionVerified, 340, 4),
      FIELD(FMR_Header, TE, 344, 4),
      FIELD(FMR_Header, TR, 348, 4),
      FIELD(FMR_Header, InterSliceTime, 352, 4),
      FIELD(FMR_Header, DataType, 356, 4),
      FIELD(FMR_Header, StorageCode, 364, 4),
      FIELD(FMR_Header, Prefix, 368, 268),
      FIELD(FMR_Header, LinkedFileName, 636, 261),
      FIELD(FMR_Header, AMRFileName, 897, 261),
  });
}

// Twenty consecutive 4-byte fields from 0 to 80, matching the exact size of 80 checked in
// RecordSizesAreTheHostSizes.
TEST(HostRecordsLayout, FMRScannerPositionHeaderFieldsSitAtTheHostOffsets) {
  probe<FMR_ScannerPosition_Header>({
      FIELD(FMR_ScannerPosition_Header, PosInfosVerified, 0, 4),
      FIELD(FMR_ScannerPosition_Header, CoordinateSystem, 4, 4),
      FIELD(FMR_ScannerPosition_Header, Slice1CenterX, 8, 4),
      FIELD(FMR_ScannerPosition_Header, Slice1CenterY, 12, 4),
      FIELD(FMR_ScannerPosition_Header, Slice1CenterZ, 16, 4),
      FIELD(FMR_ScannerPosition_Header, SliceNCenterX, 20, 4),
      FIELD(FMR_ScannerPosition_Header, SliceNCenterY, 24, 4),
      FIELD(FMR_ScannerPosition_Header, SliceNCenterZ, 28, 4),
      FIELD(FMR_ScannerPosition_Header, RowDirX, 32, 4),
      FIELD(FMR_ScannerPosition_Header, RowDirY, 36, 4),
      FIELD(FMR_ScannerPosition_Header, RowDirZ, 40, 4),
      FIELD(FMR_ScannerPosition_Header, ColDirX, 44, 4),
      FIELD(FMR_ScannerPosition_Header, ColDirY, 48, 4),
      FIELD(FMR_ScannerPosition_Header, ColDirZ, 52, 4),
      FIELD(FMR_ScannerPosition_Header, NRows, 56, 4),
      FIELD(FMR_ScannerPosition_Header, NCols, 60, 4),
      FIELD(FMR_ScannerPosition_Header, FoVRows, 64, 4),
      FIELD(FMR_ScannerPosition_Header, FoVCols, 68, 4),
      FIELD(FMR_ScannerPosition_Header, SliceThickness, 72, 4),
      FIELD(FMR_ScannerPosition_Header, GapThickness, 76, 4),
  });
}

// Bytes 316 to 332, between DimZ and VoxelSizeX, belong to no listed field.
TEST(HostRecordsLayout, VMRHeaderFieldsSitAtTheHostOffsets) {
  probe<VMR_Header>({
      FIELD(VMR_Header, FilePath, 0, 304),
      FIELD(VMR_Header, DimX, 304, 4),
      FIELD(VMR_Header, DimY, 308, 4),
      FIELD(VMR_Header, DimZ, 312, 4),
      FIELD(VMR_Header, VoxelSizeX, 332, 4),
      FIELD(VMR_Header, VoxelSizeY, 336, 4),
      FIELD(VMR_Header, VoxelSizeZ, 340, 4),
  });
}

// The listed fields skip 12 to 16 and 56 to 320. The two 261-byte names end at 846, inside the
// 848-byte size checked later.
TEST(HostRecordsLayout, VTCHeaderFieldsSitAtTheHostOffsets) {
  probe<VTC_Header>({
      FIELD(VTC_Header, Status, 0, 4),
      FIELD(VTC_Header, NrOfVolumes, 4, 4),
      FIELD(VTC_Header, Flag, 8, 4),
      FIELD(VTC_Header, TR, 16, 4),
      FIELD(VTC_Header, XStart, 20, 4),
      FIELD(VTC_Header, XEnd, 24, 4),
      FIELD(VTC_Header, YStart, 28, 4),
      FIELD(VTC_Header, YEnd, 32, 4),
      FIELD(VTC_Header, ZStart, 36, 4),
      FIELD(VTC_Header, ZEnd, 40, 4),
      FIELD(VTC_Header, Resolution, 44, 4),
      FIELD(VTC_Header, DataType, 48, 4),
      FIELD(VTC_Header, ReferenceSpace, 52, 4),
      FIELD(VTC_Header, NrOfLinkedProtocols, 320, 4),
      FIELD(VTC_Header, ProtocolFileName, 324, 261),
      FIELD(VTC_Header, SourceFMRName, 585, 261),
  });
}

// DesignMatrix and InverseXtX are 8 bytes wide; TypedValuesReadBackAtTirOffsets stores a float**
// in DesignMatrix, so these widths assume 8-byte pointers.
TEST(HostRecordsLayout, GLMHeaderFieldsSitAtTheHostOffsets) {
  probe<GLM_Header>({
      FIELD(GLM_Header, DataType, 0, 4),
      FIELD(GLM_Header, SerialCorrelationOrder, 16, 4),
      FIELD(GLM_Header, DimX, 20, 4),
      FIELD(GLM_Header, DimY, 24, 4),
      FIELD(GLM_Header, DimZ, 28, 4),
      FIELD(GLM_Header, XStart, 32, 4),
      FIELD(GLM_Header, XEnd, 36, 4),
      FIELD(GLM_Header, YStart, 40, 4),
      FIELD(GLM_Header, YEnd, 44, 4),
      FIELD(GLM_Header, ZStart, 48, 4),
      FIELD(GLM_Header, ZEnd, 52, 4),
      FIELD(GLM_Header, Resolution, 56, 4),
      FIELD(GLM_Header, NrOfTimePoints, 64, 4),
      FIELD(GLM_Header, NrOfPredictors, 68, 4),
      FIELD(GLM_Header, PercentSignalChange, 84, 4),
      FIELD(GLM_Header, ZTransformed, 88, 4),
      FIELD(GLM_Header, GLMFileName, 360, 264),
      FIELD(GLM_Header, DesignMatrix, 624, 8),
      FIELD(GLM_Header, InverseXtX, 632, 8),
  });
}

// Only one field of each record is probed. Their total sizes are checked only as lower bounds in
// RecordSizesAreTheHostSizes.
TEST(HostRecordsLayout, SceneAndSurfaceHeaderFieldsSitAtTheHostOffsets) {
  probe<SCENE_Header>({FIELD(SCENE_Header, NrOfMeshes, 0, 4)});
  probe<SRF_Header>({FIELD(SRF_Header, FileName, 160, 8)});
}

// The 8-byte fields from offset 336 onward are pointer-width slots, like the GLM matrices.
TEST(HostRecordsLayout, VolumeMapSetHeaderFieldsSitAtTheHostOffsets) {
  probe<NR_VMPs_Header>({
      FIELD(NR_VMPs_Header, NrOfMaps, 0, 4),
      FIELD(NR_VMPs_Header, VMPFileName, 4, 308),
      FIELD(NR_VMPs_Header, NrOfExtraMapNames, 312, 4),
      FIELD(NR_VMPs_Header, DisplayRange1, 316, 4),
      FIELD(NR_VMPs_Header, DisplayRange2, 320, 4),
      FIELD(NR_VMPs_Header, VTCFileName, 336, 8),
      FIELD(NR_VMPs_Header, ProtocolFileName, 344, 8),
      FIELD(NR_VMPs_Header, VOIFileName, 352, 8),
      FIELD(NR_VMPs_Header, XStart, 360, 4),
      FIELD(NR_VMPs_Header, XEnd, 364, 4),
      FIELD(NR_VMPs_Header, YStart, 368, 4),
      FIELD(NR_VMPs_Header, YEnd, 372, 4),
      FIELD(NR_VMPs_Header, ZStart, 376, 4),
      FIELD(NR_VMPs_Header, ZEnd, 380, 4),
      FIELD(NR_VMPs_Header, Resolution, 384, 4),
      FIELD(NR_VMPs_Header, ExtraMapNames, 392, 8),
  });
}

// Colours spans 16 bytes at 64, four 4-byte entries; HostRecordsColours checks the second entry at
// byte 68.
TEST(HostRecordsLayout, VolumeMapHeaderFieldsSitAtTheHostOffsets) {
  probe<NR_VMP_Header>({
      FIELD(NR_VMP_Header, MapName, 0, 8),
      FIELD(NR_VMP_Header, MapType, 8, 4),
      FIELD(NR_VMP_Header, LowerThreshold, 12, 4),
      FIELD(NR_VMP_Header, UpperThreshold, 16, 4),
      FIELD(NR_VMP_Header, DF1, 32, 4),
      FIELD(NR_VMP_Header, DF2, 36, 4),
      FIELD(NR_VMP_Header, DisplaySetting, 44, 4),
      FIELD(NR_VMP_Header, Colours, 64, 16),
      FIELD(NR_VMP_Header, UseOwnColours, 80, 4),
      FIELD(NR_VMP_Header, Factor, 84, 4),
      FIELD(NR_VMP_Header, TimeCourseValues, 88, 8),
      FIELD(NR_VMP_Header, ExtraValues, 96, 8),
      FIELD(NR_VMP_Header, Flag, 104, 4),
  });
}

// AR_VMPs_Header ends with Resolution at 332 to 336, exactly its checked size of 336.
TEST(HostRecordsLayout, ARMapHeaderFieldsSitAtTheHostOffsets) {
  probe<AR_VMPs_Header>({
      FIELD(AR_VMPs_Header, NrOfMaps, 0, 4),
      FIELD(AR_VMPs_Header, Name, 4, 304),
      FIELD(AR_VMPs_Header, XStart, 308, 4),
      FIELD(AR_VMPs_Header, XEnd, 312, 4),
      FIELD(AR_VMPs_Header, YStart, 316, 4),
      FIELD(AR_VMPs_Header, YEnd, 320, 4),
      FIELD(AR_VMPs_Header, ZStart, 324, 4),
      FIELD(AR_VMPs_Header, ZEnd, 328, 4),
      FIELD(AR_VMPs_Header, Resolution, 332, 4),
  });
  // The SettingNN names match their offsets; Colours here spans only 8 bytes, half of the
  // NR_VMP_Header array.
  probe<AR_VMP_Header>({
      FIELD(AR_VMP_Header, MapName, 0, 8),
      FIELD(AR_VMP_Header, MapType, 8, 4),
      FIELD(AR_VMP_Header, Setting12, 12, 4),
      FIELD(AR_VMP_Header, Threshold, 16, 4),
      FIELD(AR_VMP_Header, Setting20, 20, 4),
      FIELD(AR_VMP_Header, Setting24, 24, 4),
      FIELD(AR_VMP_Header, Setting28, 28, 4),
      FIELD(AR_VMP_Header, Setting32, 32, 4),
      FIELD(AR_VMP_Header, Setting36, 36, 4),
      FIELD(AR_VMP_Header, NrOfValues, 44, 4),
      FIELD(AR_VMP_Header, Setting64, 64, 4),
      FIELD(AR_VMP_Header, Setting68, 68, 4),
      FIELD(AR_VMP_Header, Colours, 72, 8),
      FIELD(AR_VMP_Header, UseOwnColours, 80, 4),
      FIELD(AR_VMP_Header, Factor, 84, 4),
      FIELD(AR_VMP_Header, Flag, 88, 4),
  });
}

// MAP_Header has a fixed size of 64; bytes 32 to 56 and 60 to 64 are left unprobed.
TEST(HostRecordsLayout, FMRMapAndSurfaceMapHeaderFieldsSitAtTheHostOffsets) {
  probe<MAP_Header>({
      FIELD(MAP_Header, DimX, 0, 4),
      FIELD(MAP_Header, DimY, 4, 4),
      FIELD(MAP_Header, DimZ, 8, 4),
      FIELD(MAP_Header, MapType, 12, 4),
      FIELD(MAP_Header, Threshold, 16, 4),
      FIELD(MAP_Header, Maximum, 20, 4),
      FIELD(MAP_Header, ClusterSize, 24, 4),
      FIELD(MAP_Header, Setting28, 28, 4),
      FIELD(MAP_Header, DisplaySetting, 56, 4),
  });
  probe<SMPs_Header>({
      FIELD(SMPs_Header, NrOfMaps, 0, 4),
      FIELD(SMPs_Header, NrOfVertices, 4, 4),
      FIELD(SMPs_Header, SMPFileName, 8, 304),
  });
  // Only MapName is probed, although the record's checked size is 144 bytes.
  probe<SMP_Header>({FIELD(SMP_Header, MapName, 0, 8)});
}

TEST(HostRecordsLayout, ContrastAndProtocolHeaderFieldsSitAtTheHostOffsets) {
  probe<GLMContrasts_Header>({
      FIELD(GLMContrasts_Header, NrOfWeights, 0, 4),
      FIELD(GLMContrasts_Header, NrOfContrasts, 4, 4),
      FIELD(GLMContrasts_Header, Weights, 16, 8),
      FIELD(GLMContrasts_Header, Names, 24, 8),
  });
  // ExperimentName ends at 304, and TimeResolution sits far later at 568.
  probe<Protocol_Header>({
      FIELD(Protocol_Header, NrOfConditions, 0, 4),
      FIELD(Protocol_Header, ExperimentName, 4, 300),
      FIELD(Protocol_Header, TimeResolution, 568, 4),
  });
  // The two interval pointers start at 264, not at 260 right after NrOfIntervals, so bytes 260 to
  // 264 are a gap.
  probe<ProtocolCondition_Header>({
      FIELD(ProtocolCondition_Header, Name, 0, 256),
      FIELD(ProtocolCondition_Header, NrOfIntervals, 256, 4),
      FIELD(ProtocolCondition_Header, IntervalStarts, 264, 8),
      FIELD(ProtocolCondition_Header, IntervalEnds, 272, 8),
  });
}

TEST(HostRecordsLayout, RegionHeaderFieldsSitAtTheHostOffsets) {
  probe<VOIs_Header>({
      FIELD(VOIs_Header, NrOfVOIs, 0, 4),
      FIELD(VOIs_Header, VOIFileName, 8, 264),
      FIELD(VOIs_Header, ReferenceSpace, 272, 4),
  });
  // Name fills 4 to 264, the whole rest of the 264-byte record.
  probe<VOI_Header>({
      FIELD(VOI_Header, NrOfVoxels, 0, 4),
      FIELD(VOI_Header, Name, 4, 260),
  });
  probe<POIs_Header>({
      FIELD(POIs_Header, NrOfPOIs, 0, 4),
      FIELD(POIs_Header, POIFileName, 8, 264),
  });
  probe<POI_Header>({
      FIELD(POI_Header, NrOfVertices, 0, 4),
      FIELD(POI_Header, Name, 4, 260),
  });
}
// clang-format on

TEST(HostRecordsLayout, RecordSizesAreTheHostSizes) {
  // Pairs the compiled size with the expected size, so the loop can report every mismatch by name.
  struct Size {
    const char* name;
    std::size_t actual;
    std::size_t expected;
  };
  // clang-format off
  const Size sizes[] = {
      {"FMR_Header", sizeof(FMR_Header), 1160},
      {"FMR_ScannerPosition_Header", sizeof(FMR_ScannerPosition_Header), 80},
      {"VMR_Header", sizeof(VMR_Header), 368},
      {"VTC_Header", sizeof(VTC_Header), 848},
      {"GLM_Header", sizeof(GLM_Header), 640},
      {"NR_VMPs_Header", sizeof(NR_VMPs_Header), 400},
      {"NR_VMP_Header", sizeof(NR_VMP_Header), 112},
      {"AR_VMPs_Header", sizeof(AR_VMPs_Header), 336},
      {"AR_VMP_Header", sizeof(AR_VMP_Header), 96},
      {"MAP_Header", sizeof(MAP_Header), 64},
      {"SMPs_Header", sizeof(SMPs_Header), 312},
      {"SMP_Header", sizeof(SMP_Header), 144},
      {"GLMContrasts_Header", sizeof(GLMContrasts_Header), 32},
      {"Protocol_Header", sizeof(Protocol_Header), 600},
      {"ProtocolCondition_Header", sizeof(ProtocolCondition_Header), 288},
      {"VOIs_Header", sizeof(VOIs_Header), 312},
      {"VOI_Header", sizeof(VOI_Header), 264},
      {"POIs_Header", sizeof(POIs_Header), 272},
      {"POI_Header", sizeof(POI_Header), 536},
  };
  // clang-format on
  for (const auto& size : sizes) EXPECT_EQ(size.actual, size.expected) << size.name;

  // Records whose size the host leaves open: at least big enough for the fields used.
  EXPECT_GE(sizeof(SCENE_Header), 4u);
  // 168 is FileName's offset 160 plus its width 8 from the probe above.
  EXPECT_GE(sizeof(SRF_Header), 168u);
  // 572 is TimeResolution's offset 568 plus 4. It is implied by the exact size of 600 checked
  // above, and holds on its own if that entry changes.
  EXPECT_GE(sizeof(Protocol_Header), 572u);
}

// Checks that each member's type matches what the host reads at that offset, and not just its
// width. For example, TR must be a 4-byte signed integer holding 2000 at offset 348.
TEST(HostRecordsLayout, TypedValuesReadBackAtTheirOffsets) {
  FMR_Header fmr{};
  fmr.TR = 2000;
  fmr.InplaneResolutionY = 3.5f;
  fmr.DataType = 2;
  EXPECT_EQ(read_at<std::int32_t>(fmr, 348), 2000);
  // 3.5 is exact in binary, so exact equality is valid here.
  EXPECT_EQ(read_at<float>(fmr, 324), 3.5f);
  EXPECT_EQ(read_at<std::int32_t>(fmr, 356), 2);

  VTC_Header vtc{};
  vtc.Status = -1;
  EXPECT_EQ(read_at<std::int32_t>(vtc, 0), -1);

  // Each byte of the stored pointer is compared with rows, not the data it points to.
  float weights[3] = {1.0f, -1.0f, 0.0f};
  float* rows[1] = {weights};
  GLMContrasts_Header contrasts{};
  contrasts.Weights = rows;
  EXPECT_EQ(read_at<float**>(contrasts, 16), rows);

  // A by-value copy keeps the host pointers of the original.
  GLM_Header glm{};
  glm.DesignMatrix = rows;
  const GLM_Header copy = glm;
  EXPECT_EQ(read_at<float**>(copy, 624), rows);
}

// The expected value is r * 65536 + g * 256 + b; for example 200, 200, 100 gives 13107200 + 51200
// + 100 = 13158500.
TEST(HostRecordsColours, PackedAsRedGreenBlueInTheLowThreeBytes) {
  struct Case {
    std::uint8_t r, g, b;
    std::int32_t packed;
  };
  // The last two are the AR map colours the host is given as plain integers.
  const Case cases[] = {
      {0, 0, 64, 64},           {0, 0, 255, 255},          {0, 64, 0, 64 * 256},
      {255, 0, 0, 255 * 65536}, {200, 200, 100, 13158500}, {100, 100, 50, 6579250}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packed);
    EXPECT_EQ(zr::pack_rgb(c.r, c.g, c.b), c.packed);
  }

  NR_VMP_Header map{};
  // Colours[1] is the second 4-byte entry of the field at 64, so it occupies bytes 68 to 71. The
  // packed value is 0x123456.
  map.Colours[1] = zr::pack_rgb(0x12, 0x34, 0x56);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&map);
  // Little-endian int32 at offset 68: blue, green, red, then a zero byte.
  EXPECT_EQ(bytes[68], 0x56);
  EXPECT_EQ(bytes[69], 0x34);
  EXPECT_EQ(bytes[70], 0x12);
  EXPECT_EQ(bytes[71], 0x00);
}

// For the 261-byte AMRFileName, at most 260 characters fit, because one byte is kept for the
// terminator.
TEST(HostRecordsText, FitsUpToOneByteShortOfTheField) {
  FMR_Header fmr{};
  const std::string longest(sizeof fmr.AMRFileName - 1, 'a');
  ASSERT_TRUE(zr::set_text(fmr.AMRFileName, longest));
  EXPECT_EQ(zr::get_text(fmr.AMRFileName), longest);
  // Checks that the 260-character string still leaves the field's last byte as a terminator.
  EXPECT_EQ(fmr.AMRFileName[sizeof fmr.AMRFileName - 1], '\0');

  // Quotes and angle brackets are stored as-is, with no escaping.
  ASSERT_TRUE(zr::set_text(fmr.AMRFileName, "\"<none>\""));
  EXPECT_EQ(zr::get_text(fmr.AMRFileName), "\"<none>\"");
  // An empty string is accepted and reads back as empty.
  ASSERT_TRUE(zr::set_text(fmr.Prefix, ""));
  EXPECT_EQ(zr::get_text(fmr.Prefix), "");
}

TEST(HostRecordsText, TooLongIsRefusedAndTouchesNothing) {
  // A name from a 300-character buffer does not fit the 261-byte AMR field.
  FMR_Header fmr;
  // Filling the record with 0x5A means any byte a refused call writes, terminator included,
  // changes the record and shows up in the memcmp check.
  std::memset(&fmr, 0x5A, sizeof fmr);
  ASSERT_TRUE(zr::set_text(fmr.AMRFileName, "run1.amr"));
  FMR_Header before;
  std::memcpy(&before, &fmr, sizeof fmr);

  // 261 is exactly the field size, one byte too many because no room is left for the terminator;
  // 300 is far over. Both must be refused without any write.
  for (std::size_t length : {sizeof fmr.AMRFileName, std::size_t{300}}) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(zr::set_text(fmr.AMRFileName, std::string(length, 'b')));
    EXPECT_EQ(std::memcmp(&fmr, &before, sizeof fmr), 0);
  }
  EXPECT_EQ(zr::get_text(fmr.AMRFileName), "run1.amr");
}

// The pointer overload takes the capacity in bytes, so an 8-byte buffer holds at most 7 characters
// plus the terminator.
TEST(HostRecordsText, HostBufferByPointerIsBoundedByItsCapacity) {
  std::array<char, 8> buffer{};
  buffer.fill('x');
  EXPECT_FALSE(zr::set_text(buffer.data(), buffer.size(), "12345678"));
  // A refused copy leaves even the first byte unchanged.
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_TRUE(zr::set_text(buffer.data(), buffer.size(), "1234567"));
  EXPECT_STREQ(buffer.data(), "1234567");
  EXPECT_FALSE(zr::set_text(nullptr, 300, "<none>"));
  // A capacity of 0 is refused even for an empty string, because there is no room for the
  // terminator.
  EXPECT_FALSE(zr::set_text(buffer.data(), 0, ""));
}

// With no terminator anywhere, get_text must stop at the end of the 260-byte Name and return all
// 260 'v' characters, without reading on into the rest of the record.
TEST(HostRecordsText, FieldWithoutTerminatorReadsOnlyTheField) {
  VOI_Header voi;
  std::memset(&voi, 'v', sizeof voi);
  EXPECT_EQ(zr::get_text(voi.Name).size(), sizeof voi.Name);
}

}  // namespace
