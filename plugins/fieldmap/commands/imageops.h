// The toolbox's image tools: inversion, brightness change and difference of FMR documents and
// VMR volumes, the merge of two images into one complex NIfTI image, and the tool menu.
//
// The container forms (`...zr`) take the FMR document the user picks as doubles and save the
// result through the host under a derived name. The in-place forms change the current
// document's 16-bit data and have the host save it under derived FMR and STC names; their
// values saturate to the signed 16-bit range. Every derived name is settled before any value
// changes: a name that cannot be used is logged and nothing is changed or saved.
#pragma once

namespace morvane {

// Every value v of the picked document becomes m - v, m its largest value (from 0, in single
// precision); saved as "_inverted". True when the result was saved.
bool invertfmrzr();
// A value asked for (16-bit documents: -16356..16356; float documents: positive only) added to
// every value of the picked document; saved as "_brighter" (value > 0) or "_darker".
bool changebrightnesscurrentfmrzr();

// In place on the current document's 16-bit data, saved as "_inverted", "_brighter"/"_darker"
// and "_diffimg"; the success box only after the host saved. False for a document without
// 16-bit data.
bool invertfmr();
bool changebrightnesscurrentfmr();
// The current document minus the values of a second STC file of the same size (voxel by voxel,
// in the STC file's slice-by-slice order), clamped to 0..16384.
bool diffimgfmr();

// The current VMR: 0..224 -> 225 - v, 225 and 255 -> 0, others kept; written as "_Invert".
bool invertvmr();
// The current VMR plus a value asked for, clamped to 0..225; written as "_brighter"/"_darker".
bool changebrightnesscurrentvmr();
// Two VMR files chosen in dialogs: the first minus the second clamped to 0..255, written as
// "_DifferenceImage" beside the first.
bool diffimgvmr();

// Two images of one shape (representation and file type asked for) merged into one complex
// NIfTI image "_COMPLEX" of the (first, second) value pairs.
bool merge2complex();

// The tool menu: 30 invert, 32 difference, 33 brightness (VMR or FMR asked for), 46 complex
// merge; false for any other id.
bool processimage(int toolid);

}  // namespace morvane
