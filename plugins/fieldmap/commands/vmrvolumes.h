// Anatomical volumes (VMR) of the toolbox: files read and written directly, the host's current
// VMR document, small helpers, and an AR volume map set created in the current VMR.
//
// A VMR file, little-endian: an unsigned 16-bit word w; below 11 it is the version and DimX,
// DimY, DimZ follow, from 11 on the file has no version (version 1) and w is DimX, followed by
// DimY and DimZ. Then DimX * DimY * DimZ voxel bytes (x fastest, then y, then z). Only after a
// version word: twenty 4-byte header values, the signed 32-bit number n of past spatial
// transformations, n times (name, NUL; signed 32-bit type; source file name, NUL; signed
// 32-bit count m; m floats), then one byte, the voxel sizes X, Y, Z as floats and two bytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace morvane {

struct vmrtransformation {
  std::string name;  // at most 255 characters in a file
  std::int32_t type = 0;
  std::string sourcefile;  // at most 255 characters in a file
  std::vector<float> values;
};

struct vmrHdr {
  vmrHdr() = default;
  // `voxels` may point into the record's own store: copies would share it, moves keep it.
  vmrHdr(const vmrHdr&) = delete;
  vmrHdr& operator=(const vmrHdr&) = delete;
  vmrHdr(vmrHdr&&) = default;
  vmrHdr& operator=(vmrHdr&&) = default;

  // The file version (1 without a version word); 1 for the host's document; 91 when the user
  // cancelled the file dialog.
  std::int16_t version = 0;
  std::uint16_t DimX = 0, DimY = 0, DimZ = 0;
  // DimX * DimY * DimZ bytes: the record's own `voxelstore`, or the host's document's voxels.
  unsigned char* voxels = nullptr;
  std::vector<unsigned char> voxelstore;
  // The versioned tail, carried unread.
  std::array<std::uint32_t, 20> headervalues{};
  std::vector<vmrtransformation> transformations;  // the past spatial transformations
  unsigned char tailbyte = 0;
  float voxelsize[3] = {0.0f, 0.0f, 0.0f};
  unsigned char closingbytes[2] = {0, 0};
  // The file path (the host document's path for the current VMR).
  std::string name;
  // What the small writer appends to a versioned file in place of the tail.
  std::vector<unsigned char> extrablock;

  std::int64_t voxelcount() const { return std::int64_t{DimX} * DimY * DimZ; }
};

// The whole file, or with readdata false everything but the voxels; nothing when the file
// cannot be opened. A file that ends early or announces more than it holds logs "Error while
// reading VMR file." and gives the record read so far; nothing is read or allocated beyond the
// file's end.
std::unique_ptr<vmrHdr> readvmr(const char* path, bool readdata);
// The version word (if any), dimensions and voxels only; version 1.
std::unique_ptr<vmrHdr> readsmallvmr(const char* path);
// Asks for the file first; after a cancel a record whose version field is 91.
std::unique_ptr<vmrHdr> readsmallvmrgui(const char* prompt);
// Write the record under its name with the extension ".vmr": the full form with the tail from
// version 2 on, the small form with the extra block instead. False (logged) when the file
// could not be written or the record cannot be written so that it reads back as itself.
bool writevmr(const vmrHdr* volume);
bool writesmallvmr(const vmrHdr* volume);

// The host's current VMR: status 1, its dimensions, its voxels (the host's) and its path.
// False, the record untouched, when there is none.
bool getcurrentvmr(vmrHdr* volume);
// The voxels as DimX * DimY * DimZ doubles.
std::unique_ptr<double[]> getvmrdata(const vmrHdr* volume);
// "Intensity values of data:" with the largest voxel, the running minimum from 0 and the range.
std::string getvmrvalues(const vmrHdr* volume);
unsigned char getvmrmax(const vmrHdr* volume);
bool similardimensionsvmr(const vmrHdr* first, const vmrHdr* second);
// Saving the current VMR is not offered: false.
bool savecurrentvmr();
// Creates an AR map set over a box of nx x ny x nz voxels centred in the 256-voxel cube of the
// current VMR and saves it as name with ".vmp". The values are not copied into the map.
bool saveasvmp(const char* name, const float* data, int nx, int ny, int nz, int nrofmaps);

}  // namespace morvane
