// Files of every layout written byte by byte, independently of the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace emegtest {

// Builds a CTC file field by field: fixed header, optional compression parameters, data
// description, per-channel offsets and scales, per-condition counts, then the raw data block.
struct CtcFixture {
  uint32_t version = 1;
  uint32_t compression = 0;
  std::vector<uint32_t> compressionParams;
  uint32_t dataType = 1;
  uint32_t ordering = 1;
  uint32_t channels = 0;
  uint32_t samples = 0;
  float frequency = 250.0f;
  std::vector<float> offsets, scales;       // DataType >= 3
  std::vector<uint32_t> trials, pre, post;  // one per condition
  Bytes data;

  Bytes Header() const {
    ByteWriter w;
    w.U32(version).U32(compression);
    // The parameter count and list are present only for a nonzero compression.
    if (compression) {
      w.U32(uint32_t(compressionParams.size()));
      for (uint32_t p : compressionParams) w.U32(p);
    }
    w.U32(dataType).U32(ordering).U32(channels).U32(samples).F32(frequency);
    for (float v : offsets) w.F32(v);
    for (float v : scales) w.F32(v);
    // The condition count comes from trials alone. Pre and post are written at whatever length
    // they have, so a consistent file needs all three equally long.
    w.U32(uint32_t(trials.size()));
    for (uint32_t v : trials) w.U32(v);
    for (uint32_t v : pre) w.U32(v);
    for (uint32_t v : post) w.U32(v);
    return w.bytes();
  }
  // The data block is appended unchecked, so a fixture can be made too short or too long for its
  // header.
  Bytes File() const { return ByteWriter().Append(Header()).Append(data).bytes(); }
};

// Type 3 is 16-bit, type 4 is 8-bit, and any other type is a 32-bit float, as CtcData writes them.
inline unsigned CtcSampleSize(uint32_t dataType) {
  return dataType == 3 ? 2 : dataType == 4 ? 1 : 4;
}

// Raw sample i of a test data block: distinct, exact in every sample type.
inline double CtcRawSample(uint32_t dataType, uint64_t i) {
  // Each branch stays within its type's range. Type 3 gives -30000..29999 (i = 1 gives 997 - 30000
  // = -29003), type 4 gives -125..124, and floats step by 1.25 from -40, exact in float32.
  switch (dataType) {
    case 3:
      return double(int(i * 997 % 60000) - 30000);
    case 4:
      return double(int(i * 37 % 250) - 125);
    default:
      return double(i) * 1.25 - 40.0;
  }
}

inline Bytes CtcData(uint32_t dataType, uint64_t n) {
  ByteWriter w;
  for (uint64_t i = 0; i < n; ++i) {
    const double v = CtcRawSample(dataType, i);
    // Integer types keep the low 16 or 8 bits of the two's-complement value, so -29003 is stored
    // as 36533.
    if (dataType == 3)
      w.U16(uint32_t(int32_t(v)) & 0xffff);
    else if (dataType == 4)
      w.U8(uint32_t(int32_t(v)) & 0xff);
    else
      w.F32(float(v));
  }
  return w.bytes();
}

// A float32 time-major or channel-major file whose element e holds the value e.
inline CtcFixture CtcIndexed(uint32_t ordering, uint32_t channels, uint32_t samples) {
  CtcFixture f;
  f.ordering = ordering;
  f.channels = channels;
  f.samples = samples;
  ByteWriter w;
  // Element e holds e in either ordering, and dataType stays 1, so elements are float32.
  for (uint32_t e = 0; e < channels * samples; ++e) w.F32(float(e));
  f.data = w.bytes();
  return f;
}

// Builds a CCD file: a header, then one record per channel and six doubles (48 bytes) per
// transformation. With each Text field at its given width, the header is 584 bytes and a channel
// record 420.
struct CcdFixture {
  std::string ctcName = "run1.ctc";
  std::string prtName = "run1.prt";
  uint32_t channels = 2;
  uint32_t transformations = 1;

  // Distinct per channel and axis and exact in double; for example, channel 1 with k = 2 gives
  // 12.125.
  static double Coordinate(uint32_t channel, int k) { return channel * 10.0 + k + 0.125; }

  Bytes Header() const {
    ByteWriter w;
    // The channel count sits at offset 513, after a byte and two 256-byte names, and is written
    // again at offset 537. The transformation count is the byte at offset 575.
    w.U8(7).Text(ctcName, 256).Text(prtName, 256).U16(channels);
    w.F64(500.0).F64(1234.5).U32(617).U16(2).U16(channels).F64(250.0).F64(100.0);
    w.F64(10.0).F64(110.0).U32(25).U8(transformations);
    for (int i = 0; i < 8; ++i) w.U8(i & 1);
    return w.bytes();
  }
  static Bytes Channel(uint32_t i) {
    ByteWriter w;
    w.Text("Ch" + std::to_string(i), 32).U8(1).U8(i & 1).U8(i % 2 ? 2 : 1).U8(0x35).U8(0x36);
    for (int k = 0; k < 12; ++k) w.F64(-k - 0.5);
    for (int k = 0; k < 3; ++k) w.F64(Coordinate(i, k));
    for (int k = 0; k < 3; ++k) w.F64(Coordinate(i, k) + 1000.0);
    for (int k = 0; k < 3; ++k) w.F64(-Coordinate(i, k));
    for (int k = 0; k < 15; ++k) w.F64(k * 0.25);
    w.Text("lab" + std::to_string(i), 16).U8(0x41).F64(3.5).F64(4.5).U8(0x58).U8(0x59);
    w.F64(512.0 + i).Fill(0x68, 16).F64(-2.0).Fill(0x92, 24).U8(10).U8(20).U8(30).U8(4);
    return w.bytes();
  }
  static Bytes Transformation(uint32_t j) {
    ByteWriter w;
    for (int k = 0; k < 6; ++k) w.F64(j * 100.0 + k);
    return w.bytes();
  }
  Bytes File() const {
    ByteWriter w;
    w.Append(Header());
    for (uint32_t i = 0; i < channels; ++i) w.Append(Channel(i));
    for (uint32_t j = 0; j < transformations; ++j) w.Append(Transformation(j));
    return w.bytes();
  }
};

struct TfdFixture {
  std::string name1 = "subject", name2 = "wavelets";
  std::vector<uint32_t> channelList = {3, 7};
  uint32_t dimA = 2, dimC = 3;
  std::vector<float> frequencies = {4.0f, 8.0f};
  float values[3] = {0.5f, 2.0f, 3.0f};
  std::vector<uint32_t> extras = {11, 12, 13};

  // With the defaults, 2 x 2 frequencies x 3 = 12 floats per tensor.
  uint32_t TensorElements() const { return dimA * uint32_t(frequencies.size()) * dimC; }
  static float Value(uint32_t tensor, uint32_t e) { return float(tensor) * 1000.0f + float(e); }
  Bytes Header() const {
    ByteWriter w;
    w.U32(1).Name(name1).Name(name2).U32(uint32_t(channelList.size()));
    for (uint32_t c : channelList) w.U32(c);
    w.U32(dimA).U32(uint32_t(frequencies.size()));
    for (float f : frequencies) w.F32(f);
    w.U32(dimC).F32(values[0]).F32(values[1]).F32(values[2]).U32(uint32_t(extras.size()));
    for (uint32_t e : extras) w.U32(e);
    return w.bytes();
  }
  Bytes File() const {
    ByteWriter w;
    w.Append(Header());
    // Two tensors per channel: the defaults give 4 tensors of 12 floats, 192 bytes of data.
    for (uint32_t t = 0; t < 2 * channelList.size(); ++t)
      for (uint32_t e = 0; e < TensorElements(); ++e) w.F32(Value(t, e));
    return w.bytes();
  }
};

// Builds a CVX file whose shape depends on the items: one channel matrix when itemsB is empty, two
// otherwise; each list follows its count.
struct CvxFixture {
  std::string name1 = "cov", name2 = "";
  std::vector<uint32_t> channelList = {1, 2, 3};
  uint32_t valueA = 9;
  std::vector<uint32_t> itemsB, itemsC;

  static double Value(uint32_t matrix, uint64_t e) { return matrix * 100.0 + e * 0.5; }
  Bytes File() const {
    ByteWriter w;
    w.U32(1).Name(name1).Name(name2).U32(uint32_t(channelList.size()));
    for (uint32_t c : channelList) w.U32(c);
    w.U32(valueA).U32(uint32_t(itemsB.size()));
    for (uint32_t v : itemsB) w.U32(v);
    // Fixed settings 1, 0, 1.0 and 1000.0, which the CVX tests expect back.
    w.U32(1).U32(0).F32(1.0f).F32(1000.0f).U32(uint32_t(itemsC.size()));
    for (uint32_t v : itemsC) w.U32(v);
    const uint64_t n = uint64_t(channelList.size()) * channelList.size();
    for (uint32_t m = 0; m < (itemsB.empty() ? 1u : 2u); ++m)
      for (uint64_t e = 0; e < n; ++e) w.F64(Value(m, e));
    return w.bytes();
  }
};

}  // namespace emegtest
