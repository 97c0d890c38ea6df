// The stand-in host's file code: .npy arrays, the host's container and protocol texts, each
// read back from bytes the test builds itself, and hostile files refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "zrfiles/container.h"
#include "zrfiles/npy.h"
#include "zrfiles/prt.h"
#include "zrfiles/source.h"
#include "zrtest/limited_folder.h"
#include "zrtest/support.h"

namespace {
using zrfiles::Array;
using zrfiles::DType;
using zrtest::ByteWriter;

// An array of the type whose bytes are all different, so a transposed or shifted read shows.
Array patterned(DType dtype, std::vector<std::int64_t> shape) {
  // The byte buffer is sized as count() elements of itemSize(dtype) bytes each, so a shape with a
  // zero extent such as {0, 3} leaves it empty.
  Array array{dtype, shape, {}};
  array.bytes.resize(array.count() * zrfiles::itemSize(dtype));
  for (std::size_t i = 0; i < array.bytes.size(); ++i)
    array.bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return array;
}

// A .npy file as numpy lays it out, built byte by byte: magic, version, header length of 2
// (version 1) or 4 bytes, the header padded to a multiple of 64 with blanks and a line feed.
zrtest::Bytes npyFile(int version, const std::string& dict, const zrtest::Bytes& data) {
  // 6 bytes of magic, 2 version bytes, then a 2-byte header length for version 1 or a 4-byte one
  // otherwise, giving 10 or 12.
  const std::size_t preamble = version == 1 ? 10 : 12;
  std::string header = dict;
  while ((preamble + header.size() + 1) % 64 != 0) header += ' ';
  header += '\n';
  ByteWriter w;
  // The major version is written as given, even one numpy does not define, and the minor version
  // is always 0.
  w.U8(0x93).Text("NUMPY", 5).U8(version).U8(0);
  // Every version other than 1, including the 4 that a refusal case asks for, gets the 4-byte
  // length field.
  if (version == 1)
    w.U16(header.size());
  else
    w.U32(header.size());
  w.Text(header, header.size()).Append(data);
  return w.bytes();
}

// Five element types, three versions and four shapes give 60 writes, all to the same a.npy.
TEST(NpyFiles, EveryTypeAndVersionRoundTrips) {
  zrtest::TempDir folder("npy");
  const DType types[] = {DType::Float32, DType::Int16, DType::UInt16, DType::UInt8, DType::Int32};
  // The shapes cover three dimensions, one dimension, a zero extent with no data bytes, and the
  // empty shape of a 0-d array.
  const std::vector<std::int64_t> shapes[] = {{3, 4, 5}, {7}, {0, 3}, {}};
  for (DType dtype : types)
    for (int version = 1; version <= 3; ++version)
      for (const auto& shape : shapes) {
        SCOPED_TRACE(testing::Message()
                     << zrfiles::descr(dtype) << " v" << version << " " << shape.size() << "-d");
        const Array array = patterned(dtype, shape);
        std::string error;
        ASSERT_TRUE(zrfiles::writeNpy(folder / "a.npy", array, error, version)) << error;
        const auto bytes = zrtest::ReadFileBytes(folder / "a.npy");
        // Byte 6 is the major version, right after the 6-byte magic.
        EXPECT_EQ(bytes[6], version);
        const std::size_t preamble = version == 1 ? 10 : 12;
        // The header length is read at offset 8, with the field's width chosen by the version the
        // same way npyFile chooses it.
        const std::size_t headerLength =
            version == 1 ? zrtest::U16At(bytes, 8) : zrtest::U32At(bytes, 8);
        // The writer must pad the header so the data starts on a 64-byte boundary.
        EXPECT_EQ((preamble + headerLength) % 64, 0u);
        // The file holds nothing after the data: its size is exactly preamble, header and element
        // bytes.
        EXPECT_EQ(bytes.size(), preamble + headerLength + array.bytes.size());
        Array back;
        ASSERT_TRUE(zrfiles::readNpy(folder / "a.npy", back, error)) << error;
        EXPECT_EQ(back.dtype, dtype);
        EXPECT_EQ(back.shape, shape);
        EXPECT_EQ(back.bytes, array.bytes);
      }
  // Sixty writes over the same name must leave only that name in the folder.
  EXPECT_EQ(folder.Files(), std::set<std::string>{"a.npy"});  // no temporary left behind
}

// The three dicts differ from one another in key order, trailing comma, spacing inside the shape
// and quote style, and each must read the same.
TEST(NpyFiles, HeadersAsNumpyWritesThemAreRead) {
  zrtest::TempDir folder("npy");
  // Six int16 values, 12 bytes, match the shape (2, 3) with '<i2' that every dict below names.
  const zrtest::Bytes data = ByteWriter().I16(-2).I16(300).I16(7).I16(0).I16(1).I16(-32768).bytes();
  struct Case {
    int version;
    const char* dict;
  };
  const Case cases[] = {
      {1, "{'descr': '<i2', 'fortran_order': False, 'shape': (2, 3), }"},
      {2, "{'shape': (2, 3), 'fortran_order': False, 'descr': '<i2'}"},
      {3, "{\"descr\": \"<i2\", \"fortran_order\": False, \"shape\": (2,3)}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dict);
    zrtest::WriteFileBytes(folder / "x.npy", npyFile(c.version, c.dict, data));
    Array array;
    std::string error;
    ASSERT_TRUE(zrfiles::readNpy(folder / "x.npy", array, error)) << error;
    EXPECT_EQ(array.dtype, DType::Int16);
    EXPECT_EQ(array.shape, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(array.bytes, data);
  }
}

TEST(NpyFiles, HostileAndUnsupportedFilesAreRefused) {
  zrtest::TempDir folder("npy");
  // Six bytes of 1 match '|u1' with shape (6,). The type cases reuse them because they are refused
  // before the data size matters.
  const zrtest::Bytes six = zrtest::Bytes(6, 1);
  const std::string good = "{'descr': '|u1', 'fortran_order': False, 'shape': (6,), }";
  // valid is 134 bytes: the 10-byte preamble, the 57-character dict padded to 118 header bytes so
  // the data starts at byte 128, then the 6 data bytes. The truncated cases keep 0, 5, 9, 40 and
  // 127 of them, the last dropping only the header's line feed and the data.
  const zrtest::Bytes valid = npyFile(1, good, six);
  struct Case {
    const char* what;
    zrtest::Bytes bytes;
    const char* error;
  };
  // 536870913 int32 elements need 2147483652 bytes, 4 more than the 2^31 that 536870912 elements
  // would fill. The huge shape asks for 2^48 float32 elements, which is 2^50 bytes.
  std::vector<Case> cases = {
      {"Fortran order",
       npyFile(1, "{'descr': '|u1', 'fortran_order': True, 'shape': (2, 3), }", six),
       "Fortran order"},
      {"big-endian floats",
       npyFile(1, "{'descr': '>f4', 'fortran_order': False, 'shape': (1,), }", six),
       "element type '>f4'"},
      {"float64", npyFile(1, "{'descr': '<f8', 'fortran_order': False, 'shape': (1,), }", six),
       "element type '<f8'"},
      {"version 4", npyFile(4, good, six), "version 4"},
      {"not numpy", ByteWriter().Text("PK\3\4 not an array", 18).bytes(), "not a .npy file"},
      {"data shorter than the shape", npyFile(1, good, zrtest::Bytes(5, 1)),
       "5 bytes where the shape needs 6"},
      {"data longer than the shape", npyFile(1, good, zrtest::Bytes(7, 1)),
       "7 bytes where the shape needs 6"},
      {"a huge shape",
       npyFile(1, "{'descr': '<f4', 'fortran_order': False, 'shape': (65536, 65536, 65536), }",
               six),
       "larger than the host's limit"},
      {"just over the cap",
       npyFile(1, "{'descr': '<i4', 'fortran_order': False, 'shape': (536870913,), }", six),
       "larger than the host's limit"},
      {"a header length past the file",
       ByteWriter().U8(0x93).Text("NUMPY", 5).U8(2).U8(0).U32(0xFFFFFFFF).bytes(),
       "header is truncated"},
      {"an unterminated header",
       npyFile(1, "{'descr': '|u1', 'fortran_order': False, 'shape': (6", six), "header"},
      {"an unknown key",
       npyFile(1, "{'descr': '|u1', 'fortran_order': False, 'shape': (6,), 'x': 1}", six),
       "unknown header key 'x'"},
      {"a negative size",
       npyFile(1, "{'descr': '|u1', 'fortran_order': False, 'shape': (-6,), }", six), "'shape'"},
  };
  // Cut inside the preamble and inside the header.
  for (std::size_t keep :
       {std::size_t{0}, std::size_t{5}, std::size_t{9}, std::size_t{40}, valid.size() - 7})
    cases.push_back({"truncated", zrtest::Bytes(valid.begin(), valid.begin() + keep), ""});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zrtest::WriteFileBytes(folder / "bad.npy", c.bytes);
    Array array;
    std::string error;
    EXPECT_FALSE(zrfiles::readNpy(folder / "bad.npy", array, error));
    // An empty expected text, as in the truncated cases, is found at position 0 of any message, so
    // those cases check only that the read is refused.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // Reading must leave the refused file's bytes as they were.
    EXPECT_EQ(zrtest::ReadFileBytes(folder / "bad.npy"), c.bytes);  // never touched
  }
  std::string error;
  Array array;
  // A path that does not exist is refused with a message instead of throwing.
  EXPECT_FALSE(zrfiles::readNpy(folder / "missing.npy", array, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

TEST(HostContainer, ArraysAndFieldsRoundTrip) {
  zrtest::TempDir folder("container");
  zrfiles::Container container;
  container.kind = "VOI set";
  // The fields must come back equal to these, nested list included.
  container.fields = {{"reference_space", 3}, {"names", {"left", "right"}}};
  container.arrays["voi_0"] = patterned(DType::Int32, {5, 3});
  // A zero-row array gets an entry in the header but contributes no bytes.
  container.arrays["voi_1"] = patterned(DType::Int32, {0, 3});
  container.arrays["f"] = patterned(DType::Float32, {2, 2, 2});
  container.arrays["b"] = patterned(DType::UInt8, {3});
  container.arrays["s"] = patterned(DType::Int16, {4});
  container.arrays["u"] = patterned(DType::UInt16, {1, 1});
  std::string error;
  ASSERT_TRUE(zrfiles::writeContainer(folder / "set.zrc", container, error)) << error;

  // The layout, read independently: magic, header length, JSON naming each array's place.
  const auto bytes = zrtest::ReadFileBytes(folder / "set.zrc");
  // 16 bytes is the fixed preamble: 8 magic bytes followed by the 64-bit header length.
  ASSERT_GT(bytes.size(), 16u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "ZRHOSTC1");
  // The length is assembled from two 32-bit halves, the low one at offset 8 and the high one at
  // offset 12.
  const std::uint64_t length = zrtest::U32At(bytes, 8) | std::uint64_t(zrtest::U32At(bytes, 12))
                                                             << 32;
  // The JSON header starts right after the preamble and runs for exactly the announced length.
  auto header = nlohmann::json::parse(std::string(bytes.begin() + 16, bytes.begin() + 16 + length));
  EXPECT_EQ(header["kind"], "VOI set");
  for (const auto& [name, array] : container.arrays) {
    SCOPED_TRACE(name);
    const auto& entry = header["arrays"][name];
    EXPECT_EQ(entry["dtype"], zrfiles::descr(array.dtype));
    const std::size_t offset = entry["offset"].get<std::size_t>();
    // Every array's data must start on a 64-byte boundary in the file.
    EXPECT_EQ(offset % 64, 0u);
    // This assertion runs before the slice below, so the slice never reaches past the file.
    ASSERT_LE(offset + array.bytes.size(), bytes.size());
    EXPECT_EQ(zrtest::Bytes(bytes.begin() + offset, bytes.begin() + offset + array.bytes.size()),
              array.bytes);
  }

  zrfiles::Container back;
  ASSERT_TRUE(zrfiles::readContainer(folder / "set.zrc", back, error)) << error;
  EXPECT_EQ(back.kind, "VOI set");
  EXPECT_EQ(back.fields, container.fields);
  ASSERT_EQ(back.arrays.size(), container.arrays.size());
  for (const auto& [name, array] : container.arrays) {
    SCOPED_TRACE(name);
    EXPECT_EQ(back.arrays[name].dtype, array.dtype);
    EXPECT_EQ(back.arrays[name].shape, array.shape);
    EXPECT_EQ(back.arrays[name].bytes, array.bytes);
  }
}

// A container whose header is given as text, followed by `data`.
zrtest::Bytes containerFile(const std::string& header, const zrtest::Bytes& data,
                            std::uint64_t length = 0) {
  return ByteWriter()
      .Text("ZRHOSTC1", 8)
      .U64(length ? length : header.size())
      .Text(header, header.size())
      .Append(data)
      .bytes();
}

TEST(HostContainer, HostileFilesAreRefused) {
  zrtest::TempDir folder("container");
  auto arrays = [](const std::string& entry) {
    return "{\"kind\": \"VOI set\", \"fields\": {}, \"arrays\": {\"a\": " + entry + "}}";
  };
  // 64 data bytes follow the header, so an offset of 100 points into them, while 99999 points past
  // the file.
  const zrtest::Bytes data(64, 9);
  struct Case {
    const char* what;
    zrtest::Bytes bytes;
    const char* error;
  };
  // The cap cases are sized like this: 2^30 float32 elements need 2^32 bytes, and 2^32 by 2^32
  // elements is 2^64, which wraps to 0 in 64-bit arithmetic yet must still be refused as over the
  // cap. The truncated preamble holds 12 bytes where 16 are needed.
  const Case cases[] = {
      {"wrong magic", ByteWriter().Text("ZRHOSTC2", 8).U64(2).Text("{}", 2).bytes(),
       "not a host container"},
      {"header length past the file", containerFile("{}", {}, 1ULL << 62), "header is truncated"},
      {"header not JSON", containerFile("{\"kind\": ", data), "not JSON"},
      {"no kind", containerFile("{\"fields\": {}}", data), "names no kind"},
      {"arrays not an object", containerFile("{\"kind\": \"x\", \"arrays\": []}", data),
       "must be objects"},
      {"offset past the file",
       containerFile(arrays("{\"dtype\": \"|u1\", \"shape\": [4], \"offset\": 99999}"), data),
       "lies outside the file"},
      {"offset inside the header",
       containerFile(arrays("{\"dtype\": \"|u1\", \"shape\": [4], \"offset\": 0}"), data),
       "lies outside the file"},
      {"more elements than the file",
       containerFile(arrays("{\"dtype\": \"<i4\", \"shape\": [1000], \"offset\": 100}"), data),
       "lies outside the file"},
      {"size over the cap",
       containerFile(arrays("{\"dtype\": \"<f4\", \"shape\": [1073741824], \"offset\": 100}"),
                     data),
       "limit of 2 GiB"},
      {"size overflowing 64 bits",
       containerFile(
           arrays("{\"dtype\": \"<f4\", \"shape\": [4294967296, 4294967296], \"offset\": 100}"),
           data),
       "limit of 2 GiB"},
      {"negative size",
       containerFile(arrays("{\"dtype\": \"<f4\", \"shape\": [-1], \"offset\": 100}"), data),
       "list of sizes"},
      {"unknown type",
       containerFile(arrays("{\"dtype\": \"<f8\", \"shape\": [1], \"offset\": 100}"), data),
       "element type"},
      {"truncated preamble", ByteWriter().Text("ZRHOSTC1", 8).U32(5).bytes(),
       "not a host container"},
  };
  // Unlike the .npy cases, these check only the refusal and its message, not that the file stayed
  // unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zrtest::WriteFileBytes(folder / "bad.zrc", c.bytes);
    zrfiles::Container container;
    std::string error;
    EXPECT_FALSE(zrfiles::readContainer(folder / "bad.zrc", container, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// A protocol as the artifact plug-in's writer emits it: CR LF before every line, values from
// column 21, intervals as "%10.0f%14.0f".
struct WrittenCondition {
  std::string name;
  std::vector<std::pair<double, double>> intervals;
  // Three integers, written in order as the numbers of the Color line.
  int colour[3];
};
// Every line, including the first, is preceded by eol, so the text opens with a line break and has
// none at the end.
std::string writerText(const char* resolution, const std::string& experiment,
                       const std::vector<WrittenCondition>& conditions, const char* eol = "\r\n") {
  std::string text;
  auto line = [&](const std::string& s) { text += eol + s; };
  line("FileVersion:        2");
  line("");
  line(std::string("ResolutionOfTime:   ") + resolution);
  line("");
  line("Experiment:         " + experiment);
  line("");
  line("BackgroundColor:    0 0 0");
  line("TextColor:          255 255 255");
  line("TimeCourseColor:    192 192 192");
  line("TimeCourseThick:    2");
  line("ReferenceFuncColor: 0 0 80");
  line("ReferenceFuncThick: 2");
  line("");
  line("NrOfConditions:     " + std::to_string(conditions.size()));
  for (const auto& c : conditions) {
    line("");
    line(c.name);
    line(std::to_string(c.intervals.size()));
    for (const auto& [on, off] : c.intervals) {
      char interval[64];
      // An onset of 1 and an offset of 2 become "         1             2", right-aligned in 10
      // and 14 columns. The refusal cases below edit that exact text.
      std::snprintf(interval, sizeof interval, "%10.0f%14.0f", on, off);
      line(interval);
    }
    line("Color:              " + std::to_string(c.colour[0]) + " " + std::to_string(c.colour[1]) +
         " " + std::to_string(c.colour[2]));
  }
  return text;
}

// Each call writes into a new temporary folder, so cases never see one another's files.
bool readText(const std::string& text, zrfiles::Protocol& protocol, std::string& error) {
  zrtest::TempDir folder("prt");
  zrtest::WriteFileText(folder / "p.prt", text);
  return zrfiles::readProtocol(folder / "p.prt", protocol, error);
}

// Each case is read from both line endings and checked against the numbers the reader stores: usec
// as 0, Volumes as 1 and msec as 2.
TEST(ProtocolFiles, TheArtifactWritersTextIsReadFieldByField) {
  const std::vector<WrittenCondition> conditions = {
      {"Volume", {{0, 2000000}, {2000000, 4000000}, {2147483647, 2147483647}}, {255, 0, 0}},
      {"Code_17", {{123456, 123457}}, {0, 128, 255}},
      {"Heart_beat", {}, {10, 20, 30}},
  };
  struct Case {
    const char* resolution;
    int record;
    const char* eol;
  };
  const Case cases[] = {
      {"usec", 0, "\r\n"}, {"Volumes", 1, "\r\n"}, {"msec", 2, "\r\n"}, {"usec", 0, "\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.resolution << (c.eol[0] == '\n' ? " LF" : " CRLF"));
    zrfiles::Protocol protocol;
    std::string error;
    ASSERT_TRUE(
        readText(writerText(c.resolution, "/data/run 1.ctc", conditions, c.eol), protocol, error))
        << error;
    // The experiment name keeps its inner space, so the reader takes the value whole from column
    // 21 and does not stop at a blank.
    EXPECT_EQ(protocol.experiment, "/data/run 1.ctc");
    EXPECT_EQ(protocol.timeResolution, c.record);
    ASSERT_EQ(protocol.conditions.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& got = protocol.conditions[i];
      const auto& want = conditions[i];
      EXPECT_EQ(got.name, want.name);
      ASSERT_EQ(got.starts.size(), want.intervals.size());
      ASSERT_EQ(got.ends.size(), want.intervals.size());
      for (std::size_t k = 0; k < want.intervals.size(); ++k) {
        EXPECT_EQ(got.starts[k], want.intervals[k].first);
        EXPECT_EQ(got.ends[k], want.intervals[k].second);
      }
      EXPECT_EQ(std::vector<int>(got.colour, got.colour + 3),
                std::vector<int>(want.colour, want.colour + 3));
    }
  }
  zrfiles::Protocol empty;
  std::string error;
  // Zero conditions is a valid protocol, written here with the default CR LF endings.
  ASSERT_TRUE(readText(writerText("msec", "e", {}), empty, error)) << error;  // 0 conditions
  EXPECT_TRUE(empty.conditions.empty());
  EXPECT_EQ(empty.timeResolution, 2);
}

TEST(ProtocolFiles, TextsTheHostCannotHoldAreRefused) {
  // 256 conditions are refused.
  std::vector<WrittenCondition> many(256, WrittenCondition{"c", {{1, 2}}, {0, 0, 0}});
  const std::string name256(256, 'n');
  const std::string fine = writerText("usec", "e", {{"Stim", {{1, 2}}, {0, 0, 0}}});
  // Only the first occurrence of from in the valid one-condition text is replaced. For "\r\n1\r\n"
  // that is the interval count, since the other lines ending in 1 or 2 are preceded by blanks.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string text = fine;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* what;
    std::string text;
    const char* error;
  };
  // 2147483648 is 2^31, one past the largest 32-bit bound, and -2147483649 is one below the
  // smallest. The announced counts of 200 conditions and 4000000000 intervals exceed what the text
  // holds.
  const Case cases[] = {
      {"a bound of 2^31 us", writerText("usec", "e", {{"Long", {{0, 2147483648.0}}, {0, 0, 0}}}),
       "2147483648 does not fit"},
      {"a negative bound below -2^31",
       writerText("usec", "e", {{"Neg", {{-2147483649.0, 0}}, {0, 0, 0}}}), "does not fit"},
      {"256 conditions", writerText("usec", "e", many), "256 conditions"},
      {"a 256-character name", writerText("usec", "e", {{name256, {{1, 2}}, {0, 0, 0}}}),
       "name does not fit"},
      {"a 300-character experiment", writerText("usec", std::string(300, 'e'), {}),
       "experiment name"},
      {"more conditions than the text", replace("NrOfConditions:     1", "NrOfConditions:     200"),
       "more conditions announced"},
      {"more intervals than the text", replace("\r\n1\r\n", "\r\n4000000000\r\n"),
       "more intervals announced"},
      {"a non-integer bound", replace("         1             2", "       1.5             2"),
       "not an integer"},
      {"a missing offset", replace("         1             2", "         1"),
       "onset and an offset"},
      {"an unknown resolution", replace("usec", "seconds"), "not Volumes, msec or usec"},
      {"no condition count", "\r\nFileVersion: 2\r\nExperiment: e\r\n", "NrOfConditions"},
      {"text after the conditions", fine + "\r\nExtra\r\n", "text after the last condition"},
      {"a colour line cut", replace("Color:              0 0 0", "Color:              0 0"),
       "the colour line needs three integers"},
      {"a colour line cut to its key", replace("Color:              0 0 0", "Color:"),
       "the colour line needs three integers"},
      {"a colour in words", replace("Color:              0 0 0", "Color:              0 0 blue"),
       "the colour line needs three integers"},
      {"a NUL inside", replace("Stim", std::string("St\0m", 4)), "not a text file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zrfiles::Protocol protocol;
    std::string error;
    EXPECT_FALSE(readText(c.text, protocol, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  // The largest bound and a 255-character name still fit.
  zrfiles::Protocol protocol;
  std::string error;
  EXPECT_TRUE(
      readText(writerText("usec", "e", {{std::string(255, 'n'), {{0, 2147483647.0}}, {0, 0, 0}}}),
               protocol, error))
      << error;
}

// The host's saves: a save the system refuses leaves no part under the file's name and the file
// that was there as it was, and says "cannot write <path>: <the system's reason>".
TEST(HostSaves, ARefusedSaveNamesTheFileAndTheReasonAndKeepsTheFileBefore) {
  // A short file that must survive a refused save byte for byte.
  const zrtest::Bytes before = {1, 2, 3, 4};
  // 20000 bytes, which the 64 KiB folder below could hold before it is filled.
  const std::vector<std::uint8_t> bytes(20000, 7);
  struct Case {
    const char* title;
    bool readOnly;  // else full
    bool fileBefore;
    const char* reason;
  };
  const Case cases[] = {
      {"full, a new file", false, false, "No space left on device"},
      {"full, a file before", false, true, "No space left on device"},
      {"read-only, a new file", true, false, "Read-only file system"},
      {"read-only, a file before", true, true, "Read-only file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    zrtest::LimitedFolder disk(64 * 1024);
    // Where the system cannot provide a size-limited folder, the test is skipped instead of
    // failing.
    if (!disk.available()) GTEST_SKIP() << disk.why();
    if (c.fileBefore) zrtest::WriteFileBytes(disk / "saved.vtc", before);
    // A read-only folder refuses any new name, and a filled one refuses the data, so each case
    // fails at a different step.
    if (c.readOnly)
      disk.MakeReadOnly();
    else
      disk.Fill(0);
    std::string error;
    EXPECT_FALSE(zrfiles::writeFileAtomically(disk / "saved.vtc", bytes, error));
    // The message is exact: the path as given, then the system's own text for the error.
    EXPECT_EQ(error, "cannot write " + disk / "saved.vtc" + ": " + c.reason);
    if (c.fileBefore) {
      EXPECT_EQ(zrtest::ReadFileBytes(disk / "saved.vtc"), before);
      // The only name left is the old file's, so no temporary file remains beside it.
      EXPECT_EQ(disk.Names(), std::set<std::string>{"saved.vtc"});
    } else {
      // With no file before, a refused save must not leave a partial file or a temporary name
      // behind.
      EXPECT_EQ(disk.Names(), std::set<std::string>{});
    }
  }
}

// A save through a link replaces the file the link names and keeps the link; a save into a
// folder that is not there says so.
TEST(HostSaves, ASaveFollowsALinkAndAMissingFolderIsNamed) {
  const zrtest::TempDir dir("host_saves");
  std::filesystem::create_directory(dir / "real");
  zrtest::WriteFileBytes(dir / "real/run.vtc", {9, 9});
  // The link's target is relative, so it resolves inside dir to real/run.vtc.
  std::filesystem::create_symlink("real/run.vtc", dir / "run.vtc");
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
  std::string error;
  ASSERT_TRUE(zrfiles::writeFileAtomically(dir / "run.vtc", bytes, error)) << error;
  // The link itself is not replaced by a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "run.vtc"));
  EXPECT_EQ(zrtest::ReadFileBytes(dir / "real/run.vtc"), zrtest::Bytes(bytes));
  // The folder holds only what was set up, with no temporary file left over.
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"real", "real/run.vtc", "run.vtc"}));

  EXPECT_FALSE(zrfiles::writeFileAtomically(dir / "none/run.vtc", bytes, error));
  // The missing folder yields the system's "No such file or directory" after the path.
  EXPECT_EQ(error, "cannot write " + dir / "none/run.vtc" + ": No such file or directory");
}

}  // namespace
