/*
 * Serializes a NIfTI-1 header field by field into a ByteWriter, and writes any byte buffer
 * gzip-compressed; a test appends voxels to NiftiHeader's result and may then store it with
 * WriteGzipFile.
 */
#include "zrtest/nifti_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace zrtest {

ByteWriter NiftiHeader(const NiftiLayout& n) {
  ByteWriter w;
  w.I32(348);        // sizeof_hdr
  w.Zeros(10 + 18);  // data_type, db_name
  w.I32(0);          // extents
  w.I16(0);          // session_error
  w.U8(0).U8(0);     // regular, dim_info
  for (int16_t d : n.dim) w.I16(d);
  w.F32(0).F32(0).F32(0);  // intent_p1..3
  w.I16(0);                // intent_code
  w.I16(n.datatype).I16(n.bitpix);
  w.I16(0);  // slice_start
  for (float p : n.pixdim) w.F32(p);
  w.F32(n.voxOffset).F32(n.sclSlope).F32(n.sclInter);
  w.I16(0).U8(0).U8(0);           // slice_end, slice_code, xyzt_units
  w.F32(0).F32(0).F32(0).F32(0);  // cal_max, cal_min, slice_duration, toffset
  w.I32(0).I32(0);                // glmax, glmin
  w.Text(n.descrip, 80);
  w.Zeros(24);                           // aux_file
  w.I16(0).I16(n.sformCode);             // qform_code, sform_code
  for (int i = 0; i < 6; ++i) w.F32(0);  // quatern_b..d, qoffset_x..z
  for (float s : n.srow) w.F32(s);
  w.Zeros(16);  // intent_name
  w.Text(n.magic, 4);
  // The fields above must add up to exactly 348 bytes; a field written with the wrong width throws
  // here instead of shifting every later field.
  if (w.size() != 348) throw std::logic_error("NIfTI header layout");
  // Only an offset past the header and the 4-byte flag gets padding: voxOffset 360 gives 348 + 4 +
  // 8 zero bytes, while a smaller offset leaves the voxels to follow at byte 348.
  if (n.voxOffset >= 352) {
    w.Zeros(4);  // extension flag: none
    while (w.size() < static_cast<size_t>(n.voxOffset)) w.U8(0);
  }
  return w;
}

void WriteGzipFile(const std::string& path, const Bytes& bytes) {
  gzFile file = gzopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create " + path);
  const int written = gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size()));
  // gzclose runs before the check, so the file is closed even when gzwrite wrote less than asked;
  // either failure throws.
  if (gzclose(file) != Z_OK || written != static_cast<int>(bytes.size()))
    throw std::runtime_error("cannot write " + path);
}

}  // namespace zrtest
