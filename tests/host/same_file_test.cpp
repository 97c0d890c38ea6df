// Whether two names reach one file: the test the plug-ins make before writing over what a run
// reads or what the workspace holds. Names are resolved against the working folder, never
// compared by file name alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "zr/file_problem.h"
#include "zrtest/support.h"

namespace {

namespace fs = std::filesystem;

// The temporary folder holds two files named phase.fmr in different folders, links to folders, and
// a hard link. It becomes the working folder, so the relative names in the cases resolve against
// it.
TEST(SameFile, ResolvesNamesAgainstTheWorkingFolderAndFollowsLinks) {
  zrtest::TempDir dir("same_file");
  fs::create_directories(dir.path() / "other");
  fs::create_directories(dir.path() / "deeper" / "sub");
  std::ofstream(dir / "phase.fmr") << "FileVersion: 6\n";
  std::ofstream(dir / "other/phase.fmr") << "FileVersion: 6\n";
  // Because "linked" leads to other, linked/phase.fmr and other/phase.fmr reach one file.
  fs::create_symlink(dir.path() / "other", dir.path() / "linked");
  fs::create_directories(dir.path() / "other" / "sub");
  // lnk leads to other/sub, so lnk/.. is other and not the temporary folder. The cases with ".."
  // after lnk rely on this.
  fs::create_symlink(dir.path() / "other" / "sub", dir.path() / "lnk");
  // hard.fmr and phase.fmr share a file with no link between their names, so a match can only come
  // from the file itself and not from its path.
  fs::create_hard_link(dir.path() / "phase.fmr", dir.path() / "hard.fmr");
  // here is the absolute spelling that the cases given whole are built from.
  const zrtest::WorkingFolder working(dir.path());
  const std::string here = dir.path().string();

  // Several cases name files not made yet. A match there must come from resolving the folder that
  // would hold them, which may itself be missing, as nodir is.
  struct Case {
    const char* title;
    std::string a, b;
    bool same;
  } cases[] = {
      {"a name without a folder and its path", "phase.fmr", here + "/phase.fmr", true},
      {"the same name in another folder", "phase.fmr", "other/phase.fmr", false},
      {"the same name in another folder, given whole", "phase.fmr", here + "/other/phase.fmr",
       false},
      {"a path through a parent folder", "deeper/../phase.fmr", "phase.fmr", true},
      {"a path through a dot", "./other/phase.fmr", here + "/other/phase.fmr", true},
      {"a folder reached through a link", "linked/phase.fmr", "other/phase.fmr", true},
      {"a hard link to the file", "hard.fmr", "phase.fmr", true},
      {"a file not made yet, two names of its place", "deeper/sub/new.fmr",
       here + "/deeper/sub/../sub/new.fmr", true},
      {"a file not made yet in a linked folder", "linked/new.fmr", "other/new.fmr", true},
      {"files not made yet of one name in two folders", "new.fmr", "other/new.fmr", false},
      {"a file not made yet without a folder and its path", "new.fmr", here + "/new.fmr", true},
      {"a file not made yet without a folder and through a dot", "new.fmr", "./new.fmr", true},
      {"a file not made yet in a folder not made yet", "nodir/new.fmr", here + "/nodir/new.fmr",
       true},
      {"a file not made yet without a folder and in another folder, given whole", "new.fmr",
       here + "/other/new.fmr", false},
      {"a parent after a linked folder is the parent of the folder it links to",
       "lnk/../phase.fmr", "other/phase.fmr", true},
      {"... not the parent of the link", "lnk/../phase.fmr", "phase.fmr", false},
      {"a file not made yet after a linked folder's parent", "lnk/../T2s.vtc", "other/T2s.vtc",
       true},
      {"... not beside the link", "lnk/../T2s.vtc", "T2s.vtc", false},
      {"... not beside the link, given whole", here + "/lnk/../T2s.vtc", here + "/T2s.vtc",
       false},
      {"a folder with a trailing space is another folder", "other /phase.fmr", "other/phase.fmr",
       false},
      {"an empty name", "", "", false},
      {"an empty name beside a file", "", "phase.fmr", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(zr::sameFile(c.a, c.b), c.same) << c.a << " | " << c.b;
    // Each pair is checked again with its names swapped, so the answer must not depend on argument
    // order.
    EXPECT_EQ(zr::sameFile(c.b, c.a), c.same) << "reversed";
  }
}

}  // namespace
