// AMR files: one 8-bit, 256 x 256 grey bitmap per slice of an image's first volume, saved
// beside every intermediate result so the host can show it under the FMR.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "fieldmapio.h"
#include "helpertools.h"
#include "zr/host_api.h"
#include "zr/whole_file.h"

namespace morvane {
namespace {

constexpr int kSide = 256;
constexpr std::uint32_t kSliceBytes = 66614;  // 54 header + 1024 palette + 65536 pixels
constexpr std::uint32_t kPixelOffset = 1078;

template <std::size_t N>
void put(std::array<unsigned char, N>& bytes, std::size_t at, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// The bitmap file and information headers of one slice, field by field.
std::array<unsigned char, 54> bitmapHeader() {
  std::array<unsigned char, 54> h{};
  h[0] = 'B';
  h[1] = 'M';
  put(h, 2, kSliceBytes, 4);
  put(h, 6, 0, 2);
  put(h, 8, 0, 2);
  put(h, 10, kPixelOffset, 4);
  put(h, 14, 40, 4);
  put(h, 18, kSide, 4);
  put(h, 22, kSide, 4);
  put(h, 26, 1, 2);
  put(h, 28, 8, 2);
  put(h, 30, 0, 4);
  put(h, 34, kSide * kSide, 4);
  put(h, 38, 2834, 4);
  put(h, 42, 2834, 4);
  put(h, 46, 256, 4);
  put(h, 50, 256, 4);
  return h;
}

std::array<unsigned char, 1024> greyPalette() {
  std::array<unsigned char, 1024> palette{};
  for (int i = 0; i < 256; ++i) {
    palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<unsigned char>(i);
  }
  return palette;
}

// floor(v + 0.5), its low 8 bits. The values were scaled to 0..255; a NaN (from an infinite
// value) gives 0 instead of an undefined conversion.
int rounded8(double v) {
  if (!(std::fabs(v) < 1e15)) return 0;
  return static_cast<int>(static_cast<std::int64_t>(std::floor(v + 0.5)) & 255);
}

// An nx x nx slice (nx dividing 256) enlarged by f = 256 / nx: first along rows, each source
// value ramping from the previous one in scan order, then along columns, each buffer row
// averaged with its neighbours.
void enlarge(const std::vector<int>& q, int n, std::vector<unsigned char>& pixels) {
  const int f = kSide / n;
  std::vector<int> rows(static_cast<std::size_t>(n) * kSide);
  float previous = 0.0f;  // carries over from one row's end to the next row's start
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const float current = static_cast<float>(q[static_cast<std::size_t>(y) * n + x]);
      for (int k = 0; k < f; ++k)
        rows[static_cast<std::size_t>(y) * kSide + x * f + k] = rounded8(
            previous + static_cast<float>(k) * (current - previous) / static_cast<float>(f));
      previous = current;
    }
  auto at = [&](int r, int column) { return rows[static_cast<std::size_t>(r) * kSide + column]; };
  for (int r = 0; r < n; ++r)
    for (int column = 0; column < kSide; ++column) {
      int value;
      if (r == 0)
        value = at(r, column);
      else if (r < n - 1)
        value = (at(r - 1, column) + at(r, column) + at(r + 1, column)) / 3;
      else
        value = (at(r - 1, column) + at(r, column)) / 2;
      for (int j = 0; j < f; ++j)
        pixels[static_cast<std::size_t>(r * f + j) * kSide + column] =
            static_cast<unsigned char>(value);
    }
}

}  // namespace

std::unique_ptr<amrStruct> datahandler2amr(datahandler<double>* source, bool firstvolasanat,
                                           bool usesuffix, const char* suffix) {
  if (source == nullptr) return nullptr;
  if (source->nz < 0 || source->nz > std::numeric_limits<std::int16_t>::max() || source->nx < 0 ||
      source->ny < 0) {
    zrLogText("Error while converting AMR file");
    return nullptr;
  }
  auto amr = std::make_unique<amrStruct>();
  try {
    // The first volume, scaled so that [min(0, smallest), max(0, largest)] spans 0..255.
    datahandler<double> first;
    source->copyheader(&first);
    first.nt = 1;
    first.nvox = first.nx * first.ny * first.nz;
    first.allocatedata(first.nvox);
    source->getvol(0, first.data);
    first.scaleintensities_tormel(first.data, first.nvox, 0.0, 255.0);

    amr->name = usesuffix ? resultname(first.name.str(), suffix) : first.name.str();
    amr->slicecount = static_cast<std::int16_t>(first.nz);
    amr->firstvolasanat = firstvolasanat;

    const bool tooLarge = first.nx > kSide || first.ny > kSide;
    const int nx = tooLarge ? 0 : static_cast<int>(first.nx);
    const int ny = tooLarge ? 0 : static_cast<int>(first.ny);
    std::vector<double> slice(static_cast<std::size_t>(first.nx * first.ny));
    for (std::int64_t z = 0; z < first.nz; ++z) {
      amrslice s;
      s.header = bitmapHeader();
      s.palette = greyPalette();
      s.pixels.assign(kSide * kSide, 0);
      first.getslice(z, slice.data());
      if (tooLarge) {
        zrLogText("Save to AMR not available for image matrix larger than 256.");
      } else if (nx == kSide && ny == kSide) {
        for (int i = 0; i < kSide * kSide; ++i)
          s.pixels[static_cast<std::size_t>(i)] = static_cast<unsigned char>(rounded8(slice[i]));
      } else if (nx == ny && nx > 0 && kSide % nx == 0) {
        std::vector<int> q(slice.size());
        for (std::size_t i = 0; i < slice.size(); ++i) q[i] = rounded8(slice[i]);
        enlarge(q, nx, s.pixels);
      }
      // Any other shape stays black.
      amr->slices.push_back(std::move(s));
    }
  } catch (const std::bad_alloc&) {
    zrLogText("Error while converting AMR file");
  }
  return amr;
}

bool writeamr(const amrStruct* amr) {
  if (amr == nullptr) {
    zrLogText("Error while writing AMR file");
    return false;
  }
  const std::string amrname =
      replaceextension(amr->name, helperTools::getFileExtension(22, false).c_str());
  const std::string file =
      amr->firstvolasanat ? helperTools::createFileName(amrname, "_firstvol_as_anat") : amrname;
  const std::string held = runfiles::heldasinput(file);
  if (!held.empty()) {
    zrLogText((held + ": the AMR file is not written over it.").c_str());
    runfiles::noteunwrittenamr(file);
    return false;
  }
  // Written whole or not at all: a full disk leaves no cut AMR file (the host would show it
  // under the FMR), and an AMR file that was there stays as it was.
  zr::WholeFile out(file);
  const unsigned char count[2] = {static_cast<unsigned char>(amr->slicecount & 0xff),
                                  static_cast<unsigned char>((amr->slicecount >> 8) & 0xff)};
  out.write(count, 2);
  for (const amrslice& s : amr->slices) {
    out.write(s.header.data(), s.header.size());
    out.write(s.palette.data(), s.palette.size());
    out.write(s.pixels.data(), s.pixels.size());
  }
  if (out.commit()) return true;
  zrLogText("Error while writing AMR file");
  zrLogText(out.problem().c_str());
  runfiles::noteunwrittenamr(file);
  return false;
}

bool save2amr(datahandler<double>* image, const char* suffix) {
  return writeamr(datahandler2amr(image, false, true, suffix).get());
}

bool save2amr(datahandler<double>* image) {
  return writeamr(datahandler2amr(image, false, false, nullptr).get());
}

bool save2amr(datahandler<float>* image, bool usesuffix, const char* suffix) {
  zrLogText("Saving AMR file...");
  if (image == nullptr) return writeamr(nullptr);
  // A double copy of the first volume under the same name.
  datahandler<double> copy;
  copy.nx = image->nx;
  copy.ny = image->ny;
  copy.nz = image->nz;
  copy.nt = 1;
  copy.nvox = image->nx * image->ny * image->nz;
  for (int i = 0; i < 4; ++i) copy.voxelsize[i] = image->voxelsize[i];
  copy.name.assign(image->name.str());
  copy.allocatedata(copy.nvox);
  if (image->data != nullptr && image->nvox >= copy.nvox)
    std::copy(image->data, image->data + copy.nvox, copy.data);
  return writeamr(datahandler2amr(&copy, false, usesuffix, usesuffix ? suffix : nullptr).get());
}

}  // namespace morvane
