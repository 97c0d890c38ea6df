// The script commands of the map similarity plot: the checks every call makes, what the check
// commands publish for the script, files that do not load, and the map labels as the host
// hands them out.
#include "mdss_plugin_fixture.h"

namespace mdss_test {
namespace {

// Box text the plug-in shows when a map name fits neither labelling scheme. It is compared whole
// against the message boxes, so any change to the plug-in's wording fails the label cases below.
const std::string kUninterpretable =
    "The current maps cannot be interpreted for MDSS.\nPlease generate or load maps according "
    "to one of the following labelling schemes:\nGLM scheme: <<Study/Subject/Group>> : "
    "<<Class/Condition/Cluster>>\nMVP scheme: <<Class/Condition>>_<<TrialN>>.";
// Box text for names that parse but do not fill a study-by-class table. The "one class missing"
// case below expects it.
const std::string kInconsistent =
    "The current maps cannot be interpreted for MDSS.\nThe labelling scheme is correct but there "
    "are some inconsistencies, such as, e. g.:\n-Duplicate classes for one study.\n-Different "
    "number of studies in two classes.\nPlease correct these inconsistencies by editing the maps "
    "names or generate/load new maps.";

using MdssCommands = MdssHost;

// StartCheck refuses before it looks at any maps: with no VMR, or with a VMR whose sides are not
// 256. It reports the refusal in a single box, writes only the two opening log lines and shows the
// log tab once.
TEST_F(MdssCommands, NeedA256CubedVMR) {
  struct Case {
    int dim;  // 0: no VMR
    const char* message;
  } cases[] = {
      {0,
       "This plugin requires a VMR to operate. Make sure that a VMR is open and that its window "
       "is selected."},
      {255,
       "This plugin requires a VMR with \"256\" dimensions, preferentially a VMR in Talairach "
       "space."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dim);
    // Each case starts from a fresh host, so the VMR the second case opens is the only document it
    // sees.
    zrsim::reset();
    if (c.dim > 0) OpenVMR(c.dim);
    const Outcome out = Execute("StartCheck");
    EXPECT_FALSE(out.result);
    EXPECT_EQ(out.boxes, std::vector<std::string>{c.message});
    // An exact comparison. No log line may follow the banner, which shows the refusal comes before
    // any map or VOI output.
    EXPECT_EQ(out.log, (std::vector<std::string>{
                           " ",
                           "// Plugin> Running multi-dimensional scaling similarity (MDSS) "
                           "plot plugin ..."}));
    EXPECT_EQ(out.counters.logTabShown, 1);
    // The message after << is streamed only when the expectation fails, and then errors is
    // non-empty, so front() is valid there.
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  }
}

// Three commands in order, each on a new plug-in object, so anything the later calls report must
// come from the host's state. SelectMAPFile counts studies and classes, SelectVOIFile lists the
// VOIs, and StartCheck publishes the names.
TEST_F(MdssCommands, VolumeChecksPublishMapsLabelsAndVOIs) {
  OpenVMR();
  const auto names = StudyFormNames({"S1", "S2"}, {"Faces", "Houses", "Tools"});
  // The maps sit in a subfolder so that VMPFileName can be checked to carry only the file part,
  // "maps.vmp".
  std::filesystem::create_directory(Path("sub"));
  const std::string maps = VolumeMapFile("sub/maps.vmp", names, RandomMaps(6, kCells, 1));
  // Voxels are given as x, y, z triples: six numbers for "Left" make 2 voxels and three for
  // "Right" make 1, as the log lines below expect.
  const std::string vois = VOIFile(
      "regions.voi", 1, {{"Left", {100, 100, 100, 103, 100, 100}}, {"Right", {106, 103, 103}}});

  zrsim::setStringParameter("VMPFileName", maps);
  const Outcome loaded = Execute("SelectMAPFile");
  EXPECT_TRUE(loaded.result);
  EXPECT_TRUE(loaded.HasLine("// Plugin> No surface meshes open. Working in volume mode."));
  EXPECT_EQ(loaded.Set("MODE"), "1");
  EXPECT_EQ(loaded.Set("MapFound"), "0");  // only StartCheck reports maps found
  EXPECT_EQ(loaded.Set("NrOfStudies"), "2");
  EXPECT_EQ(loaded.Set("NrOfClasses"), "3");
  EXPECT_EQ(loaded.Set("VMPFileName"), "maps.vmp");
  // No VOI file has been chosen yet, so the name is published empty and ROILoaded is 0.
  EXPECT_EQ(loaded.Set("VOIFileName"), "");
  EXPECT_EQ(loaded.Set("ROILoaded"), "0");
  EXPECT_TRUE(loaded.HasLine("// Plugin> No VOIs currently defined."));
  EXPECT_TRUE(loaded.HasLine("// Plugin> Number of studies: 2"));
  EXPECT_TRUE(loaded.HasLine("// Plugin> Number of classes: 3"));

  zrsim::setStringParameter("VOIFileName", vois);
  const Outcome withVOIs = Execute("SelectVOIFile");
  EXPECT_TRUE(withVOIs.result);
  EXPECT_EQ(withVOIs.Set("VOIFileName"), "regions.voi");
  EXPECT_EQ(withVOIs.Set("NrOfVOIsAvailable"), "2");
  EXPECT_EQ(withVOIs.Set("NameOfROI-1"), "Left");
  EXPECT_EQ(withVOIs.Set("NameOfROI-2"), "Right");
  EXPECT_EQ(withVOIs.Set("ROILoaded"), "1");
  EXPECT_TRUE(withVOIs.HasLine("// Plugin> Number of VOIs defined: 2"));
  EXPECT_TRUE(withVOIs.HasLine("// Plugin>>>> VOI n. 1 : Left (2 VMR voxels)"));
  EXPECT_TRUE(withVOIs.HasLine("// Plugin>>>> VOI n. 2 : Right (1 VMR voxels)"));

  // StartCheck runs after both loads and republishes both file names beside the class and study
  // names.
  const Outcome check = Execute("StartCheck");
  EXPECT_TRUE(check.result);
  EXPECT_EQ(check.Set("MapFound"), "1");
  EXPECT_EQ(check.Set("NameOfClass-1"), "Faces");
  EXPECT_EQ(check.Set("NameOfClass-2"), "Houses");
  EXPECT_EQ(check.Set("NameOfClass-3"), "Tools");
  // A study-form study name keeps the blank before the ':', because the study part runs up to the
  // separator.
  EXPECT_EQ(check.Set("NameOfStudy-1"), "S1 ");
  EXPECT_EQ(check.Set("NameOfStudy-2"), "S2 ");
  EXPECT_EQ(check.Set("VMPFileName"), "maps.vmp");
  EXPECT_EQ(check.Set("VOIFileName"), "regions.voi");
  EXPECT_TRUE(check.boxes.empty());
  EXPECT_TRUE(check.plots.empty());
  EXPECT_TRUE(check.errors.empty()) << check.errors.front();
}

// With a mesh open, SelectMAPFile works in surface mode (MODE 2). Loading the maps already
// publishes their class and study names, and the POIs take the place of the VOIs.
TEST_F(MdssCommands, SurfaceChecksPublishMapsLabelsAndPOIs) {
  // 10 vertices match the 10 values per map below. 6 maps are 3 trials times 2 classes, named
  // class by class.
  OpenMeshAndVMR(10);
  const auto names = TrialFormNames({"1", "2", "3"}, {"Faces", "Houses"});
  const std::string maps = SurfaceMapFile("lh.smp", names, RandomMaps(6, 10, 2));
  // A POI is a list of vertex indices: three of them give "(3 vertices)".
  const std::string pois = POIFile("lh.poi", {{"Patch", {1, 2, 3}}});

  zrsim::setStringParameter("SMPFileName", maps);
  const Outcome loaded = Execute("SelectMAPFile");
  EXPECT_TRUE(loaded.result);
  EXPECT_TRUE(loaded.HasLine("// Plugin> A surface mesh is loaded. Working in surface mode."));
  EXPECT_EQ(loaded.Set("MODE"), "2");
  EXPECT_EQ(loaded.Set("NrOfStudies"), "3");
  EXPECT_EQ(loaded.Set("NrOfClasses"), "2");
  EXPECT_EQ(loaded.Set("NameOfClass-2"), "Houses");
  // In the trial form the study is the part after '_', so it has no trailing blank.
  EXPECT_EQ(loaded.Set("NameOfStudy-3"), "3");
  EXPECT_EQ(loaded.Set("SMPFileName"), "lh.smp");
  EXPECT_TRUE(loaded.HasLine("// Plugin> No POIs currently defined."));
  // VOIs are not listed in surface mode.
  EXPECT_FALSE(loaded.HasLine("// Plugin> No VOIs currently defined."));

  zrsim::setStringParameter("POIFileName", pois);
  const Outcome withPOIs = Execute("SelectPOIFile");
  EXPECT_TRUE(withPOIs.result);
  EXPECT_EQ(withPOIs.Set("POIFileName"), "lh.poi");
  EXPECT_EQ(withPOIs.Set("NrOfPOIsAvailable"), "1");
  EXPECT_EQ(withPOIs.Set("NameOfROI-1"), "Patch");
  EXPECT_EQ(withPOIs.Set("ROILoaded"), "1");
  EXPECT_TRUE(withPOIs.HasLine("// Plugin>>>> POI n. 1 : Patch (3 vertices)"));
  EXPECT_TRUE(withPOIs.plots.empty());
  EXPECT_TRUE(withPOIs.errors.empty()) << withPOIs.errors.front();
}

// A missing file ends the call with true. The last log line names the file, no busy cursor is
// shown and no plot opens. The map-file line starts with "file" and the VOI/POI line with "File",
// so each case keeps its own text.
TEST_F(MdssCommands, FilesThatDoNotLoadEndTheCallWithSuccess) {
  struct Case {
    bool surface;
    const char* command;
    const char* parameter;
    const char* line;
  } cases[] = {
      {false, "SelectMAPFile", "VMPFileName",
       "// Plugin> file %s not found or invalid! Exiting plugin ..."},
      {true, "SelectMAPFile", "SMPFileName",
       "// Plugin> file %s not found or invalid! Exiting plugin ..."},
      {false, "SelectVOIFile", "VOIFileName",
       "// Plugin> File %s not found or invalid! Exiting plugin ..."},
      {true, "SelectPOIFile", "POIFileName",
       "// Plugin> File %s not found or invalid! Exiting plugin ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + (c.surface ? " surface" : " volume"));
    zrsim::reset();
    if (c.surface)
      OpenMeshAndVMR(4);
    else
      OpenVMR();
    // This file is never written, so the load fails.
    const std::string missing = Path("missing.zrc");
    zrsim::setStringParameter(c.parameter, missing);
    const Outcome out = Execute(c.command);
    EXPECT_TRUE(out.result);
    char line[512];
    // Puts the full path into the case's %s, as the plug-in's log line carries it.
    std::snprintf(line, sizeof line, c.line, missing.c_str());
    EXPECT_EQ(out.log.back(), line);
    EXPECT_FALSE(out.busyCursorShown);
    EXPECT_TRUE(out.plots.empty());
  }
}

// With a VMR but no maps, only StartCheck succeeds, and it reports that nothing is overlaid.
TEST_F(MdssCommands, WithoutMapsOnlyChecksSucceed) {
  OpenVMR();
  const Outcome check = Execute("StartCheck");
  EXPECT_TRUE(check.result);
  EXPECT_EQ(check.Set("MapFound"), "0");
  EXPECT_EQ(check.Set("VMPFileName"), "");
  // "(unset)" is Outcome::Set's marker for a parameter the call never set.
  EXPECT_EQ(check.Set("NrOfClasses"), "(unset)");
  EXPECT_TRUE(check.HasLine("// Plugin> No volume maps currently overlaid."));

  // There is no reset between these calls, so the VMR stays open. A plot, a POI selection and an
  // empty command all fail with the same no-maps line.
  for (const char* command : {"Plot", "SelectPOIFile", ""}) {
    SCOPED_TRACE(command);
    const Outcome plot = Execute(command);
    EXPECT_FALSE(plot.result);
    EXPECT_EQ(plot.log.back(), "// Plugin> No maps currently overlaid. Exiting plugin.");
    EXPECT_TRUE(plot.plots.empty());
  }
}

// Names loaded into the host as they are, then read by StartCheck. Each case gives the boxes
// expected, a few published values and some log lines.
TEST_F(MdssCommands, LabelsFromTheHostsMapNames) {
  // Both parts are 300 characters ("Class with blanks " is 18 plus 282), and the class keeps its
  // inner blanks.
  const std::string longStudy(300, 'S'), longClass = "Class with blanks " + std::string(282, 'c');
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::string> box;  // message boxes
    std::map<std::string, std::string> published;
    std::vector<std::string> lines;
  } cases[] = {
      {"study form",
       {"S1 : A", "S1 : B", "S2 : A", "S2 : B"},
       {},
       {{"NrOfStudies", "2"},
        {"NrOfClasses", "2"},
        {"NameOfStudy-2", "S2 "},
        {"NameOfClass-2", "B"}},
       {"// Plugin> Number of studies: 2", "// Plugin> Number of classes: 2"}},
      {"trial form",
       {"A_1", "A_2", "B_1", "B_2"},
       {},
       {{"NrOfStudies", "2"}, {"NrOfClasses", "2"}, {"NameOfStudy-2", "2"}, {"NameOfClass-2", "B"}},
       {}},
      {"300-character parts",
       {longStudy + " :  " + longClass, longStudy + " : Other\tignored"},
       {},
       {{"NrOfStudies", "1"},
        {"NameOfStudy-1", longStudy + " "},
        {"NameOfClass-1", longClass},
        {"NameOfClass-2", "Other"}},
       {}},
      {"blanks and tabs",
       {"\tStudy one :\t Class A\tnote", "\tStudy one : Class B"},
       {},
       {{"NameOfStudy-1", "\tStudy one "},
        {"NameOfClass-1", "Class A"},
        {"NameOfClass-2", "Class B"}},
       {}},
      {"an empty second part",
       {"S1 : A", "S1 : "},
       {kUninterpretable},
       {{"NrOfStudies", "(unset)"}},
       {}},
      {"no separator", {"S1 : A", "S1 A"}, {kUninterpretable}, {{"NrOfStudies", "(unset)"}}, {}},
      {"one class missing",
       {"S1 : A", "S1 : B", "S2 : A"},
       {kInconsistent},
       {{"NrOfStudies", "(unset)"}},
       {"// Plugin> Number of studies: 2", "// Plugin> Number of classes: 1",
        "// Plugin> Inconsistent study class assignment. Exiting plugin."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zrsim::reset();
    OpenVMR();
    // One map per name, each of kCells values.
    LoadVolumeMaps(c.names, RandomMaps(static_cast<int>(c.names.size()), kCells, 3));
    const Outcome out = Execute("StartCheck");
    // A refusal still returns true; StartCheck reports it only through the box.
    EXPECT_TRUE(out.result);
    EXPECT_EQ(out.boxes, c.box);
    // Only the parameters a case lists are checked; the rest may take any value.
    for (const auto& [name, value] : c.published) EXPECT_EQ(out.Set(name), value) << name;
    for (const auto& line : c.lines) EXPECT_TRUE(out.HasLine(line)) << line;
    // A refusal ends the call before the VOIs are looked at.
    EXPECT_EQ(out.HasLine("// Plugin> No VOIs currently defined."), c.box.empty());
  }
}

}  // namespace
}  // namespace mdss_test
