// Image tools over the host's FMR documents.
#pragma once

namespace morvane {

// The difference of two FMR documents the user picks (the source, then the image to
// subtract): the second document receives source minus it, voxel by voxel, and is saved as
// "_diffimg" beside its file; "DifferenceImgName" names the result. False, with nothing saved,
// when fewer than two documents are open, a pick took no FMR, the two differ in voxel count,
// or the host did not save the result.
bool diffimgfmrzr();

}  // namespace morvane
