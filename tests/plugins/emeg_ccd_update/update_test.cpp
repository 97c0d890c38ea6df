// UpdateCCD through the stand-in host: head points imported, saved, registered and loaded
// back, then brought into the host frame and written as text, display coordinates and CCD
// records, each checked against a long-double computation and the test's own byte reader.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

#include "ccd_fixtures.h"
#include "transform_reference.h"
#include "zrtest/limited_folder.h"

namespace {
using namespace ccd_test;
namespace fs = std::filesystem;

// The box text the tests expect whenever a CCD is not written; kUnregistered is the box for an SFH
// that has no registration block.
const char* const kNotPerformed = "Update of the channel configuration data NOT performed!";
const char* const kUnregistered =
    "Coordinate Transformation not yet performed for this SFH.\nNo CCD update possible! Please "
    "first register this SFH to a head mesh and then load it back to this dialog.";
// A CCD is a 584-byte header followed by 420 bytes per channel record, the layout LoadedCcd
// writes. A file size of 584 + 420 n therefore means that no transformation records follow.
constexpr size_t kHeaderBytes = 584, kChannelBytes = 420;

// The host's registration: translation, angles, scale and centre.
struct Registration {
  V3 t, a, s, c;
};
// kRegistration is used by most tests. kIdentity has zero translation and angles, unit scale and
// centre 128, which reduces the transform to the bare axis change.
const Registration kRegistration = {
    {2.5f, -1.25f, 4.0f}, {10.0f, -20.0f, 30.0f}, {1.05f, 0.95f, 1.1f}, {127.5f, 130.0f, 126.0f}};
const Registration kIdentity = {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {128, 128, 128}};

// Nine significant digits read back as the same float, so the values the plug-in reads from an SFH
// equal the V3 the test started from.
std::string Numbers(const V3& v) {
  std::ostringstream text;
  text.precision(9);
  text << v[0] << ' ' << v[1] << ' ' << v[2];
  return text.str();
}

// The eight lines the host appends to a registered SFH.
std::string RegistrationBlock(const Registration& r) {
  return "Coregistration to mesh: head.srf\n" + Numbers(r.t) + " " + Numbers(r.a) + " " +
         Numbers(r.s) +
         "\nFiducials found:\nNAS 0 80 0\nLPA -70 0 0\nRPA 70 0 0\nRMS error: 0.8 mm\n" +
         Numbers(r.c) + "\n";
}

// Writes the point count, then one line per point with its label, x, y, z and four integers. Every
// caller puts the three fiducials first and the electrodes after them.
std::string SfhText(const std::vector<std::pair<std::string, V3>>& points) {
  std::string text = "NrOfPoints: " + std::to_string(points.size()) + "\n";
  for (const auto& [label, p] : points)
    text += label + " \t " + Numbers(p) + " \t 3 \t 255 \t 0 \t 0\n";
  return text;
}

// The points of an SFH as the test reads them: label and x, y, z of each point line.
std::vector<V3> ReadSfhPoints(const std::string& path) {
  // Skips the first word and then reads the count; a negative count gives no points. The four
  // integers after x, y, z are read so the stream reaches the next line's label.
  std::istringstream in(zrtest::ReadFileText(path));
  std::string word;
  int n = 0;
  in >> word >> n;
  std::vector<V3> points(size_t(std::max(n, 0)));
  for (V3& p : points) {
    int d, r, g, b;
    in >> word >> p[0] >> p[1] >> p[2] >> d >> r >> g >> b;
  }
  return points;
}

// Runs in `folder`, where the update writes its text outputs.
class InFolder {
 public:
  // Sets the process's working folder for the object's lifetime and restores the earlier one in
  // the destructor; the text outputs of the update land in that folder.
  explicit InFolder(const fs::path& folder) : previous_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~InFolder() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

// A CCD as the test's own byte reader sees it.
struct CcdView {
  zrtest::Bytes bytes;
  explicit CcdView(const std::string& path) : bytes(zrtest::ReadFileBytes(path)) {}
  // Reads a zero-terminated name of at most 256 bytes starting at at; the header's two names start
  // at 1 and 257, after the single byte at 0.
  std::string Name(size_t at) const {
    std::string name;
    for (size_t i = at; i < at + 256 && bytes[i]; ++i) name.push_back(char(bytes[i]));
    return name;
  }
  std::string CtcName() const { return Name(1); }
  std::string PrtName() const { return Name(257); }
  // The offsets follow the header LoadedCcd writes: byte 0, two 256-byte names up to 513, the
  // channel count at 513, the second count at 537 and the transformation count at 575.
  unsigned Channels() const { return zrtest::U16At(bytes, 513); }
  unsigned Exported() const { return zrtest::U16At(bytes, 537); }
  unsigned Transformations() const { return bytes[575]; }
  // Record i starts at 584 + 420 i, so the second record starts at 1004.
  size_t Record(size_t i) const { return kHeaderBytes + kChannelBytes * i; }
  unsigned Type(size_t i) const { return bytes[Record(i) + 34]; }
  // Three consecutive doubles, 8 bytes apart, starting at offset; the position, second coil and
  // orientation sit at 133, 157 and 181 of a record, 24 bytes each.
  std::array<double, 3> Vector(size_t i, size_t offset) const {
    return {zrtest::F64At(bytes, Record(i) + offset), zrtest::F64At(bytes, Record(i) + offset + 8),
            zrtest::F64At(bytes, Record(i) + offset + 16)};
  }
  std::array<double, 3> Position(size_t i) const { return Vector(i, 133); }
  std::array<double, 3> SecondCoil(size_t i) const { return Vector(i, 157); }
  std::array<double, 3> Orientation(size_t i) const { return Vector(i, 181); }
};

void ExpectNear(const std::array<double, 3>& got, const L3& want, double tolerance) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], double(want[k]), tolerance) << "component " << k;
}

// The CCD holds positions 128 below the host frame, while the text output holds them in the host
// frame, so only the CCD checks go through this.
L3 Minus128(L3 v) {
  for (auto& x : v) x -= 128;
  return v;
}

// The lines of a text output, each split into its label and three numbers.
struct TextRow {
  std::string label;
  std::array<double, 3> v;
};
// Splits each line into its kind and label, joined as in "EEG CH1" or "MEG PRI1", followed by
// three numbers.
std::vector<TextRow> ReadRows(const std::string& path) {
  std::vector<TextRow> rows;
  std::istringstream in(zrtest::ReadFileText(path));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    TextRow row;
    std::string kind;
    fields >> kind >> row.label >> row.v[0] >> row.v[1] >> row.v[2];
    row.label = kind + " " + row.label;
    rows.push_back(row);
  }
  return rows;
}

// One row per line, with as many numbers as the line holds; the tests expect 3 per row of
// Coords3D.txt and 2 per row of Coords2D.txt.
std::vector<std::vector<double>> ReadMatrix(const std::string& path) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(zrtest::ReadFileText(path));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    rows.emplace_back();
    for (double v; fields >> v;) rows.back().push_back(v);
  }
  return rows;
}

// Display coordinates of a host-frame position, in long double.
std::array<long double, 5> Display(const L3& p) {
  // For example, host (64, 128, 64) gives x = -64, y = 0, z = -64, so 3-D (z, x, y) = (-64, -64,
  // 0); theta = atan2(64, 64) = pi/4 and phi = acos(0) = pi/2, so both 2-D values are cos(pi/4) /
  // 2 = 0.353553.
  const long double x = p[0] - 128, y = p[1] - 128, z = p[2] - 128;
  const long double theta = std::atan2(-x, -z);
  const long double phi = std::acos(-y / std::sqrt(x * x + y * y + z * z));
  const long double pi = std::numbers::pi_v<long double>;
  return {z, x, y, std::cos(theta) * phi / pi, std::sin(theta) * phi / pi};
}

// --- The whole road, EEG ------------------------------------------------------------------------

// The script's table parameters as ImportFromDAT left them, for SaveTableToSFH.
Call SaveCallFromTable(const Outcome& imported, int rows, const std::string& sfh) {
  // Rebuilds the table that ImportFromDAT left. Row i gets its number, the label CH<i>L, x, y, z
  // from CH<i>X, Y, Z in columns 3 to 5, and D, R, G, B in columns 6 to 9. A value that is missing
  // becomes "?", NaN or -1.
  Call call{.command = "SaveTableToSFH", .saveFiles = {sfh}};
  call.ints["n_rows"] = rows;
  for (int i = 1; i <= rows; ++i) {
    const std::string ch = "CH" + std::to_string(i), txt = "txt_" + std::to_string(i) + "_";
    call.strings[txt + "1"] = std::to_string(i);
    call.strings[txt + "2"] = imported.Set(ch + "L").value_or("?");
    const char* xyz[] = {"X", "Y", "Z"};
    for (int k = 0; k < 3; ++k)
      call.floats[txt + std::to_string(3 + k)] =
          std::stof(imported.Set(ch + xyz[k]).value_or("nan"));
    const char* colour[] = {"D", "R", "G", "B"};
    for (int k = 0; k < 4; ++k)
      call.ints[txt + std::to_string(6 + k)] =
          std::stoi(imported.Set(ch + colour[k]).value_or("-1"));
  }
  return call;
}

TEST(CcdUpdateRun, ElectrodesFromImportToANewCCD) {
  zrtest::TempDir dir;
  InFolder here(dir.path());
  const std::string dat = dir / "cap.dat", sfh = dir / "cap.sfh", ccd = dir / "cap.ccd";
  zrtest::WriteFileText(
      dat,
      "Nz 1 0.0 9.1 -1.0\nLPA 2 -7.2 0.0 -2.5\nRPA 3 7.2 0.0 -2.5\n"
      "Fp1 4 -2.9 8.4 3.1\nCz 5 0.0 0.0 10.2\nO2 6 2.9 -8.6 2.7\nT7 7 -8.1 -0.4 1.3\n");
  // ImportFromDAT reads the seven lines, three fiducials and four electrodes, into the table that
  // SaveTableToSFH then writes.
  Outcome out = RunCall({.command = "ImportFromDAT", .openFiles = {dat}});
  ASSERT_TRUE(out.result);
  ASSERT_TRUE(RunCall(SaveCallFromTable(out, 7, sfh)).result);
  {
    // Appending the block gives the saved SFH the registration the host adds, and LoadSFH then
    // reads the registered file back.
    std::ofstream append(sfh, std::ios::app);
    append << RegistrationBlock(kRegistration);
  }
  out = RunCall({.command = "LoadSFH", .openFiles = {sfh}});
  ASSERT_TRUE(out.result);
  EXPECT_EQ(zrsim::intParameter("NrOfPoints"), 7);

  // Without CCDInputFileName the update asks for a new CCD through the save dialog, whose texts
  // are checked below, and sets the chosen name back as CCDInputFileName.
  out =
      RunCall({.command = "UpdateCCD", .strings = {{"SFHInputFileName", sfh}}, .saveFiles = {ccd}});
  ASSERT_TRUE(out.result) << testing::PrintToString(out.log);
  EXPECT_TRUE(out.boxes.empty());
  EXPECT_EQ(out.Set("CCDInputFileName"), ccd);
  EXPECT_EQ(out.dialogs.back().texts,
            (std::vector<std::string>{"Please specify name and path for the new CCD file ...",
                                      "*.ccd", "CCD file (*.ccd)"}));
  // No busy cursor may be left showing, and no box may have been shown while it was up.
  EXPECT_FALSE(zrsim::busyCursorShown());
  EXPECT_EQ(out.counters.boxesUnderBusyCursor, 0);
  EXPECT_TRUE(out.errors.empty()) << out.errors.front();

  const Registration& r = kRegistration;
  // The points are read back from the saved SFH rather than from the DAT text, so the reference
  // starts from the same floats the plug-in reads.
  const std::vector<V3> points = ReadSfhPoints(sfh);
  ASSERT_EQ(points.size(), 7u);
  // 32 * FLT_EPSILON * 300 is about 1.1e-3, for host coordinates up to about 300.
  const double tolerance = FloatTolerance(300.0);

  // The CCD: four electrodes after the three fiducials.
  const CcdView view(ccd);
  // Seven points make four channels, because the first three are fiducials; the file size leaves
  // no room for transformation records.
  ASSERT_EQ(view.bytes.size(), kHeaderBytes + 4 * kChannelBytes);
  EXPECT_EQ(view.CtcName(), "<none>");
  EXPECT_EQ(view.PrtName(), "<none>");
  EXPECT_EQ(view.Channels(), 4u);
  EXPECT_EQ(view.Exported(), 4u);
  EXPECT_EQ(view.Transformations(), 0u);
  const std::vector<TextRow> rows = ReadRows("EEG_Configuration_TL.txt");
  const auto coords3 = ReadMatrix("Coords3D.txt");
  const auto coords2 = ReadMatrix("Coords2D.txt");
  ASSERT_EQ(rows.size(), 4u);
  ASSERT_EQ(coords3.size(), 4u);
  ASSERT_EQ(coords2.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("channel " + std::to_string(i + 1));
    // points[3 + i] skips the three fiducials, so channel i comes from SFH point 4 + i.
    const L3 host = ReferencePoint(r.c, r.t, r.a, r.s, points[3 + i]);
    EXPECT_EQ(view.Type(i), 1u);
    EXPECT_EQ(view.bytes[view.Record(i) + 32], 1u);  // good
    EXPECT_EQ(view.bytes[view.Record(i) + 33], 1u);  // exported
    ExpectNear(view.Position(i), Minus128(host), tolerance);
    // An EEG channel has no second coil, so its three doubles must be exactly zero.
    ExpectNear(view.SecondCoil(i), {0, 0, 0}, 0.0);
    EXPECT_EQ(rows[i].label, "EEG CH" + std::to_string(i + 1));
    ExpectNear(rows[i].v, host, tolerance);
    const auto display = Display(host);
    ASSERT_EQ(coords3[i].size(), 3u);
    ASSERT_EQ(coords2[i].size(), 2u);
    // The 3-D display values get a relative tolerance of 1e-5 plus 1e-3 absolute; the 2-D values,
    // phi / pi scaled by a cosine or sine, lie in [-1, 1] and get 1e-5.
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(coords3[i][k], double(display[k]), 1e-5 * std::fabs(double(display[k])) + 1e-3);
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(coords2[i][k], double(display[3 + k]), 1e-5);
  }
  // The fiducials are logged in the host frame.
  const L3 nasion = ReferencePoint(r.c, r.t, r.a, r.s, points[0]);
  // The nasion's coordinates are the second line after this heading in the log, and sscanf must
  // find three numbers there.
  const auto logged =
      std::find(out.log.begin(), out.log.end(), "Computed fiducial point coordinates:");
  ASSERT_NE(logged, out.log.end());
  double x, y, z;
  ASSERT_EQ(std::sscanf((logged + 2)->c_str(), "%lf %lf %lf", &x, &y, &z), 3);
  ExpectNear({x, y, z}, nasion, 1e-4 + tolerance);
  EXPECT_NE(std::find(out.log.begin(), out.log.end(), "Number of channels successfully read : 4"),
            out.log.end());
}

// A zero registration with scale 1 is the axis change about c: (c1 - y, c2 - z, c3 - x).
TEST(CcdUpdateRun, AZeroRegistrationIsTheAxisChangeWithItsDisplayCoordinates) {
  zrtest::TempDir dir;
  InFolder here(dir.path());
  const std::string sfh = dir / "zero.sfh", ccd = dir / "zero.ccd";
  // E1 (64, 64, 0) becomes (128 - 64, 128 - 0, 128 - 64) = (64, 128, 64) and E2 (10, 20, 30)
  // becomes (108, 98, 118); in the CCD both lie 128 lower.
  zrtest::WriteFileText(sfh, SfhText({{"Nz", {0, 80, 0}},
                                      {"LPA", {-70, 0, 0}},
                                      {"RPA", {70, 0, 0}},
                                      {"E1", {64, 64, 0}},
                                      {"E2", {10, 20, 30}}}) +
                                 RegistrationBlock(kIdentity));
  Outcome out =
      RunCall({.command = "UpdateCCD", .strings = {{"SFHInputFileName", sfh}}, .saveFiles = {ccd}});
  ASSERT_TRUE(out.result);
  const CcdView view(ccd);
  ASSERT_EQ(view.Channels(), 2u);
  EXPECT_EQ(view.Position(0), (std::array<double, 3>{-64, 0, -64}));    // host (64, 128, 64)
  EXPECT_EQ(view.Position(1), (std::array<double, 3>{-20, -30, -10}));  // host (108, 98, 118)
  // Each channel is one line in the text output, with nine decimals per number.
  EXPECT_EQ(zrtest::ReadFileText("EEG_Configuration_TL.txt"),
            "EEG CH1 64.000000000 128.000000000 64.000000000\n"
            "EEG CH2 108.000000000 98.000000000 118.000000000\n");
  // (64, 128, 64): 3-D (-64, -64, 0), 2-D at theta pi/4 and phi pi/2.
  std::istringstream three(zrtest::ReadFileText("Coords3D.txt"));
  std::istringstream two(zrtest::ReadFileText("Coords2D.txt"));
  std::string line;
  std::getline(three, line);
  EXPECT_EQ(line, "  -64   -64     0 ");
  std::getline(two, line);
  EXPECT_EQ(line, "0.353553 0.353553 ");
}

// --- MEG ---------------------------------------------------------------------------------------

TEST(CcdUpdateRun, CoilsFromAPOSFile) {
  zrtest::TempDir dir;
  InFolder here(dir.path());
  const std::string sfh = dir / "head.sfh", pos = dir / "coils.pos", ccd = dir / "meg.ccd";
  zrtest::WriteFileText(sfh,
                        SfhText({{"Nz", {0, 80, 0}}, {"LPA", {-70, 0, 0}}, {"RPA", {70, 0, 0}}}) +
                            RegistrationBlock(kRegistration));
  // Each row is one channel of nine numbers in metres, read below in this order: first coil x, y,
  // z, then second coil x, y, z, then orientation x, y, z.
  const float coils[3][9] = {{0.012f, 0.081f, 0.045f, 0.013f, 0.095f, 0.052f, 0.1f, 0.9f, 0.42f},
                             {-0.063f, 0.002f, 0.071f, -0.074f, 0.001f, 0.083f, -0.7f, 0.0f, 0.71f},
                             {0.0f, -0.09f, 0.03f, 0.0f, -0.1f, 0.035f, 0.0f, -1.0f, 0.0f}};
  std::string text;
  for (const auto& coil : coils) {
    // std::to_string writes six decimals, so 0.012f is written as "0.012000"; the reference reads
    // these strings back instead of using coils directly.
    for (float v : coil) text += std::to_string(v) + " ";
    text += "\n\n";  // blank lines between channels are passed over
  }
  zrtest::WriteFileText(pos, text);
  Outcome out = RunCall({.command = "UpdateCCD",
                         .strings = {{"SFHInputFileName", sfh}, {"POSInputFileName", pos}},
                         .saveFiles = {ccd}});
  ASSERT_TRUE(out.result) << testing::PrintToString(out.log);

  const Registration& r = kRegistration;
  const CcdView view(ccd);
  ASSERT_EQ(view.Channels(), 3u);
  const std::vector<TextRow> rows = ReadRows("MEG_Configuration_TL.txt");
  // Three channels give three rows each, in the order PRI, SEC, ORI.
  ASSERT_EQ(rows.size(), 9u);
  const double tolerance = FloatTolerance(300.0);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("channel " + std::to_string(i + 1));
    // The file's values in metres, read as the plug-in reads them, then in millimetres.
    V3 first, second, orientation;
    // Channel i skips the 9 i numbers of the channels before it; to operator>> the blank lines are
    // only whitespace.
    std::istringstream fields(text.substr(0));
    for (size_t skip = 0; skip < i; ++skip) {
      float ignored;
      for (int k = 0; k < 9; ++k) fields >> ignored;
    }
    for (float& v : first) fields >> v;
    for (float& v : second) fields >> v;
    for (float& v : orientation) fields >> v;
    // Converts metres to millimetres in long double, so the reference adds no float rounding of
    // its own to the scaling.
    const L3 firstMm = {1000.0L * first[0], 1000.0L * first[1], 1000.0L * first[2]};
    const L3 secondMm = {1000.0L * second[0], 1000.0L * second[1], 1000.0L * second[2]};
    const L3 p1 = ReferencePoint(r.c, r.t, r.a, r.s, firstMm);
    const L3 p2 = ReferencePoint(r.c, r.t, r.a, r.s, secondMm);
    // The orientation is rotated by the angles only: it is not scaled, moved or converted to
    // millimetres, hence its tolerance of FloatTolerance(2).
    const L3 o = ReferenceDirection(r.a, orientation);
    // The test expects type 2 for these MEG channels, where the EEG tests expect 1.
    EXPECT_EQ(view.Type(i), 2u);
    ExpectNear(view.Position(i), Minus128(p1), tolerance);
    ExpectNear(view.SecondCoil(i), Minus128(p2), tolerance);
    ExpectNear(view.Orientation(i), o, FloatTolerance(2.0));
    const std::string n = std::to_string(i + 1);
    EXPECT_EQ(rows[3 * i].label, "MEG PRI" + n);
    EXPECT_EQ(rows[3 * i + 1].label, "MEG SEC" + n);
    EXPECT_EQ(rows[3 * i + 2].label, "MEG ORI" + n);
    ExpectNear(rows[3 * i].v, p1, tolerance);
    ExpectNear(rows[3 * i + 1].v, p2, tolerance);
    ExpectNear(rows[3 * i + 2].v, o, FloatTolerance(2.0));
  }
}

// --- In place ------------------------------------------------------------------------------------

// A CCD of `channels` records, each with its own name, label and colour, and `transformations`
// transformation records after them.
zrtest::ByteWriter LoadedCcd(unsigned channels, unsigned transformations, const std::string& ctc) {
  // The header is a zero byte, the CTC and PRT names in 256 bytes each, then counts and numbers
  // that an update in place must keep.
  zrtest::ByteWriter w;
  w.U8(0).Text(ctc, 256).Text("run1.prt", 256).U16(channels).F64(500.0).F64(2000.0).U32(1000);
  w.U16(2).U16(channels).F64(250.0).F64(2000.0).F64(0.0).F64(1996.0).U32(500);
  // The transformation count goes at 575 and eight bytes of 1 fill 576 to 584, ending the header.
  w.U8(transformations).Fill(1, 8);
  for (unsigned c = 0; c < channels; ++c) {
    // The name takes 32 bytes, then come 1 at 32, c % 2 at 33, type 1 at 34, and 0 and 7 at 35 and
    // 36.
    w.Text("Loaded" + std::to_string(c + 1), 32).U8(1).U8(c % 2).U8(1).U8(0).U8(7);
    // Twelve doubles from 37 to 133, different for each channel, so that a shifted or rewritten
    // record shows.
    for (int k = 0; k < 12; ++k) w.F64(0.5 * k + c);  // the auxiliary vectors
    w.Zeros(9 * 8);                                   // position, second coil, orientation
    // Fifteen doubles from 205, then a 16-byte label at 325, 75 zero bytes, and four bytes at 416
    // that end the record at 420.
    for (int k = 0; k < 15; ++k) w.F64(-1.0 * k);
    w.Text("L" + std::to_string(c), 16).Zeros(75).U8(10 + c).U8(20).U8(30).U8(4);
  }
  // 48 bytes of 0xAB per transformation record after the channels; the tests expect an update in
  // place to leave none of them.
  for (unsigned t = 0; t < transformations; ++t) w.Fill(0xAB, 48);
  return w;
}

// A head-point file of `electrodes` electrodes registered to the mesh, in `dir`.
std::string RegisteredSfh(const fs::path& dir, int electrodes) {
  // The fiducials come first, then electrodes E0 onward at (e, 50, 60), so each channel's expected
  // position follows from its index alone.
  const std::string sfh = (dir / "head.sfh").string();
  std::vector<std::pair<std::string, V3>> points = {
      {"Nz", {0, 80, 0}}, {"LPA", {-70, 0, 0}}, {"RPA", {70, 0, 0}}};
  for (int e = 0; e < electrodes; ++e)
    points.push_back({"E" + std::to_string(e), {float(e), 50, 60}});
  zrtest::WriteFileText(sfh, SfhText(points) + RegistrationBlock(kRegistration));
  return sfh;
}

// Updates the named CCD without a save dialog; the SFH and CCD names set here replace any that the
// caller passed in strings.
Outcome UpdateInPlace(const fs::path& dir, const std::string& ccd, int electrodes,
                      std::map<std::string, std::string> strings = {}) {
  strings["SFHInputFileName"] = RegisteredSfh(dir, electrodes);
  strings["CCDInputFileName"] = ccd;
  return RunCall({.command = "UpdateCCD", .strings = strings});
}

TEST(CcdUpdateRun, InPlaceKeepsWhatTheLoadedRecordsHold) {
  const struct {
    const char* name;
    unsigned loaded;
    int electrodes;
  } cases[] = {
      {"fewer loaded than updated", 2, 4}, {"more loaded than updated", 6, 4}, {"as many", 3, 3}};
  // The three cases have fewer loaded records than electrodes, more, and as many, covering records
  // kept, records dropped and records added.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::TempDir dir;
    InFolder here(dir.path());
    const std::string ccd = dir / "run1.ccd";
    const zrtest::ByteWriter before = LoadedCcd(c.loaded, 2, "run1.ctc");
    before.Save(ccd);
    Outcome out = UpdateInPlace(dir.path(), ccd, c.electrodes, {{"CTCInputFileName", "run1.ctc"}});
    ASSERT_TRUE(out.result) << testing::PrintToString(out.log);
    EXPECT_TRUE(out.dialogs.empty());
    EXPECT_EQ(out.Set("CCDInputFileName"), ccd);
    // These four lines must appear together in this order: the given CTC name, an empty PRT name
    // and two empty lines; std::search finds them as one run.
    const Lines names = {"// Druvel>>> Corresponding CTC file: run1.ctc",
                         "// Druvel>>> Corresponding PRT file: ", "", ""};
    EXPECT_NE(std::search(out.log.begin(), out.log.end(), names.begin(), names.end()),
              out.log.end());

    const CcdView view(ccd);
    const size_t n = size_t(c.electrodes);
    // One record is written per electrode; loaded records beyond them and both transformation
    // records are dropped.
    ASSERT_EQ(view.bytes.size(), kHeaderBytes + n * kChannelBytes);  // no transformation records
    EXPECT_EQ(view.Channels(), n);
    EXPECT_EQ(view.Exported(), n);
    EXPECT_EQ(view.Transformations(), 0u);
    EXPECT_EQ(view.CtcName(), "run1.ctc");
    EXPECT_EQ(view.PrtName(), "<none>");
    // The header's other fields as loaded.
    EXPECT_EQ(zrtest::F64At(view.bytes, 515), 500.0);
    // Offsets 515 and 535 still hold the 500.0 and the 2 that LoadedCcd wrote, and bytes 576 to
    // 584 still hold the eight filler bytes.
    EXPECT_EQ(zrtest::U16At(view.bytes, 535), 2u);
    EXPECT_TRUE(std::equal(view.bytes.begin() + 576, view.bytes.begin() + 584,
                           before.bytes().begin() + 576));
    for (size_t i = 0; i < n; ++i) {
      SCOPED_TRACE("channel " + std::to_string(i + 1));
      const size_t at = view.Record(i);
      EXPECT_EQ(view.Type(i), 1u);
      const L3 host = ReferencePoint(kRegistration.c, kRegistration.t, kRegistration.a,
                                     kRegistration.s, V3{float(i), 50, 60});
      ExpectNear(view.Position(i), Minus128(host), FloatTolerance(300.0));
      // A loaded record keeps every byte except the type at 34 and the position at 133 to 157, so
      // 0 to 34, 35 to 133 and 157 to 420 are compared with the loaded file.
      if (i < c.loaded) {
        // Every byte but the type and the position as loaded.
        const auto& old = before.bytes();
        EXPECT_TRUE(
            std::equal(view.bytes.begin() + at, view.bytes.begin() + at + 34, old.begin() + at));
        EXPECT_TRUE(std::equal(view.bytes.begin() + at + 35, view.bytes.begin() + at + 133,
                               old.begin() + at + 35));
        EXPECT_TRUE(std::equal(view.bytes.begin() + at + 157, view.bytes.begin() + at + 420,
                               old.begin() + at + 157));
      } else {
        // A new record: good, exported, nothing else but the type and the position.
        EXPECT_EQ(view.bytes[at + 32], 1u);
        EXPECT_EQ(view.bytes[at + 33], 1u);
        // In a new record the name bytes 0 to 32 and everything from 157 on must be zero.
        EXPECT_TRUE(std::all_of(view.bytes.begin() + at, view.bytes.begin() + at + 32,
                                [](auto b) { return b == 0; }));
        EXPECT_TRUE(std::all_of(view.bytes.begin() + at + 157, view.bytes.begin() + at + 420,
                                [](auto b) { return b == 0; }));
      }
    }
  }
}

// A write that fails part way (the file-size limit of a child process lies between the text
// outputs and the CCD) leaves the CCD being updated as it was, and no file beside it.
TEST(CcdUpdateRun, AFailedInPlaceWriteLeavesTheCCDAsItWas) {
  zrtest::TempDir dir;
  InFolder here(dir.path());
  const std::string ccd = dir / "run1.ccd";
  const zrtest::ByteWriter before = LoadedCcd(2, 1, "run1.ctc");
  before.Save(ccd);
  const std::set<std::string> filesBefore = dir.Files();
  // That limit is 1004 bytes: below the 1844 bytes of the updated CCD and, as the test expects,
  // above each text output.
  const rlim_t limit = kHeaderBytes + kChannelBytes;  // the update writes 584 + 3 * 420 bytes

  // fork confines the file-size limit and the changed signal disposition to the child; the parent
  // keeps its own limit and checks the files afterwards.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with EFBIG, "File too large", instead
    // of ending the process, so the update can report the failure.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small = {limit, limit};
    // If the limit cannot be set, the child exits with 3, which the parent's check for status 0
    // reports as a failure.
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(3);
    Outcome out = UpdateInPlace(dir.path(), ccd, 3);
    // The box and the line before the last name the CCD and the system's reason.
    const bool told =
        out.boxes == Lines{std::string(kNotPerformed) + "\n" + ccd + ": File too large"} &&
        out.log.size() >= 2 &&
        out.log[out.log.size() - 2] == "// Druvel> " + ccd + ": File too large." &&
        out.log.back() == "// Druvel>>>  Update of the channel configuration data NOT performed!";
    // The exit status carries the child's verdict: 0 only when the update returned false and
    // reported the failure as expected.
    _exit(!out.result && told ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WIFEXITED is false if the child was ended by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The CCD must still hold its loaded bytes, including its transformation record.
  EXPECT_EQ(zrtest::ReadFileBytes(ccd), before.bytes());
  // The text outputs were written below the limit; nothing else is left.
  std::set<std::string> expected = filesBefore;
  // Only head.sfh and the three text outputs may be new; any file left beside the CCD would show
  // in dir.Files().
  for (const char* name : {"head.sfh", "EEG_Configuration_TL.txt", "Coords3D.txt", "Coords2D.txt"})
    expected.insert(name);
  EXPECT_EQ(dir.Files(), expected);
  EXPECT_GT(fs::file_size(dir / "EEG_Configuration_TL.txt"), 0u);
}

// --- Edge cases and failures
// -------------------------------------------------------------------------

TEST(CcdUpdateRun, EdgeCasesAndFailures) {
  const std::string threePoints =
      SfhText({{"Nz", {0, 80, 0}}, {"LPA", {-70, 0, 0}}, {"RPA", {70, 0, 0}}});
  const std::string fivePoints = SfhText({{"Nz", {0, 80, 0}},
                                          {"LPA", {-70, 0, 0}},
                                          {"RPA", {70, 0, 0}},
                                          {"E1", {1, 2, 3}},
                                          {"E2", {4, 5, 6}}});
  const std::string block = RegistrationBlock(kRegistration);
  // The registration block with line `number` (from 1) replaced, or cut before it.
  const auto blockWith = [&](int number, const std::optional<std::string>& replacement) {
    std::istringstream in(block);
    std::string text;
    int k = 0;
    for (std::string line; std::getline(in, line);) {
      if (++k == number) {
        if (!replacement) break;
        line = *replacement;
      }
      text += line + "\n";
    }
    return text;
  };
  std::string longPos;
  // 1200 channels, more than the 1000 that the case expects to be written.
  for (int i = 0; i < 1200; ++i) longPos += "0.01 0.02 0.03 0.011 0.021 0.031 0 0 1\n";
  const std::string loadedCcd = "loaded.ccd";

  const struct Case {
    const char* name;
    std::string sfh;  // "": no SFH name given
    std::string pos;  // "": EEG
    std::map<std::string, std::string> strings;
    std::vector<std::optional<std::string>> save;
    bool directoryInTheWay = false;
    bool result = false;
    Lines boxes;
    std::string lastLine;             // @ stands for the SFH's path, % for the POS's
    std::optional<unsigned> written;  // channels of the CCD written; nothing: none
    std::string ctcName;
  } cases[] = {
      // clang-format off
      {.name = "no SFH named", .result = true,
       .boxes = {"SFH file not selected.\nPlease edit and create an SFH file from the table and "
                 "register the SFH to a head meash.\nThen re-load it to this dialog before updating "
                 "a CCD."},
       .lastLine = "// Druvel> Exiting plugin."},
      {.name = "three points only", .sfh = threePoints + block, .result = true,
       .lastLine = "No configuration specified."},
      {.name = "a 1200-line POS", .sfh = threePoints + block, .pos = longPos, .save = {"new.ccd"},
       .result = true, .lastLine = " ", .written = 1000u, .ctcName = "<none>"},
      {.name = "empty CTC name over a loaded one", .sfh = fivePoints + block,
       .strings = {{"CCDInputFileName", loadedCcd}}, .result = true, .lastLine = " ",
       .written = 2u, .ctcName = "<none>"},
      {.name = "CTC name too long for the CCD", .sfh = fivePoints + block,
       .strings = {{"CTCInputFileName", std::string(256, 'c')}},
       .lastLine = "// Druvel> CTCInputFileName is longer than a CCD holds (255 characters at "
                   "most). Exiting plugin."},
      {.name = "unregistered", .sfh = fivePoints, .result = true, .boxes = {kUnregistered},
       .lastLine = "// Druvel> Transformation not yet performed. Exiting plugin."},
      {.name = "registration line 2 not numeric",
       .sfh = fivePoints + blockWith(2, "1 2 3 x 5 6 7 8 9"),
       .lastLine = "// Druvel> Line 2 of the registration in @ does not hold 9 numbers. Exiting "
                   "plugin."},
      {.name = "registration line 8 short of a number",
       .sfh = fivePoints + blockWith(8, "127.5 130"),
       .lastLine = "// Druvel> Line 8 of the registration in @ does not hold 3 numbers. Exiting "
                   "plugin."},
      {.name = "registration line 5 missing", .sfh = fivePoints + blockWith(5, std::nullopt),
       .lastLine = "// Druvel> Line 5 of the registration is missing in @. Exiting plugin."},
      {.name = "a POS line of eight numbers", .sfh = threePoints + block,
       .pos = "0.01 0.02 0.03 0.011 0.021 0.031 0 0 1\n1 2 3 4 5 6 7 8\n",
       .lastLine = "// Druvel> Line 2 of % does not hold nine numbers. Exiting plugin."},
      {.name = "a folder in place of the text output", .sfh = fivePoints + block,
       .directoryInTheWay = true,
       .lastLine = "// Druvel> Could not write the file EEG_Configuration_TL.txt. Exiting plugin."},
      {.name = "save dialog cancelled", .sfh = fivePoints + block, .save = {std::nullopt},
       .boxes = {kNotPerformed},
       .lastLine = "// Druvel>>>  Update of the channel configuration data NOT performed!"},
      {.name = "unreadable CCD", .sfh = fivePoints + block,
       .strings = {{"CCDInputFileName", "absent.ccd"}},
       .lastLine = "// Druvel> Channel configuration data file incorrected or not selected."},
      // Values no channel position can be computed from are named; nothing is written.
      {.name = "a point at NaN",
       .sfh = SfhText({{"Nz", {0, 80, 0}}, {"LPA", {-70, 0, 0}}, {"RPA", {70, 0, 0}},
                       {"E1", {1, NAN, 3}}}) + block,
       .lastLine = "// Druvel> Point 4 of @ has the coordinate nan, which is not a finite "
                   "number. Exiting plugin."},
      {.name = "an infinite translation", .sfh = fivePoints + blockWith(2, "1 -inf 3 0 0 0 1 1 1"),
       .lastLine = "// Druvel> Line 2 of the registration in @ has the value -inf as its number "
                   "2. Exiting plugin."},
      {.name = "a NaN angle", .sfh = fivePoints + blockWith(2, "0 0 0 10 nan 30 1 1 1"),
       .lastLine = "// Druvel> Line 2 of the registration in @ has the value nan as its number "
                   "5. Exiting plugin."},
      {.name = "a zero scale", .sfh = fivePoints + blockWith(2, "0 0 0 0 0 0 1.05 0 1.1"),
       .lastLine = "// Druvel> Line 2 of the registration in @ has the scale 0 as its number 8. "
                   "Exiting plugin."},
      {.name = "a centre at infinity", .sfh = fivePoints + blockWith(8, "128 128 1e39"),
       .lastLine = "// Druvel> Line 8 of the registration in @ has the value inf as its number 3. "
                   "Exiting plugin."},
      {.name = "a POS coil at NaN", .sfh = threePoints + block,
       .pos = "0.01 0.02 0.03 0.011 0.021 0.031 0 0 1\n0.01 0.02 nan 0.011 0.021 0.031 0 0 1\n",
       .lastLine = "// Druvel> Line 2 of % has nan as its number 3, which is not finite. Exiting "
                   "plugin."},
      {.name = "a POS orientation at infinity", .sfh = threePoints + block,
       .pos = "0.01 0.02 0.03 0.011 0.021 0.031 0 inf 1\n",
       .lastLine = "// Druvel> Line 1 of % has inf as its number 8, which is not finite. Exiting "
                   "plugin."},
      // Metres taken to millimetres leave the float range.
      {.name = "a POS coil beyond the float range",
       .sfh = threePoints + blockWith(2, "0 0 0 0 0 0 1 1 1"),
       .pos = "0.01 0.02 0.03 1e36 0.021 0.031 0 0 1\n",
       .lastLine = "// Druvel> Channel 1: its second coil lies beyond the range of float numbers "
                   "in the host frame. Exiting plugin."},
      // clang-format on
  };
  // Each case uses its own folder as the working folder, so the text outputs of one case never
  // meet the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::TempDir dir;
    InFolder here(dir.path());
    Call call{.command = "UpdateCCD", .strings = c.strings, .saveFiles = c.save};
    const std::string sfh = dir / "head.sfh", pos = dir / "coils.pos";
    if (!c.sfh.empty()) {
      zrtest::WriteFileText(sfh, c.sfh);
      call.strings["SFHInputFileName"] = sfh;
    }
    if (!c.pos.empty()) {
      zrtest::WriteFileText(pos, c.pos);
      call.strings["POSInputFileName"] = pos;
    }
    if (c.directoryInTheWay) fs::create_directory(dir.path() / "EEG_Configuration_TL.txt");
    // A case that names loaded.ccd gets a four-channel CCD with the CTC name run1.ctc, written in
    // its folder and passed by full path.
    if (c.strings.count("CCDInputFileName") && c.strings.at("CCDInputFileName") == loadedCcd) {
      LoadedCcd(4, 0, "run1.ctc").Save(dir / loadedCcd);
      call.strings["CCDInputFileName"] = dir / loadedCcd;
    }
    Outcome out = RunCall(call);
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.boxes, c.boxes);
    std::string last = c.lastLine;
    // The first @ and the first % in the expected line become this case's SFH and POS paths.
    if (auto at = last.find('@'); at != std::string::npos) last.replace(at, 1, sfh);
    if (auto at = last.find('%'); at != std::string::npos) last.replace(at, 1, pos);
    ASSERT_FALSE(out.log.empty());
    EXPECT_EQ(out.log.back(), last);
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();

    // The file a case writes to is the loaded CCD when a CCD is named, and otherwise new.ccd, the
    // name that the save dialog returns in the cases that give it.
    const std::string written = c.strings.count("CCDInputFileName") ? std::string(dir / loadedCcd)
                                                                    : std::string(dir / "new.ccd");
    // A case with no written count only checks that no new.ccd appears when no CCD was named; no
    // CCD is read.
    if (!c.written) {
      if (!c.strings.count("CCDInputFileName")) {
        EXPECT_FALSE(zrtest::FileExists(written));
      }
      continue;
    }
    const CcdView view(written);
    // For the 1200-line POS this means 1000 records, that is 584 + 420 * 1000 = 420584 bytes.
    EXPECT_EQ(view.Channels(), *c.written);
    EXPECT_EQ(view.bytes.size(), kHeaderBytes + kChannelBytes * *c.written);
    EXPECT_EQ(view.CtcName(), c.ctcName);
  }
}

// An empty SFH has nothing to update from: the call ends as before, with true, and says why.
TEST(CcdUpdateRun, AnEmptySFHIsNamed) {
  zrtest::TempDir dir;
  InFolder here(dir.path());
  const std::string sfh = dir / "empty.sfh";
  zrtest::WriteFileText(sfh, "");
  Outcome out = RunCall({.command = "UpdateCCD", .strings = {{"SFHInputFileName", sfh}}});
  EXPECT_TRUE(out.result);
  EXPECT_EQ(out.log.back(),
            "// Druvel> The file " + sfh + " is empty: no head points to read. Exiting plugin.");
  EXPECT_TRUE(out.dialogs.empty());
  // Only the SFH is left in the folder: no text output and no CCD was written.
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"empty.sfh"}));
}

// No output of the update is written over a file the update reads or names, however the path
// reaches it (as given, through "./", a hard link); the inputs stay as they were.
TEST(CcdUpdateRun, NoOutputIsWrittenOverAnInput) {
  // In each case one output takes an input's name: either the new CCD through its save-dialog
  // name, or, with textOutput, an input named like a text output that the update writes in the
  // working folder.
  const struct {
    const char* name;
    const char* saveAs;     // the new CCD's name in the save dialog; "" for none
    const char* inputKind;  // the input it is
    const char* inputName;  // the input's name in the folder
    bool meg = false;
    const char* textOutput = "";  // a text output named like the input instead
  } cases[] = {
      {"the SFH", "head.sfh", "SFH", "head.sfh"},
      {"the SFH through a linked folder", "alias/head.sfh", "SFH", "head.sfh"},
      {"a hard link to the SFH", "link.sfh", "SFH", "head.sfh"},
      {"the POS file", "coils.pos", "POS", "coils.pos", true},
      {"the CTC the CCD names", "run1.ctc", "CTC", "run1.ctc"},
      {"the PRT the CCD names", "run1.prt", "PRT", "run1.prt"},
      {"a text output over the SFH", "", "SFH", "EEG_Configuration_TL.txt", false,
       "EEG_Configuration_TL.txt"},
      {"display coordinates over the POS file", "", "POS", "Coords3D.txt", true, "Coords3D.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::TempDir dir;
    InFolder here(dir.path());
    // The input under test gets the case's name, and the other inputs keep their usual names.
    const std::string sfhName = std::string(c.inputKind) == "SFH" ? c.inputName : "head.sfh";
    const std::string posName = std::string(c.inputKind) == "POS" ? c.inputName : "coils.pos";
    const std::string sfh = dir / sfhName, pos = dir / posName;
    const std::string sfhText =
        SfhText(
            {{"Nz", {0, 80, 0}}, {"LPA", {-70, 0, 0}}, {"RPA", {70, 0, 0}}, {"E1", {10, 20, 30}}}) +
        RegistrationBlock(kRegistration);
    const std::string posText = "0.01 0.02 0.03 0.011 0.021 0.031 0 0 1\n";
    zrtest::WriteFileText(sfh, sfhText);
    zrtest::WriteFileText(dir / "run1.ctc", "recording");
    zrtest::WriteFileText(dir / "run1.prt", "protocol");
    if (std::string(c.name) == "a hard link to the SFH")
      fs::create_hard_link(sfh, dir / "link.sfh");
    // alias points at the case's own folder, so alias/head.sfh reaches the SFH by another path; it
    // is made in every case, while only the hard-link case adds link.sfh.
    fs::create_directory_symlink(dir.path(), dir / "alias");
    Call call{.command = "UpdateCCD",
              .strings = {{"SFHInputFileName", sfh},
                          {"CTCInputFileName", dir / "run1.ctc"},
                          {"PRTInputFileName", dir / "run1.prt"}}};
    if (c.meg) {
      zrtest::WriteFileText(pos, posText);
      call.strings["POSInputFileName"] = pos;
    }
    // An empty saveAs leaves saveFiles empty; those are the text-output cases, which must end
    // before any save dialog.
    const std::string saved = *c.saveAs ? std::string(dir / c.saveAs) : std::string();
    if (!saved.empty()) call.saveFiles = {saved};
    Outcome out = RunCall(call);
    EXPECT_FALSE(out.result);
    const std::string output = *c.textOutput ? std::string(c.textOutput) : saved;
    // The input is named in the expected line by the path the update was given, not by the
    // output's path.
    const std::string input = std::string(c.inputKind) == "SFH"   ? sfh
                              : std::string(c.inputKind) == "POS" ? pos
                                                                  : std::string(dir / c.inputName);
    const std::string named = "// Druvel> The output " + output + " is the " + c.inputKind +
                              " file " + input + " of this update; it is not written over. " +
                              "Exiting plugin.";
    // The refusal must appear exactly once in the log.
    EXPECT_EQ(std::count(out.log.begin(), out.log.end(), named), 1)
        << testing::PrintToString(out.log);
    // Refusing the CCD name ends with the NOT performed box and log line; refusing a text output
    // ends with the refusal line itself and no box.
    if (*c.saveAs) {
      EXPECT_EQ(out.boxes, Lines{kNotPerformed});
      EXPECT_EQ(out.log.back(),
                "// Druvel>>>  Update of the channel configuration data NOT performed!");
    } else {
      EXPECT_TRUE(out.boxes.empty());
      EXPECT_EQ(out.log.back(), named);
    }
    // Every input must be byte for byte as before, and CCDInputFileName stays unset because no CCD
    // was written.
    EXPECT_EQ(zrtest::ReadFileText(sfh), sfhText);
    if (c.meg) {
      EXPECT_EQ(zrtest::ReadFileText(pos), posText);
    }
    EXPECT_EQ(zrtest::ReadFileText(dir / "run1.ctc"), "recording");
    EXPECT_EQ(zrtest::ReadFileText(dir / "run1.prt"), "protocol");
    EXPECT_FALSE(out.Set("CCDInputFileName"));
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  }
}

// --- Folders that are full or may not be written ---------------------------------------------

// The text outputs in a working folder that is full or read-only: the one that cannot be written
// is named with the system's reason on the line before the old one, no part of it is left, and
// an earlier update's file of that name stays as it was.
TEST(CcdUpdateWriteFailures, TextOutputsAreWholeOrNotThereAndNamedWithTheReason) {
  const std::string earlier = "EEG CH1 an earlier update's table\n";
  const struct {
    const char* name;
    bool readOnly;
    uint64_t leave;              // bytes left free in the working folder
    bool earlierTable;           // EEG_Configuration_TL.txt of an earlier update is there
    std::string failed, reason;  // the file not written, the system's words
    std::set<std::string> left;  // what the folder holds afterwards
  } cases[] = {
      // clang-format off
      {"full, a new table", false, 0, false, "EEG_Configuration_TL.txt",
       "No space left on device", {}},
      {"full, over an earlier empty table", false, 0, true, "EEG_Configuration_TL.txt",
       "No space left on device", {"EEG_Configuration_TL.txt"}},
      {"full after the table", false, 4096, false, "Coords3D.txt", "No space left on device",
       {"EEG_Configuration_TL.txt"}},
      {"read-only, over an earlier table", true, 0, true, "EEG_Configuration_TL.txt",
       "Read-only file system", {"EEG_Configuration_TL.txt"}},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::TempDir inputs;
    // The SFH lies in a separate folder, so it stays readable while the working folder is full or
    // read-only.
    const std::string sfh = RegisteredSfh(inputs.path(), 2);
    // A zrtest::LimitedFolder that Fill or MakeReadOnly below makes full or read-only; where
    // available() is false the test is skipped with its reason.
    zrtest::LimitedFolder work(256 * 1024);
    if (!work.available()) GTEST_SKIP() << work.why();
    // On the full disk the earlier table is empty: it holds no room the new one could be
    // written into in place.
    const std::string before = c.readOnly ? earlier : "";
    // In the read-only case the earlier table holds text, so that its survival can be seen.
    if (c.earlierTable) zrtest::WriteFileText(work / "EEG_Configuration_TL.txt", before);
    if (c.readOnly) {
      work.MakeReadOnly();
    } else {
      // Fill leaves c.leave bytes free: with 0 the first text output fails, and with 4096 the
      // table goes through and Coords3D.txt fails.
      work.Fill(c.leave);
    }
    InFolder here(work.path());
    // The run ends before it asks where the new CCD goes.
    Outcome out = RunCall({.command = "UpdateCCD", .strings = {{"SFHInputFileName", sfh}}});
    EXPECT_FALSE(out.result);
    EXPECT_TRUE(out.boxes.empty());
    ASSERT_GE(out.log.size(), 2u);
    EXPECT_EQ(out.log[out.log.size() - 2], "// Druvel> " + c.failed + ": " + c.reason + ".");
    EXPECT_EQ(out.log.back(),
              "// Druvel> Could not write the file " + c.failed + ". Exiting plugin.");
    EXPECT_EQ(work.Names(), c.left);
    if (c.earlierTable) {
      EXPECT_EQ(zrtest::ReadFileText(work / "EEG_Configuration_TL.txt"), before);
    } else if (c.left.count("EEG_Configuration_TL.txt")) {
      // A table written before the failure must be complete: two rows for the two electrodes.
      EXPECT_EQ(ReadRows(work / "EEG_Configuration_TL.txt").size(), 2u);
    }
    EXPECT_TRUE(out.dialogs.empty());
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  }
}

// The CCD in a folder that is full or read-only, new or updated in place: the box under its text
// and the line before the last name the CCD and the system's reason; a CCD that was there stays
// as it was and nothing is left beside it. A full disk takes an update in place that fits in the
// room of the CCD before, as a plain write would.
TEST(CcdUpdateWriteFailures, TheCCDIsWholeOrNotThereAndTheBoxNamesTheReason) {
  // The expected bytes of a successful update in place come first from a folder with room: two
  // loaded records and one transformation record updated to three electrodes.
  zrtest::TempDir roomy;
  const std::string roomyCcd = roomy / "run1.ccd";
  LoadedCcd(2, 1, "run1.ctc").Save(roomyCcd);
  {
    InFolder here(roomy.path());
    ASSERT_TRUE(UpdateInPlace(roomy.path(), roomyCcd, 3).result);
  }
  const zrtest::Bytes updated = zrtest::ReadFileBytes(roomyCcd);
  const struct {
    const char* name;
    bool readOnly, inPlace;
    std::string reason;  // empty: written
  } cases[] = {
      {"full, a new CCD", false, false, "No space left on device"},
      {"full, in place, within the room of the CCD before", false, true, ""},
      {"read-only, a new CCD", true, false, "Read-only file system"},
      {"read-only, in place", true, true, "Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::TempDir work;
    InFolder here(work.path());
    zrtest::LimitedFolder disk(256 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    // The CCD goes to the limited folder while the SFH and the text outputs go to work, so only
    // the CCD write meets the full or read-only folder.
    const std::string ccd = disk / (c.inPlace ? "run1.ccd" : "new.ccd");
    const zrtest::ByteWriter before = LoadedCcd(2, 1, "run1.ctc");
    if (c.inPlace) before.Save(ccd);
    if (c.readOnly) {
      disk.MakeReadOnly();
    } else {
      // Fill(0) leaves no free bytes.
      disk.Fill(0);
    }
    Outcome out = c.inPlace
                      ? UpdateInPlace(work.path(), ccd, 3)
                      : RunCall({.command = "UpdateCCD",
                                 .strings = {{"SFHInputFileName", RegisteredSfh(work.path(), 3)}},
                                 .saveFiles = {ccd}});
    if (c.reason.empty()) {
      EXPECT_TRUE(out.result);
      EXPECT_TRUE(out.boxes.empty());
      // On the full folder the update in place must give the same bytes as on the roomy one, and
      // leave no other file.
      EXPECT_EQ(zrtest::ReadFileBytes(ccd), updated);
      EXPECT_EQ(disk.Names(), std::set<std::string>{"run1.ccd"});
      continue;
    }
    EXPECT_FALSE(out.result);
    const std::string problem = ccd + ": " + c.reason;
    EXPECT_EQ(out.boxes, Lines{std::string(kNotPerformed) + "\n" + problem});
    ASSERT_GE(out.log.size(), 2u);
    EXPECT_EQ(out.log[out.log.size() - 2], "// Druvel> " + problem + ".");
    EXPECT_EQ(out.log.back(), "// Druvel>>>  " + std::string(kNotPerformed));
    if (c.inPlace) {
      EXPECT_EQ(zrtest::ReadFileBytes(ccd), before.bytes());
      EXPECT_EQ(disk.Names(), std::set<std::string>{"run1.ccd"});
    } else {
      EXPECT_TRUE(disk.Names().empty());
    }
    // The text outputs before it were written in the working folder.
    EXPECT_EQ(ReadRows(work / "EEG_Configuration_TL.txt").size(), 3u);
    // CCDInputFileName stays unset when the CCD is not written; the three rows checked above are
    // the three electrodes of RegisteredSfh.
    EXPECT_FALSE(out.Set("CCDInputFileName"));
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  }
}

}  // namespace
