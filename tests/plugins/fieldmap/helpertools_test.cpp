// File-name helpers, the file-type table, the modulo, menus and every name table of the
// fieldmap plug-in, against tables typed here.
#include "helpertools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "displayfuncs.h"
#include "zr/host_api.h"
#include "zrsim/host.h"

namespace {

using namespace morvane;

// Each row gives a name, a suffix and the expected result of appending the suffix before the
// extension.
struct NameCase {
  const char* name;
  const char* suffix;
  const char* expected;
};

TEST(FieldmapHelperTools, CreateFileNameKeepsTheTypeOfTheNamesOwnExtension) {
  const NameCase cases[] = {
      {"/d/x.nii", "_b0", "/d/x_b0.nii"},
      {"/d/x.fmr", "_b0", "/d/x_b0.fmr"},
      {"/d/phase.fmr", "_b0", "/d/phase_b0.fmr"},
      {"/d/x.hdr", "_radians", "/d/x_radians.hdr"},
      {"C:\\d\\x.img", "_masked", "C:\\d\\x_masked.img"},
      // ".gz" matches no row: the dot stays with an empty extension after it.
      {"x.nii.gz", "_b0", "x.nii_b0."},
      {"/d/x.txt", "_b0", "/d/x_b0."},
      // No dot at all: removeExtension gives "", so only the suffix is left.
      {"/d/noext", "_b0", "_b0."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(helperTools::createFileName(c.name, c.suffix), c.expected);
    // The same result is expected through help with std::string arguments as through the static
    // C-string form.
    EXPECT_EQ(help.createFileName(std::string(c.name), std::string(c.suffix)), c.expected);
  }
}

TEST(FieldmapHelperTools, FileTypeIdsBothWays) {
  // The file-type table as the plug-in documents it.
  const struct {
    int id;
    const char* extension;
  } table[] = {{1, "nii"},   {2, "hdr"},   {4, "img"},   {20, "vmr"},  {21, "fmr"},  {22, "amr"},
               {23, "stc"},  {24, "vtc"},  {25, "mtc"},  {26, "roi"},  {27, "voi"},  {28, "poi"},
               {29, "dmr"},  {30, "dwi"},  {101, "gz"},  {200, "map"}, {201, "vmp"}, {202, "smp"},
               {203, "glm"}, {204, "ava"}, {205, "ica"}, {206, "prt"}, {300, "srf"}, {301, "trf"},
               {302, "pos"}, {303, "rtc"}, {400, "bmp"}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.id);
    // true gives the pattern form with a leading asterisk; false gives the bare dotted extension.
    EXPECT_EQ(helperTools::getFileExtension(row.id, true), std::string("*.") + row.extension);
    EXPECT_EQ(helperTools::getFileExtension(row.id, false), std::string(".") + row.extension);
    const std::string file = std::string("/data/run1.") + row.extension;
    // Every row maps back from a name's last three characters, except the two-letter "gz".
    EXPECT_EQ(helperTools::getFileExtension(file), row.id == 101 ? -1 : row.id);
  }
  for (int unknown : {0, 3, 19, 102, 999, -1}) {
    SCOPED_TRACE(unknown);
    // An id outside the table yields only the prefix, with an empty extension.
    EXPECT_EQ(helperTools::getFileExtension(unknown, true), "*.");
    EXPECT_EQ(helperTools::getFileExtension(unknown, false), ".");
  }
  const struct {
    const char* name;
    int id;
  } names[] = {{"", -1},      {"ab", -1},    {"fm", -1}, {"x.gz", -1}, {"x.nii.gz", -1},
               {"x.NII", -1}, {"x.txt", -1}, {"nii", 1}, {"xfmr", 21}, {"a.b/c.vtc", 24}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    EXPECT_EQ(helperTools::getFileExtension(n.name), n.id);
  }
  // A null name gives -1 instead of being read.
  EXPECT_EQ(helperTools::getFileExtension(static_cast<const char*>(nullptr)), -1);
}

TEST(FieldmapHelperTools, BaseNamesPathsAndExtensions) {
  const struct {
    const char* path;
    bool stripext, appenddash;
    const char* expected;
  } bases[] = {
      {"/d/e/f.fmr", false, false, "f.fmr"},
      {"/d/e/f.fmr", true, false, "f"},
      {"/d/e/f.fmr", false, true, "f.fmr-"},
      {"/d/e/f.fmr", true, true, "f-"},
      {"noext", true, false, "noext"},
      {"/d/noext", true, true, "noext-"},
      {"/d.e/f", true, false, "f"},
      {"C:\\d\\e\\f.fmr", true, false, "f"},
      {"C:\\d\\e\\f.fmr", false, false, "f.fmr"},
      // The first character never counts as a separator.
      {"/f.fmr", false, false, "/f.fmr"},
      {"/f.fmr", true, false, "/f"},
      {"/d/", false, false, ""},
      {"", true, true, ""},
  };
  for (const auto& b : bases) {
    SCOPED_TRACE(testing::Message() << b.path << " " << b.stripext << b.appenddash);
    EXPECT_EQ(helperTools::getbasename(b.path, b.stripext, b.appenddash), b.expected);
  }
  // A null path gives an empty name.
  EXPECT_EQ(helperTools::getbasename(static_cast<const char*>(nullptr), false, false), "");

  const struct {
    const char* path;
    const char* folder;
  } folders[] = {{"name", "-1"},          {"", "-1"},
                 {"/d/e/f.fmr", "/d/e/"}, {"/f", "/"},
                 {"C:\\d\\f", "C:\\d\\"}, {"/d\\e/f", "/d\\e/"}};
  for (const auto& f : folders) {
    SCOPED_TRACE(f.path);
    EXPECT_EQ(helperTools::getfilepath(f.path), f.folder);
  }

  const struct {
    const char* name;
    const char* expected;
  } stripped[] = {{"noext", ""},    {"", "''"},  {"/d/x.nii.gz", "/d/x.nii"},
                  {"/d.e/f", "/d"}, {"x.", "x"}, {".hidden", ""}};
  for (const auto& r : stripped) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(helperTools::removeExtension(r.name), r.expected);
  }
  EXPECT_EQ(helperTools::removeExtension(static_cast<const char*>(nullptr)), "''");
  EXPECT_EQ(helperTools::exchangeExtension("/d/x.nii", ".fmr"), "/d/x.fmr");
  // Because the stem comes from removeExtension, a name without a dot keeps only the new
  // extension.
  EXPECT_EQ(helperTools::exchangeExtension("/d/x", ".fmr"), ".fmr");
  EXPECT_EQ(helperTools::openInstr("VMR"), "Please select the VMR file: ");
}

TEST(FieldmapHelperTools, StcFileNamesOfAnyLength) {
  EXPECT_EQ(helperTools::createstcfilename("run", "/d/", true, 7), "/d/run.stc");
  // true drops the number, false appends it, and a negative number keeps its minus sign.
  EXPECT_EQ(helperTools::createstcfilename("run", "/d/", false, 7), "/d/run7.stc");
  EXPECT_EQ(helperTools::createstcfilename("run", "/d/", false, -12), "/d/run-12.stc");
  // A folder far longer than any fixed buffer comes back whole.
  std::string folder = "/";
  while (folder.size() < 4000) folder += "abcdefghi/";
  EXPECT_EQ(helperTools::createstcfilename("run", folder.c_str(), true, 3), folder + "run.stc");
  // The std::string overload of the folder must give the same whole result.
  EXPECT_EQ(helperTools::createstcfilename("run", folder, false, 123456), folder + "run123456.stc");
}

TEST(FieldmapHelperTools, ModuloIsFlooredAndNeverDividesByZero) {
  const long double twoPi = 2.0L * 3.141592653589793238462643383279502884L;
  const struct {
    double a, b;
    long double expected;
  } cases[] = {
      {-0.5, double(twoPi), twoPi - 0.5L},
      {7.0, 3.0, 1.0L},
      {-7.0, 3.0, 2.0L},
      {7.0, -3.0, -2.0L},
      {6.0, 3.0, 0.0L},
      // b = 0 stands for 1e-12.
      {3.5e-12, 0.0, 0.5e-12L},
      {-0.25e-12, 0.0, 0.75e-12L},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " mod " << c.b);
    const double got = helperTools::modulo(c.a, c.b);
    // The tolerance is eight doubles' rounding steps of the larger of |a| and |b|, with 1e-12 in
    // place of a zero b.
    const long double scale =
        std::max<long double>(std::fabs(c.a), c.b != 0 ? std::fabs(c.b) : 1e-12L);
    EXPECT_NEAR(double(got), double(c.expected), double(8 * 2.3e-16L * scale));
  }
  // The test expects 1 from getsysbyteorder on its build host.
  EXPECT_EQ(helperTools::getsysbyteorder(), 1);
  EXPECT_STREQ(helperTools::getRepresentationDescription(48), "Rectangular/cartesian");
  EXPECT_STREQ(helperTools::getRepresentationDescription(49), "Polar");
  // Codes without a name give "Unknown".
  EXPECT_STREQ(helperTools::getRepresentationDescription(0), "Unknown");
  // The conversions are a factor of 1000 each way.
  EXPECT_DOUBLE_EQ(msec2sec(2.46), 0.00246);
  EXPECT_DOUBLE_EQ(sec2msec(0.00246), 2.46);
}

TEST(FieldmapHelperTools, DisplayMatrixLogsThroughThePrefixedLine) {
  // The simulated host is reset first so that only this test's log lines are captured, and access
  // must be initialised before logging.
  zrsim::reset();
  ASSERT_TRUE(InitZRAccess());
  const float m[3][3] = {{1.0f, 0.0f, -2.5f}, {0.0f, 1.0f, 0.0f}, {0.25f, 0.0f, 1.0f}};
  helperTools::displayMatrix33(m, "rotation");
  // The whole matrix arrives as one log line: the prefix, the title and a colon, then each row
  // after a newline and a tab, six decimals per value, with tabs between values.
  EXPECT_EQ(
      zrsim::logLines(),
      (std::vector<std::string>{"morvane > rotation: \n\t1.000000\t0.000000\t-2.500000\n\t"
                                "0.000000\t1.000000\t0.000000\n\t0.250000\t0.000000\t1.000000"}));
}

// Every name table typed as the plug-in documents it, with an id outside each table.
struct NameRow {
  int id;
  const char* name;
};
struct NameTable {
  const char* title;
  // The lookup is the name function under test; otherwise is the fallback expected for every id in
  // outside.
  const char* (*lookup)(int);
  std::vector<NameRow> rows;
  const char* otherwise;
  std::vector<int> outside;
};

TEST(FieldmapNames, EveryTable) {
  const NameTable tables[] = {
      {"colours",
       displayFuncs::getColorDescription,
       {{0, "Black"},
        {226, "Very dark orange"},
        {227, "Dark orange"},
        {228, "Orange"},
        {229, "Light orange"},
        {230, "Lighter orange"},
        {231, "Dark ochre"},
        {232, "Ochre"},
        {233, "Dark yellow"},
        {234, "Yellow"},
        {235, "Light yellow"},
        {236, "Bright sky blue"},
        {237, "Sky blue"},
        {238, "Light sky blue"},
        {239, "Towards petrol blue"},
        {240, "Petrol blue (TLZR segm. color)"},
        {241, "Aqua"},
        {242, "Aqua-green"},
        {243, "Menthol green"},
        {244, "Green"},
        {245, "Grass green"},
        {255, "White"}},
       "Unknown color",
       {1, 225, 246, 254, 256}},
      {"directions",
       displayFuncs::getPhaseEncodingDirString,
       {{1, "+x (right to left)"},
        {2, "-x (left to right)"},
        {3, "+y (anterior to posterior)"},
        {4, "-y (posterior to anterior)"},
        {5, "+z (inferior to superior)"},
        {6, "-z (superior to inferior)"}},
       "unknown",
       {0, 7, -1}},
      {"scalings",
       displayFuncs::getScale2RadString,
       {{1, "Scale to radians via Tormel and Kessom's linear transformation"}},
       "Scale to radians constant unknown",
       {0, 5}},
      {"document types",
       displayFuncs::getDocTypeString,
       {{1, "FMR"}, {2, "DMR"}, {3, "VMR"}, {4, "SRF"}},
       "Unknown",
       {0, 5}},
      {"steps",
       getfieldmapcorrectionname,
       {{50, "Prepare phase map (=> radians => Hertz)"},
        {52, "Unwrap phase map"},
        {53, "Collect acquisition parameters"},
        {54, "Compute field inhomogeneity map"},
        {55, "Compute pixel shift map"},
        {56, "Undistort EPI with pixel shift map"},
        {57, "Perform all steps at once"}},
       "Fieldmap correction",
       {49, 51, 58}},
      {"unwrapping",
       getunwrapmethodname,
       {{60, "Goldstein's method"},
        {61, "Quality guided unwrapping"},
        {62, "Mask cut algorithm"},
        {63, "Flynn's minimum discontinuity"},
        {64, "Weighted Full Multigrid (WFMG)"},
        {65, "3D (un)weighted Full Multigrid (3DWFMG)"}},
       "Unknown unwrap method",
       {59, 66}},
      {"conversions",
       getconversionname,
       {{40, "Polar to rectangular (phase+magn to cos+sin)"},
        {41, "Rectangular to polar (cos+sin to phase+magn)"},
        {42, "Scale to radians"},
        {43, "Radians to Hertz"},
        {44, "Fourier transform"},
        {45, "Inverse Fourier transform"}},
       "Conversion",
       {39, 46}},
      {"tools",
       gettoolname,
       {{30, "Invert"},
        {32, "DifferenceImage"},
        {33, "Brightness"},
        {46, "Merge two files to complex file"}},
       "Tool",
       {31, 34, 45}},
      {"segments",
       getsegmentname,
       {{31, "Histogram"}, {40, "Threshold"}, {42, "FindEdges"}, {43, "Create quality mask"}},
       "Segment",
       {30, 41, 44}},
      {"filters",
       getfiltername,
       {{1, "Delta"},
        {2, "Smooth"},
        {11, "ShiftSubtract"},
        {12, "EdgeDetection"},
        {13, "EdgeEnhancement"},
        {14, "Sobel"},
        {21, "Laplacian"},
        {25, "Filter"}},
       "Filter",
       {0, 3, 15, 22}},
  };
  for (const auto& table : tables) {
    SCOPED_TRACE(table.title);
    // Each documented id must give its name, and each neighbouring id outside the table must give
    // the fallback.
    for (const auto& row : table.rows) EXPECT_STREQ(table.lookup(row.id), row.name) << row.id;
    for (int id : table.outside) EXPECT_STREQ(table.lookup(id), table.otherwise) << id;
  }
  // The three further scalings each have a name of their own.
  const std::string two = displayFuncs::getScale2RadString(2);
  const std::string three = displayFuncs::getScale2RadString(3);
  const std::string four = displayFuncs::getScale2RadString(4);
  for (const auto& name : {two, three, four}) EXPECT_NE(name, "Scale to radians constant unknown");
  EXPECT_NE(two, three);
  EXPECT_NE(three, four);
  EXPECT_NE(two, four);
  // The constant tables are compared as std::array, so their length is checked as well as their
  // contents.
  EXPECT_EQ(UNWRAPFUNCS, (std::array<int, 1>{65}));
  EXPECT_EQ(COLORS, (std::array<int, 9>{228, 232, 234, 237, 240, 241, 244, 245, 255}));
  EXPECT_EQ(verboselevel, 1);
}

TEST(FieldmapMenus, GenerateMenuOfEveryKind) {
  const struct {
    // Each kind selects one name table: 1 filters, 2 segments, 3 tools, 4 conversions, 5 steps, 10
    // unwrapping and 21 colours.
    int kind, id;
    const char* name;
  } kinds[] = {{1, 14, "Sobel"},
               {2, 43, "Create quality mask"},
               {3, 33, "Brightness"},
               {4, 41, "Rectangular to polar (cos+sin to phase+magn)"},
               {5, 56, "Undistort EPI with pixel shift map"},
               {10, 65, "3D (un)weighted Full Multigrid (3DWFMG)"},
               {21, 240, "Petrol blue (TLZR segm. color)"}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    const int ids[] = {k.id, 9999};
    const std::string unknown = displayFuncs::generateMenu("Pick:", ids, 2, k.kind, 0);
    // The second id is outside every table: it gets the table's fallback name.
    EXPECT_EQ(unknown.rfind(std::string("<HTML> Pick: <P>\n\n&nbsp; &nbsp; 1 = ") + k.name +
                                " <BR>\n&nbsp; &nbsp; 2 = ",
                            0),
              0u)
        << unknown;
    // With an offset of 0 the title ends in "<P>"; with offset 1 it ends in "<BR>" and numbering
    // starts at 2.
    EXPECT_EQ(displayFuncs::generateMenu("Pick:", ids, 1, k.kind, 0),
              std::string("<HTML> Pick: <P>\n\n&nbsp; &nbsp; 1 = ") + k.name + " <BR>\n</HTML>");
    EXPECT_EQ(displayFuncs::generateMenu("Pick:", ids, 1, k.kind, 1),
              std::string("<HTML> Pick: <BR>\n\n&nbsp; &nbsp; 2 = ") + k.name + " <BR>\n</HTML>");
  }
  const int filters[] = {1, 2, 21};
  // Numbering starts at offset + 1, here 5.
  EXPECT_EQ(displayFuncs::generateMenu("Filters", filters, 3, 1, 4),
            "<HTML> Filters <BR>\n\n&nbsp; &nbsp; 5 = Delta <BR>\n&nbsp; &nbsp; 6 = Smooth "
            "<BR>\n&nbsp; &nbsp; 7 = Laplacian <BR>\n</HTML>");
  // A kind without a table: only the head and the end.
  EXPECT_EQ(displayFuncs::generateMenu("Pick:", filters, 3, 7, 0), "<HTML> Pick: <P>\n\n</HTML>");
  EXPECT_EQ(displayFuncs::generateMenu("Pick:", filters, 0, 1, 0), "<HTML> Pick: <P>\n\n</HTML>");
  // No fixed buffer: a menu longer than 65534 characters comes back whole.
  std::vector<int> many(3000, 65);
  // The 3000 entries all name unwrap method 65, and the last is numbered 3000.
  const std::string big = displayFuncs::generateMenu("Pick:", many.data(), 3000, 10, 0);
  EXPECT_GT(big.size(), 65534u);
  EXPECT_NE(big.find("3000 = 3D (un)weighted Full Multigrid (3DWFMG) <BR>\n</HTML>"),
            std::string::npos);

  const std::string main = displayFuncs::getMainMenuDescription();
  EXPECT_EQ(main,
            "<HTML> This is an image processing toolbox for VMR and FMR images. <BR> Please enter "
            "your choice:<P> 1 = Filtering tools <BR> 2 = Segmentation tools <BR> 3 = Other image "
            "tools <BR> 4 = Conversions <BR> 5 = EPI distortion correction via fieldmap <BR> "
            "</HTML>");
  // mainmenuoptions must hold the same text that getMainMenuDescription returns.
  EXPECT_EQ(mainmenuoptions, main);
}

}  // namespace
