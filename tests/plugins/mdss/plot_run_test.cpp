// The plot run of the map similarity plot: the values it hands the analysis core (whole grid,
// mask, VOI, both, the mesh, a POI), the refusals of selections too small to compare, the three
// plots with their series, ranges, styles and titles, and the study groups.
#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <variant>

#include "MDSSMaskFile.h"
#include "mdss_plugin_fixture.h"
#include "zrfiles/container.h"
#include "zrtest/limited_folder.h"

namespace mdss_test {
namespace {

// Three studies times two classes name the six maps a volume run loads, so the six maps of maps_
// line up one to one with these names.
const std::vector<std::string> kStudies = {"S1", "S2", "S3"};
const std::vector<std::string> kClasses = {"Faces", "Houses"};

// A call's arguments as text: integers and texts as written, reals to 6 digits.
std::string ArgumentsText(const zrsim::PlotCall& call) {
  // Arguments are joined with commas in call order; a point array shows only its length in
  // brackets, so two calls with equally long arrays print alike, e.g. zrSetPlotColorTheme with
  // argument 2 prints as "zrSetPlotColorTheme(2)".
  std::string text;
  for (const auto& a : call.arguments) {
    if (!text.empty()) text += ",";
    // Reals go through std::to_string, which prints six digits after the point, so 1.5 appears as
    // "1.500000".
    if (const auto* i = std::get_if<long long>(&a))
      text += std::to_string(*i);
    else if (const auto* s = std::get_if<std::string>(&a))
      text += *s;
    else if (const auto* d = std::get_if<double>(&a))
      text += std::to_string(*d);
    else if (const auto* v = std::get_if<std::vector<float>>(&a))
      text += "[" + std::to_string(v->size()) + "]";
  }
  // The call's name wraps the joined text, giving the form Styling writes by hand.
  return call.call + "(" + text + ")";
}

// The settings every plot of a run gets after its series, markers for `series`.
std::vector<std::string> Styling(const std::string& title, std::vector<int> series) {
  // Order counts because the result is compared element by element with StyleCalls: theme, one
  // marker call per listed series, then legend, title, font sizes and position; Styling("T", {1,
  // 2}) gives seven strings.
  std::vector<std::string> calls = {"zrSetPlotColorTheme(2)"};
  for (int s : series)
    calls.push_back("zrSetPlotMarkerSizeAndColor(" + std::to_string(s) + ",1,0,-1,-1,-1,-1,-1,-1)");
  calls.insert(calls.end(), {"zrShowPlotLegend(1,3)", "zrSetPlotTitle(" + title + ")",
                             "zrSetPlotFontSizes(22,15,12)", "zrShowPlotAtPosition(10,30)"});
  return calls;
}

// The plot's calls after its series and axis ranges.
std::vector<std::string> StyleCalls(const zrsim::Plot& plot) {
  // Point and range calls are dropped so only the styling remains; ExpectPoints checks the points
  // and ExpectRanges the axis ranges.
  std::vector<std::string> calls;
  for (const auto& call : plot.calls)
    if (call.call != "zrPlotPoints" && call.call != "zrAddPointsToPlot" &&
        call.call != "zrSetPlotXAxisRange" && call.call != "zrSetPlotYAxisRange")
      calls.push_back(ArgumentsText(call));
  return calls;
}

// The axis ranges the plots must carry: each extent widened by extent / nMaps on both sides.
void ExpectRanges(const zrsim::Plot& plot, const zrsim::PlotSeries& all) {
  // The series must hold at least one point, since the extremes are read through the iterators
  // minmax_element returns.
  const auto [minX, maxX] = std::minmax_element(all.x.begin(), all.x.end());
  const auto [minY, maxY] = std::minmax_element(all.y.begin(), all.y.end());
  // n is the number of points, one per map; e.g. x from -2 to 4 over six maps gives dx = 1 and an
  // expected x range of -3 to 5.
  const double n = double(all.x.size());
  const double dx = (double(*maxX) - *minX) / n, dy = (double(*maxY) - *minY) / n;
  ASSERT_TRUE(plot.xRange && plot.yRange);
  // The tolerance scales with the extent, dx * n, so an extent of zero leaves no tolerance at all.
  EXPECT_NEAR(plot.xRange->minimum, *minX - dx, 1e-5 * dx * n);
  EXPECT_NEAR(plot.xRange->maximum, *maxX + dx, 1e-5 * dx * n);
  EXPECT_NEAR(plot.yRange->minimum, *minY - dy, 1e-5 * dy * n);
  EXPECT_NEAR(plot.yRange->maximum, *maxY + dy, 1e-5 * dy * n);
}

// Indices 0 to n - 1, the selection that stands for the whole grid.
std::vector<int> AllIndices(int n) {
  std::vector<int> at(n);
  for (int i = 0; i < n; ++i) at[i] = i;
  return at;
}

// Tests of the plot command run against a fresh host per case, reset with zrsim::reset before each
// loop iteration.
class MdssPlotRun : public MdssHost {
 protected:
  // A volume run over the study-form maps of kStudies x kClasses.
  void VolumeMaps(const Maps& maps) {
    // The VMR is opened first so the maps load into a volume, and the plot parameters are set
    // after loading with one class per entry of kClasses.
    OpenVMR();
    LoadVolumeMaps(StudyFormNames(kStudies, kClasses), maps);
    PlotParameters(static_cast<int>(kClasses.size()));
  }
  // Six maps over kCells cells serve every test that does not build its own.
  const Maps maps_ = RandomMaps(6, kCells, 11);
};

TEST_F(MdssPlotRun, AllMapsAreTheCoresProjectionInMapOrder) {
  // CCA draws its start and its steps from the clock the test fixed.
  VolumeMaps(maps_);
  // The same method number goes into CoreSettings below, so the expected points come from the
  // projection the run was asked for.
  zrsim::setIntParameter("ProjectionMethod", 2);
  const Outcome out = Execute("Plot");
  ASSERT_TRUE(out.result) << out.log.back();
  // Without group assignment a run makes two plots: all maps in one series, then one series per
  // class.
  ASSERT_EQ(out.plots.size(), 2u);  // no groups asked for
  const zrsim::Plot& all = out.plots[0];
  ASSERT_EQ(all.series.size(), 1u);
  EXPECT_EQ(all.series[0].name, "Unclassified");
  // With maps_ unselected, the whole grid goes to the core and the points must match its
  // projection map by map.
  ExpectPoints(all.series[0], CoreProjection(maps_, 2, 3, CoreSettings(2)));
  ExpectRanges(all, all.series[0]);
  const std::string title = "Similarity plot [whole brain volume]";
  // The all-maps plot marks only series 0, and the class plot marks its two class series 1 and 2,
  // under the same title.
  EXPECT_EQ(StyleCalls(all), Styling(title, {0}));
  EXPECT_EQ(StyleCalls(out.plots[1]), Styling(title, {1, 2}));
  // The class plot reuses the all-maps plot's axis ranges, checked here by one end of each axis.
  EXPECT_EQ(out.plots[1].xRange->minimum, all.xRange->minimum);
  EXPECT_EQ(out.plots[1].yRange->maximum, all.yRange->maximum);
  // A successful run ends its log with a single space line after the completion message.
  EXPECT_EQ(out.log.back(), " ");
  EXPECT_TRUE(
      out.HasLine("// Plugin> Multidimensional scaling similarity (MDSS) plot plugin completed!"));
  EXPECT_TRUE(out.HasLine("// Plugin> No ROI selection ..."));
  // The busy indicator is shown once, stopped at least once, and not left showing.
  EXPECT_EQ(out.counters.busyShown, 1);
  EXPECT_GE(out.counters.busyStopped, 1);
  EXPECT_FALSE(out.busyCursorShown);
  EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  // The core's text files are written into the working folder.
  EXPECT_TRUE(std::filesystem::exists(Path("DistanceMatrix.txt")));
  // The plots draw.
  const auto svgs = zrsim::writePlotsSvg(Path("svg"));
  ASSERT_TRUE(svgs.has_value());
  ASSERT_EQ(svgs->size(), 2u);
  EXPECT_NE(ReadText(svgs->front()).find("whole brain volume"), std::string::npos);
}

// A plot whose text files cannot be written in the working folder fails there: the line names
// the file and the system's reason, nothing is plotted, and the run does not end as completed.
TEST_F(MdssPlotRun, APlotThatCannotWriteItsFilesFails) {
  // Each case limits the working folder in its own way and names the system reason expected in the
  // log line.
  struct Case {
    const char* title;
    std::function<void(zrtest::LimitedFolder&)> prepare;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"a read-only folder", [](zrtest::LimitedFolder& disk) { disk.MakeReadOnly(); },
       "Read-only file system"},
      {"a full folder", [](zrtest::LimitedFolder& disk) { disk.Fill(0); },
       "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // The folder holds 65536 bytes; where such a folder cannot be made, the whole test is skipped
    // with its reason.
    zrtest::LimitedFolder disk(64 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    zrsim::reset();
    VolumeMaps(maps_);
    // The limit is set after the maps are loaded and before the working folder is switched, so
    // only the plot's own writes meet it.
    c.prepare(disk);
    std::filesystem::current_path(disk.path());
    const Outcome out = Execute("Plot");
    // The working folder is restored before any check, so later cases and tests write into the
    // fixture's folder again.
    std::filesystem::current_path(dir.path());
    EXPECT_FALSE(out.result);
    ASSERT_FALSE(out.log.empty());
    // CCValues.txt is the file whose write is expected to fail, named relative to the working
    // folder.
    EXPECT_EQ(out.log.back(), "// Plugin> Could not write ./CCValues.txt: " +
                                  std::string(c.reason) + ". Exiting plugin.");
    EXPECT_FALSE(out.HasLine(
        "// Plugin> Multidimensional scaling similarity (MDSS) plot plugin completed!"));
    EXPECT_TRUE(out.plots.empty());
    EXPECT_TRUE(out.boxes.empty()) << out.boxes.front();
    EXPECT_FALSE(out.busyCursorShown);
    // No partial text files may be left behind in the limited folder.
    EXPECT_TRUE(disk.Names().empty());
  }
}

TEST_F(MdssPlotRun, ClassSeriesHoldTheirMapsInBothLabelForms) {
  // Both label forms must place each map in its class series by the class name its label carries.
  for (const bool trialForm : {false, true}) {
    SCOPED_TRACE(trialForm ? "trial form" : "study form");
    zrsim::reset();
    OpenVMR();
    const auto names =
        trialForm ? TrialFormNames(kStudies, kClasses) : StudyFormNames(kStudies, kClasses);
    LoadVolumeMaps(names, maps_);
    PlotParameters(2);
    zrsim::setIntParameter("UseGroupAssignment", 1);
    // Every study is assigned to group 1, so a third plot appears with one series per class, named
    // with " (Group 1)".
    for (int s = 1; s <= 3; ++s) zrsim::setStringParameter("GPA-" + std::to_string(s), "1");
    const Outcome out = Execute("Plot");
    ASSERT_TRUE(out.result) << out.log.back();
    ASSERT_EQ(out.plots.size(), 3u);
    // The all-maps series holds the points in the order of names, which is how m indexes both.
    const auto& all = out.plots[0].series[0];
    // The series of class c: the points of the maps whose names carry c, study by study in the
    // order the names give the studies.
    for (const auto* plot : {&out.plots[1], &out.plots[2]}) {
      ASSERT_EQ(plot->series.size(), 2u);
      for (int c = 0; c < 2; ++c) {
        const auto& series = plot->series[c];
        // The class plot names series by class alone; the group plot appends the group number.
        EXPECT_EQ(series.name, plot == &out.plots[1] ? kClasses[c] : kClasses[c] + " (Group 1)");
        std::vector<float> x, y;
        // A class series keeps map order, so for three studies each class series holds three
        // points.
        for (std::size_t m = 0; m < names.size(); ++m)
          if (names[m].find(kClasses[c]) != std::string::npos)
            x.push_back(all.x[m]), y.push_back(all.y[m]);
        EXPECT_EQ(series.x, x);
        EXPECT_EQ(series.y, y);
      }
    }
  }
}

TEST_F(MdssPlotRun, VolumeSelectionsHandTheCoreTheirValues) {
  // Cells of the VOI "Picked": (1,0,0), (2,1,0) and one beyond the grid's last x cell, given in
  // Talairach space; a VMR-space VOI "Near" of (0,0,0), (1,0,0) rounded from its voxels.
  const std::vector<int> talairach = {28, 25, 28, 28, 22, 25, 24, -172, 78};
  // Three picked cells, given as three coordinate triples; the third lies past the last x cell and
  // must still land on a grid cell.
  const std::vector<int> picked = {Cell(1, 0, 0), Cell(2, 1, 0), Cell(3, 0, 1)};
  // Coordinates at the ends of the integer range land on the grid's border cells.
  const std::vector<int> extreme = {28, 25, 28, 28, 22, 25, INT_MIN, INT_MAX, 0};
  const std::vector<int> border = {Cell(1, 0, 0), Cell(2, 1, 0), Cell(0, 2, 1)};
  // At resolution 3 from corner 100, voxel (105, 102, 101) gives (5/3, 2/3, 1/3), which rounds to
  // cell (2, 1, 0), and (104, 101, 100) rounds to (1, 0, 0).
  const std::vector<int> vmrSpace = {101, 100, 100, 104, 101, 100, 105, 102, 101};
  const std::vector<int> near = {Cell(0, 0, 0), Cell(1, 0, 0), Cell(2, 1, 0)};
  // Mask flags of 255 on every cell with an even x.
  std::vector<unsigned char> mask(kCells, 0);
  std::vector<int> masked;
  // With kNx = 4, as the shape (2, 3, 4) below states, even x means x = 0 or 2: 12 of the 24
  // cells, matching the logged count of 12.
  for (int i = 0; i < kCells; ++i)
    if (i % kNx % 2 == 0) mask[i] = 255, masked.push_back(i);
  // The mask's cells among those of a VOI over the first two x cells of every row.
  std::vector<int> rows, maskedRows;
  // The VOI keeps x = 0 and 1 of every row, 12 cells, and the mask keeps only x = 0 of them, the 6
  // counted in the log.
  for (int i = 0; i < kCells; ++i)
    if (i % kNx < 2) {
      // A cell index is x + kNx * (y + kNy * z); e.g. index 13 gives x = 1, y = 0, z = 1.
      const int x = i % kNx, y = i / kNx % kNy, z = i / (kNx * kNy);
      // Each cell is given by its corner voxel: 100 plus 3 times its cell coordinate.
      rows.insert(rows.end(), {100 + 3 * x, 100 + 3 * y, 100 + 3 * z});
      if (x == 0) maskedRows.push_back(i);
    }
  struct Case {
    const char* what;
    bool useMask;
    // space 3 marks Talairach coordinates and 1 VMR space, as the cases use them.
    int space;  // 0: no VOI
    std::vector<int> voxels;
    std::vector<int> selected;
    const char* title;
    std::vector<std::string> lines;
  } cases[] = {
      {"whole grid", false, 0, {}, AllIndices(kCells), "Similarity plot [whole brain volume]", {}},
      {"mask of 255s",
       true,
       0,
       {},
       masked,
       "Similarity plot [volume with brain mask]",
       {"// Plugin> Number of masked voxels : 12",
        "// Plugin> Adapting the mask-based selection ..."}},
      {"Talairach VOI",
       false,
       3,
       talairach,
       picked,
       "Similarity plot [volume: ROI Picked]",
       {"// Plugin> Selected ROI n: 1 (Picked)", "// Plugin> Number of ROI-masked voxels : 3",
        "// Plugin> Adapting the ROI-based selection ..."}},
      {"Talairach VOI at the integer limits",
       false,
       3,
       extreme,
       border,
       "Similarity plot [volume: ROI Picked]",
       {}},
      {"VMR-space VOI", false, 1, vmrSpace, near, "Similarity plot [volume: ROI Picked]", {}},
      {"mask and VOI",
       true,
       1,
       rows,
       maskedRows,
       "Similarity plot [volume with mask: ROI Picked]",
       {"// Plugin> Performing the intersection of the mask and ROI selection ...",
        "// Plugin> Number of masked voxels in the selected ROI: 6"}},
  };
  // Every case starts from a reset host, so the mask and VOI settings of one case never reach the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zrsim::reset();
    VolumeMaps(maps_);
    if (c.useMask) {
      zrsim::setIntParameter("UseMask", 1);
      zrsim::setStringParameter("MaskFileName", MaskFile("brain.msk", mask));
    }
    if (c.space > 0) {
      // The VOI set holds just "Picked", so the default selected index reaches it.
      ASSERT_TRUE(zrsim::loadVOIs(VOIFile("regions.voi", c.space, {{"Picked", c.voxels}})));
      zrsim::setIntParameter("UseROI", 1);
    }
    const Outcome out = Execute("Plot");
    ASSERT_TRUE(out.result) << out.log.back();
    // The core must receive exactly the selected cells of every map, in the order of c.selected.
    ExpectPoints(out.plots.at(0).series.at(0),
                 CoreProjection(Pick(maps_, c.selected), 2, 3, CoreSettings()));
    EXPECT_EQ(out.plots[0].title, c.title);
    for (const auto& line : c.lines) EXPECT_TRUE(out.HasLine(line)) << line;
  }
}

TEST_F(MdssPlotRun, SelectionsTooSmallToCompareAreRefused) {
  // A mask byte of 1 marks a cell as set; the previous test used 255.
  auto maskOf = [](std::vector<int> cells) {
    std::vector<unsigned char> bytes(kCells, 0);
    for (int i : cells) bytes[i] = 1;
    return bytes;
  };
  // Each triple is a corner voxel at resolution 3, so these are the cells x = 0 and 1 of the first
  // row, and fourCells runs to x = 3.
  const std::vector<int> twoCells = {100, 100, 100, 103, 100, 100};
  const std::vector<int> fourCells = {100, 100, 100, 103, 100, 100, 106, 100, 100, 109, 100, 100};
  struct Case {
    const char* what;
    std::vector<unsigned char> mask;  // empty: no mask
    std::vector<int> voi;             // empty: no VOI
    // The VOI set holds a single region, so only index 0 selects it.
    int roiIndex;
    const char* line;
  } cases[] = {
      {"mask of one voxel",
       maskOf({5}),
       {},
       0,
       "// Plugin> Not enough voxels in the selected mask. Exiting plugin."},
      {"mask of two voxels",
       maskOf({5, 9}),
       {},
       0,
       "// Plugin> Not enough voxels in the selected mask. Exiting plugin."},
      {"empty mask",
       maskOf({}),
       {},
       0,
       "// Plugin> Not enough voxels in the selected mask. Exiting plugin."},
      {"VOI of two cells",
       {},
       twoCells,
       0,
       "// Plugin> Not enough voxels in the selected ROI. Exiting plugin."},
      {"VOI index -1",
       {},
       fourCells,
       -1,
       "// Plugin> Not enough voxels in the selected ROI. Exiting plugin."},
      {"VOI index past the set",
       {},
       fourCells,
       1,
       "// Plugin> Not enough voxels in the selected ROI. Exiting plugin."},
      {"mask and VOI share two cells", maskOf({Cell(0, 0, 0), Cell(1, 0, 0), Cell(3, 2, 1)}),
       fourCells, 0, "// Plugin> Not enough masked voxels in the selected ROI. Exiting plugin."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zrsim::reset();
    VolumeMaps(maps_);
    // An empty byte vector also means no mask, so the empty-mask case is recognized by its name to
    // still turn the mask on.
    if (!c.mask.empty() || std::string(c.what) == "empty mask") {
      zrsim::setIntParameter("UseMask", 1);
      zrsim::setStringParameter("MaskFileName", MaskFile("brain.msk", c.mask));
    }
    if (!c.voi.empty()) {
      ASSERT_TRUE(zrsim::loadVOIs(VOIFile("regions.voi", 1, {{"Small", c.voi}})));
      zrsim::setIntParameter("UseROI", 1);
      // Indices -1 and 1 fall outside the one-region set and select no voxels, which is refused
      // like a small VOI.
      zrsim::setIntParameter("SelectedROIIndex", c.roiIndex);
    }
    const Outcome out = Execute("Plot");
    // Two cells are refused, while the three-cell VOI of the previous test is plotted.
    EXPECT_FALSE(out.result);
    EXPECT_EQ(out.log.back(), c.line);
    EXPECT_TRUE(out.plots.empty());
    EXPECT_TRUE(out.boxes.empty());
    EXPECT_FALSE(out.busyCursorShown);
  }
}

// A plot asked for with a mask is not made without it: the run fails.
TEST_F(MdssPlotRun, AMaskThatDoesNotFitFailsTheRun) {
  // A mask path that names no file must stop the run with a log line and one explanatory box.
  VolumeMaps(maps_);
  zrsim::setIntParameter("UseMask", 1);
  zrsim::setStringParameter("MaskFileName", Path("nowhere.msk"));
  const Outcome out = Execute("Plot");
  EXPECT_FALSE(out.result);
  EXPECT_TRUE(out.HasLine("// Plugin> Mask not valid! Exiting plugin."));
  EXPECT_EQ(out.boxes,
            std::vector<std::string>{
                "This mask does not fit the current volume space.\nPlease make sure the correct "
                "VTC is linked to this VMR and that the mask resolution fits the VMP "
                "resolution.\nThen, re-run this plugin."});
  EXPECT_TRUE(out.plots.empty());
}

TEST_F(MdssPlotRun, AMaskOfALinkedVTCsOtherGridIsNotValid) {
  // The host fits the mask to the linked VTC, 2 x 2 x 1 cells: it does not cover the maps.
  VolumeMaps(maps_);
  // The box spans 6 by 6 by 3 voxels, two by two by one cells at resolution 3.
  const std::vector<int> box = {100, 106, 100, 106, 100, 103};
  std::string error;
  ASSERT_TRUE(zrfiles::writeNpy(
      Path("run.npy"),
      zrfiles::makeArray(zrfiles::DType::Float32, {1, 2, 2, 3}, std::vector<float>(12, 1.0f)),
      error))
      << error;
  zrsim::VTCFile vtc;
  vtc.npy = Path("run.npy");
  vtc.box = box;
  ASSERT_TRUE(zrsim::writeVTC(Path("run.vtc"), vtc));
  ASSERT_TRUE(zrsim::linkVTC(Path("run.vtc")));
  // The mask shares the VTC's box with a matching 1 x 2 x 2 byte array, so it fits the linked VTC
  // but not the maps' grid.
  ASSERT_TRUE(zrfiles::writeNpy(
      Path("small.npy"),
      zrfiles::makeArray(zrfiles::DType::UInt8, {1, 2, 2}, std::vector<unsigned char>(4, 1)),
      error));
  zrsim::MaskFile mask;
  mask.npy = Path("small.npy");
  mask.box = box;
  ASSERT_TRUE(zrsim::writeMask(Path("small.msk"), mask));
  zrsim::setIntParameter("UseMask", 1);
  zrsim::setStringParameter("MaskFileName", Path("small.msk"));
  const Outcome out = Execute("Plot");
  EXPECT_FALSE(out.result);
  EXPECT_TRUE(out.HasLine("// Plugin> Mask not valid! Exiting plugin."));
  EXPECT_TRUE(out.HasLine("// Plugin> " + Path("small.msk") +
                          ": it fits the linked VTC, whose grid is not the maps' grid"));
  // One box explains the refusal, alongside the two log lines.
  EXPECT_EQ(out.boxes.size(), 1u);
  EXPECT_TRUE(out.plots.empty());
}

// Each mask the host does not load: the plug-in's line and box, and a line with the reason.
TEST_F(MdssPlotRun, AMaskThatDoesNotLoadIsExplained) {
  VolumeMaps(maps_);
  // A folder, an empty file, plain text and a VOI file under a mask name each fail for a different
  // reason.
  std::filesystem::create_directory(Path("folder.msk"));
  zrtest::WriteFileText(Path("empty.msk"), "");
  zrtest::WriteFileText(Path("text.msk"), "not a mask");
  VOIFile("regions.msk", 2, {{"Region", {100, 100, 100}}});
  // The maps' grid moved by one cell along x.
  std::string error;
  ASSERT_TRUE(zrfiles::writeNpy(Path("moved.npy"),
                                zrfiles::makeArray(zrfiles::DType::UInt8, {kNz, kNy, kNx},
                                                   std::vector<unsigned char>(kCells, 1)),
                                error))
      << error;
  zrsim::MaskFile moved;
  moved.npy = Path("moved.npy");
  // The box starts 3 voxels later in x than the maps' grid, one cell at resolution 3, while its
  // array keeps the grid's shape.
  moved.box = {103, 115, 100, 109, 100, 106};
  moved.resolution = 3;
  ASSERT_TRUE(zrsim::writeMask(Path("moved.msk"), moved));
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {
      {"nowhere.msk", ": no such file"},
      {"folder.msk", ": a folder, not a file"},
      {"empty.msk", ": an empty file"},
      {"text.msk", ": not a mask file: it does not begin as the host's files do"},
      {"regions.msk", ": a file of kind \"VOI set\", not a mask"},
      {"moved.msk",
       ": its box (103, 115, 100, 109, 100, 106) at resolution 3 is not the maps' grid, box (100, "
       "112, 100, 109, 100, 106) at resolution 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No reset runs between cases, so the host's log keeps growing across them.
    zrsim::setIntParameter("UseMask", 1);
    zrsim::setStringParameter("MaskFileName", Path(c.name));
    const Outcome out = Execute("Plot");
    EXPECT_FALSE(out.result);
    // The log grows over the cases: this run's lines are the last ones.
    const auto line =
        std::find(out.log.rbegin(), out.log.rend(), "// Plugin> Mask not valid! Exiting plugin.");
    ASSERT_NE(line, out.log.rend());
    // The reason line follows the refusal line in log order, so a refusal that is the last line
    // would leave nothing to read.
    ASSERT_NE(line, out.log.rbegin());
    // Stepping a reverse iterator back by one moves forward in log order, to the line written
    // right after the refusal.
    EXPECT_EQ(*(line - 1), "// Plugin> " + Path(c.name) + c.reason);
  }
}

// The plug-in's own reading of a mask file names why the host does not take it; the stand-in
// host, loading the same bytes onto the maps' grid, must agree on which files are masks.
TEST_F(MdssPlotRun, WhatIsNotAMaskOfTheGridIsNamed) {
  VolumeMaps(maps_);
  // Builds an encoded container of the given kind holding an all-ones array "mask"; elements take
  // one byte for UInt8 and four otherwise.
  const auto container = [](nlohmann::json fields, zrfiles::DType type,
                            std::vector<std::int64_t> shape, const char* kind = "mask") {
    zrfiles::Container c;
    c.kind = kind;
    c.fields = std::move(fields);
    std::size_t n = 1;
    for (auto extent : shape) n *= std::size_t(extent);
    c.arrays.emplace(
        "mask", zrfiles::makeArray(
                    type, std::move(shape),
                    std::vector<unsigned char>(n * (type == zrfiles::DType::UInt8 ? 1 : 4), 1)));
    const auto bytes = zrfiles::encodeContainer(c);
    return std::string(bytes.begin(), bytes.end());
  };
  // kBox at resolution 3 gives cells 12 / 3 = 4 in x, 9 / 3 = 3 in y and 6 / 3 = 2 in z: the array
  // shape (2, 3, 4).
  const nlohmann::json grid = {{"box", kBox}, {"resolution", 3}};
  const std::string mask = container(grid, zrfiles::DType::UInt8, {kNz, kNy, kNx});
  std::string longHeader = mask;
  // Bytes 8 and 9 are overwritten, and the case below expects a stated header of 65535 bytes
  // against the mask.size() - 16 the file holds.
  longHeader[8] = '\xff';
  longHeader[9] = '\xff';
  const std::string kGrid = "box (100, 112, 100, 109, 100, 106) at resolution 3";
  const struct {
    const char* what;
    std::string bytes;
    std::string problem;
  } cases[] = {
      {"a mask of the grid", mask, ""},
      {"a few bytes", "ZRHOST", "not a mask file: it does not begin as the host's files do"},
      {"a header longer than the file", longHeader,
       "its header is cut short: 65535 bytes stated, " + std::to_string(mask.size() - 16) +
           " in the file"},
      {"a header of no JSON", std::string("ZRHOSTC1\x05\0\0\0\0\0\0\0{mask", 21),
       "its header is not readable"},
      {"a header without a kind", std::string("ZRHOSTC1\x02\0\0\0\0\0\0\0{}", 18),
       "its header names no kind of file"},
      {"a VOI set", container(grid, zrfiles::DType::UInt8, {kNz, kNy, kNx}, "VOI set"),
       "a file of kind \"VOI set\", not a mask"},
      {"a box of five numbers",
       container({{"box", {100, 112, 100, 109, 100}}, {"resolution", 3}}, zrfiles::DType::UInt8,
                 {kNz, kNy, kNx}),
       "its header gives no box of six whole numbers and resolution of at least 1"},
      {"resolution 0",
       container({{"box", kBox}, {"resolution", 0}}, zrfiles::DType::UInt8, {kNz, kNy, kNx}),
       "its header gives no box of six whole numbers and resolution of at least 1"},
      {"a box ending before it starts",
       container({{"box", {100, 112, 109, 100, 100, 106}}, {"resolution", 3}},
                 zrfiles::DType::UInt8, {kNz, kNy, kNx}),
       "its box (100, 112, 109, 100, 100, 106) at resolution 3 holds no voxels"},
      {"an array of another shape", container(grid, zrfiles::DType::UInt8, {kNz, kNx, kNy}),
       "it holds no byte array \"mask\" of shape (2, 3, 4) for its " + kGrid},
      {"an array of floats", container(grid, zrfiles::DType::Float32, {kNz, kNy, kNx}),
       "it holds no byte array \"mask\" of shape (2, 3, 4) for its " + kGrid},
      {"an array cut short", mask.substr(0, mask.size() - 1),
       "its mask array lies beyond the end of the file"},
      {"another grid",
       container({{"box", {100, 112, 100, 109, 100, 106}}, {"resolution", 2}},
                 zrfiles::DType::UInt8, {3, 4, 6}),
       "its box (100, 112, 100, 109, 100, 106) at resolution 2 is not the maps' grid, " + kGrid},
  };
  // The grid the plug-in checks against, built from kBox at resolution 3 like the text in kGrid.
  mdss::MaskGrid maps;
  std::copy(kBox.begin(), kBox.end(), maps.box);
  maps.resolution = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::istringstream in(c.bytes);
    // The plug-in's reading and the host's load must agree: a file the plug-in names no problem
    // with is one the host loads.
    EXPECT_EQ(mdss::maskFileProblem(in, c.bytes.size(), maps, "the maps' grid"), c.problem);
    zrtest::WriteFileText(Path("case.msk"), c.bytes);
    EXPECT_EQ(zrsim::loadMask(0, Path("case.msk")), c.problem.empty());
  }
}

TEST_F(MdssPlotRun, SurfaceSelectionsAndTheirRefusals) {
  // Twelve vertices, so valid POI vertices run from 0 to 11 and vertex 12 is refused.
  constexpr int kVertices = 12;
  const Maps maps = RandomMaps(6, kVertices, 21);
  struct Case {
    const char* what;
    std::vector<int> poi;  // empty: the whole mesh
    int index;
    int useMask;
    bool result;
    // For refusals this field carries the last log line instead of a title.
    const char* title;  // or the last log line of a refusal
  } cases[] = {
      {"whole mesh", {}, 0, 0, true, "Similarity plot [whole cortex mesh]"},
      {"whole mesh, mask asked", {}, 0, 1, true, "Similarity plot [cortex with mask]"},
      {"POI", {7, 2, 9, 4}, 0, 0, true, "Similarity plot [cortex: ROI Patch]"},
      {"POI, mask asked",
       {7, 2, 9, 4},
       0,
       1,
       true,
       "Similarity plot [cortex with mask: ROI Patch]"},
      {"POI of two vertices",
       {7, 2},
       0,
       0,
       false,
       "// Plugin> Not enough vertices in the selected POI. Exiting plugin."},
      {"POI index past the set",
       {7, 2, 9},
       3,
       0,
       false,
       "// Plugin> Not enough vertices in the selected POI. Exiting plugin."},
      {"POI index -1",
       {7, 2, 9},
       -1,
       0,
       false,
       "// Plugin> Not enough vertices in the selected POI. Exiting plugin."},
      {"POI vertex past the maps",
       {7, 2, 12},
       0,
       0,
       false,
       "// Plugin> POI vertex 12 lies outside the 12 vertices of the surface maps. Exiting "
       "plugin."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zrsim::reset();
    OpenMeshAndVMR(kVertices);
    LoadSurfaceMaps(TrialFormNames(kStudies, kClasses), maps);
    PlotParameters(2);
    // Asking for a mask on a surface changes only the title; the expected points below ignore it.
    zrsim::setIntParameter("UseMask", c.useMask);
    if (!c.poi.empty()) {
      ASSERT_TRUE(zrsim::loadPOIs(POIFile("lh.poi", {{"Patch", c.poi}})));
      zrsim::setIntParameter("UseROI", 1);
      zrsim::setIntParameter("SelectedROIIndex", c.index);
    }
    const Outcome out = Execute("Plot");
    EXPECT_EQ(out.result, c.result);
    if (!c.result) {
      EXPECT_EQ(out.log.back(), c.title);
      EXPECT_TRUE(out.plots.empty());
      continue;
    }
    EXPECT_EQ(out.plots.at(0).title, c.title);
    // Without a POI the whole mesh goes to the core; with one, only its vertices.
    const Maps selected = c.poi.empty() ? maps : Pick(maps, c.poi);
    ExpectPoints(out.plots[0].series.at(0), CoreProjection(selected, 2, 3, CoreSettings()));
  }
}

TEST_F(MdssPlotRun, AVolumeRunAsksForAPOIFileInVain) {
  // "SelectPOIFile" checks nothing in volume mode: it runs the plot.
  VolumeMaps(maps_);
  // In volume mode the command makes the same two plots as "Plot".
  const Outcome out = Execute("SelectPOIFile");
  EXPECT_TRUE(out.result);
  EXPECT_EQ(out.plots.size(), 2u);
}

TEST_F(MdssPlotRun, StudyGroups) {
  struct Case {
    const char* what;
    int useGroups;
    std::vector<std::string> gpa;  // per study
    bool result;
    std::vector<std::string> message;
    // Series run class by class, then group by group within a class, e.g. Faces (Group 1), Faces
    // (Group 2), Houses (Group 1), Houses (Group 2).
    std::vector<std::string> series;        // of the group plot; empty: no group plot
    std::vector<std::vector<int>> studies;  // the studies of each series
    // In every case the run itself succeeds; a group refusal shows as boxes and log lines while
    // the two ungrouped plots remain.
    std::vector<std::string> lines;
  } cases[] = {
      {"two groups",
       1,
       {"2", "1", "2"},
       true,
       {},
       {"Faces (Group 1)", "Faces (Group 2)", "Houses (Group 1)", "Houses (Group 2)"},
       {{1}, {0, 2}, {1}, {0, 2}},
       {"// Plugin> Number of groups: 2", "// Plugin>>>>> Number of studies excluded: 0",
        "// Plugin>>>>> Number of studies assigned to group 2: 2"}},
      {"an empty group text excludes",
       1,
       {"1", "", "01"},
       true,
       {},
       {"Faces (Group 1)", "Houses (Group 1)"},
       {{0, 2}, {0, 2}},
       {"// Plugin> Study 2 is assigned to Group 0 ...",
        "// Plugin>>>>> Number of studies excluded: 1"}},
      {"every study excluded",
       1,
       {"0", "", "x"},
       true,
       {},
       {},
       {},
       {"// Plugin> No groups specified. Exiting plugin."}},
      {"groups off",
       0,
       {"5", "", "7"},
       true,
       {},
       {},
       {},
       {"// Plugin> Study 1 is assigned to Group 5 ...", "// Plugin> Number of groups: 1",
        "// Plugin> Multidimensional scaling similarity (MDSS) plot plugin completed!"}},
      {"above 99",
       1,
       {"1", "100", "1"},
       true,
       {"Wrong group assignment or too many groups assigned!\nDisabling group/pattern coding."},
       {},
       {},
       {"// Wrong group assignment or too many groups assigned (>99). Exiting plugin"}},
      {"negative",
       1,
       {"1", "-1", "1"},
       true,
       {"Wrong group assignment or too many groups assigned!\nDisabling group/pattern coding."},
       {},
       {},
       {"// Wrong group assignment or too many groups assigned (>99). Exiting plugin"}},
      {"decimal 08 leaves group 2 empty",
       1,
       {"1", "08", "1"},
       true,
       {"Wrong group assignment or groups not assigned!\nDisabling group/pattern coding."},
       {},
       {},
       {"// Plugin> Study 2 is assigned to Group 8 ...",
        "// Plugin>>>>> Number of studies assigned to group 2: 0",
        "// Wrong group assignment or too many groups assigned. Exiting plugin"}},
      {"decimal 010",
       1,
       {"010", "1", "1"},
       true,
       {"Wrong group assignment or groups not assigned!\nDisabling group/pattern coding."},
       {},
       {},
       {"// Plugin> Study 1 is assigned to Group 10 ..."}},
  };
  // Each GPA-s text assigns study s; an empty text puts a study in group 0, which excludes it, and
  // "01" reads as group 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zrsim::reset();
    VolumeMaps(maps_);
    zrsim::setIntParameter("UseGroupAssignment", c.useGroups);
    for (std::size_t s = 0; s < c.gpa.size(); ++s)
      zrsim::setStringParameter("GPA-" + std::to_string(s + 1), c.gpa[s]);
    const Outcome out = Execute("Plot");
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.boxes, c.message);
    for (const auto& line : c.lines) EXPECT_TRUE(out.HasLine(line)) << line;
    // A third plot appears only when groups are used and valid; otherwise the run keeps the
    // all-maps and class plots.
    ASSERT_EQ(out.plots.size(), c.series.empty() ? 2u : 3u);
    if (c.series.empty()) continue;
    const auto& byClass = out.plots[1];
    const auto& byGroup = out.plots[2];
    ASSERT_EQ(byGroup.series.size(), c.series.size());
    for (std::size_t i = 0; i < c.series.size(); ++i) {
      SCOPED_TRACE(c.series[i]);
      EXPECT_EQ(byGroup.series[i].name, c.series[i]);
      // Series i belongs to class i times the class count over the series count: with 4 series and
      // 2 classes, i = 0 and 1 map to Faces, i = 2 and 3 to Houses.
      const auto& cls = byClass.series[i * byClass.series.size() / c.series.size()];
      std::vector<float> x;
      // A class series holds one point per study in study order, so a group series takes the
      // points at its studies' indices.
      for (int s : c.studies[i]) x.push_back(cls.x[s]);
      EXPECT_EQ(byGroup.series[i].x, x);
    }
    // The group plot marks series 1 to n and carries the title of the all-maps plot.
    EXPECT_EQ(StyleCalls(byGroup), Styling(out.plots[0].title, [&] {
                std::vector<int> series(c.series.size());
                for (std::size_t i = 0; i < series.size(); ++i) series[i] = int(i) + 1;
                return series;
              }()));
  }
}

// Class settings are checked after the all-maps plot is drawn, so refusals keep that one plot.
TEST_F(MdssPlotRun, ClassSelectionMustMatchAndShowAClass) {
  struct Case {
    const char* what;
    int nrOfClasses;
    std::vector<int> selection;
    const char* line;
  } cases[] = {
      {"class count of another set",
       3,
       {1, 1},
       "// Plugin> Inconsistent class selection. Exiting plugin."},
      {"no class selected", 2, {0, 0}, "// Plugin> No classes selected. Exiting plugin."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zrsim::reset();
    VolumeMaps(maps_);
    // Three classes against two loaded class names is refused as inconsistent, and two zero
    // selections leave no class to show.
    zrsim::setIntParameter("NrOfClasses", c.nrOfClasses);
    for (std::size_t i = 0; i < c.selection.size(); ++i)
      zrsim::setIntParameter("SelectionClass-" + std::to_string(i + 1), c.selection[i]);
    const Outcome out = Execute("Plot");
    EXPECT_FALSE(out.result);
    EXPECT_EQ(out.log.back(), c.line);
    EXPECT_EQ(out.plots.size(), 1u);  // the plot of all maps stands
  }
  // One class of two: its series alone.
  zrsim::reset();
  VolumeMaps(maps_);
  // Clearing the first class's selection leaves only Houses in the class plot.
  zrsim::setIntParameter("SelectionClass-1", 0);
  const Outcome out = Execute("Plot");
  EXPECT_TRUE(out.result);
  ASSERT_EQ(out.plots.size(), 2u);
  ASSERT_EQ(out.plots[1].series.size(), 1u);
  EXPECT_EQ(out.plots[1].series[0].name, "Houses");
}

TEST_F(MdssPlotRun, ProjectionsWithoutExtentAreWrongScaling) {
  struct Case {
    const char* what;
    Maps maps;
    int method;
    float radius;
  } cases[] = {
      {"identical maps", Maps(6, maps_[0]), 1, 1.0f},
      {"CCA with a negative radius", maps_, 2, -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zrsim::reset();
    VolumeMaps(c.maps);
    zrsim::setIntParameter("ProjectionMethod", c.method);
    zrsim::setFloatParameter("Radius", c.radius);
    // Both cases must end in the same refusal, with no plot drawn.
    zrsim::setIntParameter("Epochs", 50);
    const Outcome out = Execute("Plot");
    EXPECT_FALSE(out.result);
    EXPECT_EQ(out.log.back(), "// Plugin> Wrong axis scaling. Exiting plugin.");
    EXPECT_TRUE(out.plots.empty());
  }
}

}  // namespace
}  // namespace mdss_test
