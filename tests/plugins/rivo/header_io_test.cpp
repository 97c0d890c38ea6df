// Header lines, binary stream routines, file-name helpers and the error types.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "IOError.h"
#include "Line.h"
#include "assertion.h"
#include "binary_io.h"
#include "filenames.h"

namespace {

// Reads the first word of `text` as a key and hands the rest to the line.
template <class T>
Line<T> readFrom(std::istringstream& in) {
  // The key word is read with >>, so leading white space is skipped and the colon stays part of
  // the key. The stream is then left just after it for readLine.
  std::string key;
  in >> key;
  Line<T> line;
  // readLine gets the rest of the line from the stream and the key already taken from it.
  line.readLine(in, key);
  return line;
}

template <class T>
std::string printed(const Line<T>& line, int lineEnds = 1) {
  std::ostringstream out;
  // Output appears only for a line that is set, followed by lineEnds newlines. For example, 2
  // gives "V: 1\n\n" and 0 gives no newline at all.
  line.printLineIfAllSet(out, lineEnds);
  return out.str();
}

TEST(RivoHeaderLine, NumberKeepsNameWidthAndValueAndIsWrittenBackInItsColumn) {
  // The width counts the key with its colon plus the blanks up to the value. For example,
  // "NrOfVolumes:" is 12 columns plus one blank, giving 13. Writing pads the key back out to that
  // width.
  struct Case {
    const char* text;
    const char* name;
    int width;
    int value;
    const char* written;
  };
  const Case cases[] = {
      {"TR:   2000\n", "TR", 6, 2000, "TR:   2000\n"},
      {"TR:\t \t2000 rest\n", "TR", 6, 2000, "TR:   2000\n"},  // tabs count one column each
      {"NrOfVolumes: -3", "NrOfVolumes", 13, -3, "NrOfVolumes: -3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    const auto line = readFrom<int>(in);
    EXPECT_TRUE(line.isSet());
    EXPECT_EQ(line.getName(), c.name);
    EXPECT_EQ(line.getWidth(), c.width);
    EXPECT_EQ(line.value(), c.value);
    EXPECT_EQ(printed(line), c.written);
  }
  // The rest of a number's line stays in the stream for the next word.
  std::istringstream in("TR:\t \t2000 rest\n");
  // Reading a number consumes only the number, so "rest" is still waiting in the stream.
  readFrom<int>(in);
  std::string next;
  in >> next;
  EXPECT_EQ(next, "rest");
}

TEST(RivoHeaderLine, TextValueLosesTrailingWhiteSpaceAndKeepsItsQuotes) {
  struct Case {
    const char* text;
    const char* value;
    bool quoted;
    const char* written;
  };
  // The written value keeps its width: "Prefix:" is 7 columns plus 2 blanks, so the quoted value
  // goes back at column 9. Trailing blanks and \r are dropped from the value.
  const Case cases[] = {
      {"Prefix:  \"run 1\"   \r\nnext", "run 1", true, "Prefix:  \"run 1\"\n"},
      {"Prefix: run1.prt \t\r\n", "run1.prt", false, "Prefix: run1.prt\n"},
      {"Prefix: \"open", "open", true, "Prefix: \"open\"\n"},      // one quote: all after it
      {"Prefix: a\"b\"c\"d", "b\"c", true, "Prefix: \"b\"c\"\n"},  // first to last quote
      {"Prefix:\n", "", false, "Prefix:\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    const auto line = readFrom<std::string>(in);
    EXPECT_EQ(line.value(), c.value);
    EXPECT_EQ(line.isQuoted(), c.quoted);
    EXPECT_EQ(printed(line), c.written);
  }
}

TEST(RivoHeaderLine, FlagsFloatsAndLineEnds) {
  // Each readFrom consumes one key and one value, so the four lines are read in order from one
  // stream.
  std::istringstream in("V: 1\nW: 0\nX: 3.25\nY:      1e-07");
  const auto v = readFrom<bool>(in);
  const auto w = readFrom<bool>(in);
  const auto x = readFrom<float>(in);
  const auto y = readFrom<float>(in);
  EXPECT_TRUE(v.value());
  EXPECT_FALSE(w.value());
  EXPECT_EQ(printed(v, 2), "V: 1\n\n");
  EXPECT_EQ(printed(w, 0), "W: 0");
  EXPECT_EQ(printed(x, 3), "X: 3.25\n\n\n");
  // "Y:" plus six blanks gives width 8, and the float is written as the stream formats it by
  // default.
  EXPECT_EQ(printed(y), "Y:      1e-07\n");  // the stream's own float formatting

  // A flag other than 0 or 1, a word for a number: the stream fails, the line counts as read.
  for (const char* text : {"F: 2", "F: yes"}) {
    SCOPED_TRACE(text);
    std::istringstream bad(text);
    const auto flag = readFrom<bool>(bad);
    // A parse failure sets the stream's failbit, but the line is marked set all the same. Callers
    // must check the stream, not isSet.
    EXPECT_TRUE(bad.fail());
    EXPECT_TRUE(flag.isSet());
  }
  std::istringstream word("N: four");
  const auto number = readFrom<int>(word);
  EXPECT_TRUE(word.fail());
  EXPECT_TRUE(number.isSet());
  // A number beyond 32 bits fails too.
  std::istringstream wide("N: 4294967298");
  readFrom<int>(wide);
  EXPECT_TRUE(wide.fail());
}

TEST(RivoHeaderLine, UnsetLinesWriteNothingAndConstructedOnesKeepTheirWidth) {
  Line<int> unset;
  EXPECT_FALSE(unset.isSet());
  EXPECT_EQ(printed(unset), "");
  // Assigning a value leaves the name and width unset, so the line still prints nothing.
  unset = 5;  // a value alone does not make the line set
  EXPECT_FALSE(unset.isSet());
  EXPECT_EQ(printed(unset), "");

  // "SliceGap:" already takes 9 columns, more than the width of 4, so the value follows the colon
  // directly.
  Line<float> made("SliceGap", 0.5f, 4);  // narrower than the key: no padding, no cut
  EXPECT_EQ(printed(made), "SliceGap:0.5\n");
  made.updateValue(1.5f);
  EXPECT_EQ(static_cast<float>(made), 1.5f);
  EXPECT_EQ(printed(made), "SliceGap:1.5\n");
  Line<std::string> text;
  // "Prefix:" is 7 columns, so a width of 10 puts 3 blanks before the value.
  text.set("Prefix", "run", 10);
  EXPECT_EQ(printed(text), "Prefix:   run\n");
}

TEST(RivoHeaderLine, YesNoFlags) {
  struct Case {
    const char* text;
    bool value;
    const char* written;
  };
  // "NO" in either case reads as false, and any other word, even "maybe", reads as true. The flag
  // is always written back as NO or YES in upper case.
  const Case cases[] = {
      {"Verified: NO trailing words\nnext", false, "Verified: NO\n"},
      {"Verified:\tno\nnext", false, "Verified:\tNO\n"},
      {"Verified:  YES\nnext", true, "Verified:  YES\n"},
      {"Verified: maybe\nnext", true, "Verified: YES\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    std::string key;
    in >> key;
    Line<bool> line;
    readYesNo(line, in, key);
    EXPECT_TRUE(line.isSet());
    EXPECT_EQ(line.value(), c.value);
    EXPECT_EQ(line.getName(), "Verified");
    std::ostringstream out;
    printYesNoIfAllSet(line, out, 1);
    // The tab counts as one column and is written back as one blank.
    std::string expected = c.written;
    std::replace(expected.begin(), expected.end(), '\t', ' ');
    EXPECT_EQ(out.str(), expected);
    std::string next;
    in >> next;
    EXPECT_EQ(next, "next");  // the rest of the line was dropped
  }
  Line<bool> unset;
  std::ostringstream out;
  printYesNoIfAllSet(unset, out, 1);
  EXPECT_EQ(out.str(), "");
}

std::istringstream bytesStream(const std::string& bytes) {
  // Binary mode keeps every byte as given, including NULs and 0xff.
  return std::istringstream(bytes, std::ios::in | std::ios::binary);
}

TEST(RivoBinaryStream, ReadsInLittleEndianOrderAndFailsOnShortStreams) {
  // Values are little-endian: 34 12 gives 0x1234, and 78 56 34 12 gives 0x12345678. After the last
  // byte the next read has nothing left.
  auto in = bytesStream(std::string("\x34\x12\x78\x56\x34\x12\xab", 7));
  EXPECT_EQ(read_uint16(in), 0x1234);
  EXPECT_EQ(read_uint32(in), 0x12345678u);
  EXPECT_EQ(read_uint8(in), 0xab);
  EXPECT_THROW(read_uint8(in), ReadFileError);
  // A short read throws ReadFileError and also leaves the stream failed.
  EXPECT_TRUE(in.fail());

  auto one = bytesStream(std::string("\x34", 1));
  try {
    read_uint16(one);
    FAIL() << "no error";
  } catch (const ReadFileError& e) {
    EXPECT_STREQ(e.what(), "error reading from binary file");
  }
  EXPECT_TRUE(one.fail());

  auto triple = bytesStream(std::string("\x01\x00\xff\xff\x00\x80", 6));
  // The three 16-bit values are unsigned, so ff ff gives 65535 and 00 80 gives 32768, with no sign
  // extension.
  EXPECT_EQ(read_ivec3_as_uint16_triple(triple), glm::ivec3(1, 65535, 32768));
  auto five = bytesStream(std::string("\x01\x00\xff\xff\x00", 5));
  // Five bytes are one short of a triple, and the read throws.
  EXPECT_THROW(read_ivec3_as_uint16_triple(five), ReadFileError);

  const float f = -1.25f;
  std::string floatBytes(4, '\0');
  // The float's bytes are copied in host order, so this checks that read_float takes the same
  // order on this machine.
  std::memcpy(floatBytes.data(), &f, 4);
  auto fl = bytesStream(floatBytes);
  EXPECT_EQ(read_float(fl), -1.25f);
  EXPECT_THROW(read_float(fl), ReadFileError);
}

TEST(RivoBinaryStream, ZeroTerminatedTexts) {
  auto in = bytesStream(std::string("abc\0d", 5));
  EXPECT_EQ(read_zstring(in), "abc");
  // The terminating NUL is consumed but not returned, so the next byte is 'd'.
  EXPECT_EQ(in.get(), 'd');
  auto nul = bytesStream(std::string("\0", 1));
  EXPECT_EQ(read_zstring(nul), "");
  auto none = bytesStream("abc");
  // Text with no NUL before the end, or an empty stream, throws instead of returning a partial
  // string.
  EXPECT_THROW(read_zstring(none), ReadFileError);
  EXPECT_TRUE(none.fail());
  auto empty = bytesStream("");
  EXPECT_THROW(read_zstring(empty), ReadFileError);
}

TEST(RivoBinaryStream, EverythingLeftOfAStreamOfAnyLength) {
  // The counts straddle 1024 so that results on either side of that size are checked. The i·7 byte
  // pattern makes any shift or repeat show up in the comparison.
  for (std::size_t n : {0u, 1u, 1023u, 1024u, 1025u, 5000u}) {
    SCOPED_TRACE(n);
    std::string bytes(n + 3, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    auto in = bytesStream(bytes);
    // read_everything returns only what follows the current position, here after 3 skipped bytes.
    in.ignore(3);
    const auto rest = read_everything(in);
    ASSERT_EQ(rest.size(), n);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), bytes.begin() + 3));
  }
}

TEST(RivoBinaryStream, WritersProduceTheBytesTheReadersTake) {
  std::ostringstream out(std::ios::out | std::ios::binary);
  write_uint8(out, 0xfe);
  write_uint16(out, 0x1234);
  write_float(out, 3.5f);
  // Only the low 16 bits of each component are written: 70000 is 0x11170, which gives bytes 70 11.
  // -1 gives ff ff, and 7 gives 07 00.
  write_ivec3_as_uint16_triple(out, glm::ivec3(70000, -1, 7));  // low 16 bits
  write_zstring(out, "map");
  const std::string bytes = out.str();
  // The total is 1 + 2 + 4 + 6 + 4 = 17 bytes, with the string's NUL included.
  ASSERT_EQ(bytes.size(), 1u + 2 + 4 + 6 + 4);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xfe);
  EXPECT_EQ(bytes.substr(1, 2), std::string("\x34\x12", 2));
  EXPECT_EQ(bytes.substr(7, 6), std::string("\x70\x11\xff\xff\x07\x00", 6));
  EXPECT_EQ(bytes.substr(13), std::string("map\0", 4));
  auto in = bytesStream(bytes);
  read_uint8(in);
  read_uint16(in);
  EXPECT_EQ(read_float(in), 3.5f);

  // A stream that cannot take the bytes.
  std::ostringstream broken;
  // With badbit set, every write fails, and both writers turn that into WriteFileError.
  broken.setstate(std::ios::badbit);
  try {
    write_uint16(broken, 1);
    FAIL() << "no error";
  } catch (const WriteFileError& e) {
    EXPECT_STREQ(e.what(), "error writing to binary file");
  }
  EXPECT_THROW(write_zstring(broken, "x"), WriteFileError);
}

TEST(RivoFileNames, HelpersOnFoldersBaseNamesAndExtensions) {
  const std::string name = "/a/b/c.fmr";
  EXPECT_EQ(getPath(name), "/a/b/");
  EXPECT_EQ(getFileName(name), "c.fmr");
  EXPECT_EQ(removeExtension(name), "/a/b/c");
  EXPECT_EQ(replaceExtension(name, "map"), "/a/b/c.map");
  EXPECT_EQ(addToFileName(name, "_undist"), "/a/b/c_undist.fmr");
  EXPECT_EQ(addToFileNameNewExtension(name, "_vdm.map"), "/a/b/c_vdm.map");
  EXPECT_EQ(replacePath(name, "/x/"), "/x/c.fmr");

  // The extension is cut at the last dot in the whole path, even one inside a folder name. A name
  // without a dot comes back unchanged.
  EXPECT_EQ(removeExtension("/a.b/c"), "/a");  // a dot in a folder counts
  EXPECT_EQ(removeExtension("c"), "c");
  EXPECT_EQ(addToFileName("c", "_undist"), "c_undist");
  EXPECT_EQ(getPath("c.fmr"), "");
  EXPECT_EQ(getFileName("c.fmr"), "c.fmr");
  EXPECT_EQ(getPath("C:\\data/x\\r.dmr"), "C:\\data/x\\");
  EXPECT_EQ(getFileName("C:\\data\\r.dmr"), "r.dmr");
  // The suffix goes before the last dot only, so "r.v1" stays whole.
  EXPECT_EQ(addToFileName("r.v1.dmr", "_undist"), "r.v1_undist.dmr");

  // The match is case-sensitive and needs a dot right before the extension. ".fmr" alone matches,
  // but "fmr" and "x.afmr" do not.
  EXPECT_TRUE(hasExtension("x.fmr", "fmr"));
  EXPECT_FALSE(hasExtension("x.FMR", "fmr"));
  EXPECT_FALSE(hasExtension("fmr", "fmr"));
  EXPECT_TRUE(hasExtension(".fmr", "fmr"));
  EXPECT_FALSE(hasExtension("x.afmr", "fmr"));
}

TEST(RivoFileNames, QuotesLastCharactersAndEnclosingWhiteSpace) {
  EXPECT_EQ(extractPartBetweenQuotes("a \"b c\" d \"e\""), "b c");
  // With one quote, the part runs from it to the end of the text. With no quote, the result is
  // empty.
  EXPECT_EQ(extractPartBetweenQuotes("a \"b c"), "b c");
  EXPECT_EQ(extractPartBetweenQuotes("abc"), "");
  EXPECT_EQ(getLastCharacters("abcdef", 3), "def");
  EXPECT_EQ(getLastCharacters("ab", 3), "ab");
  EXPECT_EQ(removeEnclosingWhiteSpaces(" \t\r\nab c\v\f "), "ab c");
  EXPECT_EQ(removeEnclosingWhiteSpaces(""), "");
  // Text made only of white space comes back unchanged, not as an empty string.
  EXPECT_EQ(removeEnclosingWhiteSpaces(" \t\n"), " \t\n");
}

TEST(RivoErrors, FileErrorsShareTheirBaseAndCarryTheirText) {
  // Catching IOError, or std::runtime_error, covers the open, read and write errors alike.
  static_assert(std::is_base_of_v<std::runtime_error, IOError>);
  static_assert(std::is_base_of_v<IOError, ReadFileError>);
  static_assert(std::is_base_of_v<IOError, WriteFileError>);
  static_assert(std::is_base_of_v<IOError, OpenFileError>);
  const std::string path = "/tmp/x.fmr";
  try {
    throw OpenFileError("Failed opening for reading: " + path);
  } catch (const IOError& e) {
    EXPECT_EQ(std::string(e.what()), "Failed opening for reading: /tmp/x.fmr");
  }
  EXPECT_STREQ(WriteFileError("w").what(), "w");
  EXPECT_STREQ(ReadFileError(std::string("r")).what(), "r");

  try {
    const int dim1 = 2, dim2 = 3;
    // A failed RIVO_ASSERT throws std::logic_error. Its text is "assertion failure (" then the
    // file and line given, then "): " and the condition as written.
    RIVO_ASSERT(dim1 == dim2, "src/distance", 15);
    FAIL() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "assertion failure (src/distance:15): dim1 == dim2");
  }
}

}  // namespace
