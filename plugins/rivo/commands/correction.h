// The plumbing of the estimate and apply tasks: the names of displacement-map files, the
// exchange of maps with the host's current FMR document, and the correction of whole datasets
// with a voxel displacement map (VDM, in voxels along y; with `transpose` the data's own
// orientation has x and y swapped relative to the map).
#pragma once

#include <string>

#include "DMR.h"
#include "FMR.h"
#include "volume.h"

// run1.fmr gives run1_vdm.map and run1_vdmderiv.map.
std::string vdm_filename(const std::string& name);
std::string vdmderiv_filename(const std::string& name);

// Stores the volume (transposed in x and y first with `transpose`) as a new map of the host's
// current FMR document and saves the document's maps to `path`. A host that refuses the save
// gives std::runtime_error "The host could not save the map as <path>."; else the file is read
// back and its first map must equal the volume just stored, else std::runtime_error naming the
// file: a host that writes other maps first is never taken for the saved one.
void saveMap(const Volume<float>& volume, bool transpose, float threshold, float maximum,
             const std::string& path);
// The current map of the host's FMR document after loading `path` into it.
Volume<float> loadMap(const std::string& path);

// The volume corrected by the VDM with cubic B-splines along y; with `intensity` also scaled
// by 1 plus the map's y-derivative.
Volume<float> applyVdm(const Volume<float>& vdm, const Volume<float>& volume, bool transpose,
                       bool intensity);

// The corrected copy no longer names an anatomical reference image.
void detach_amr(SeriesDocument& dataset);
// Every volume corrected, saved as the dataset's name with "_undist" before its extension.
void correct_fmr(const Volume<float>& vdm, FMR& fmr, bool transpose);
void correct_dmr(const Volume<float>& vdm, const std::string& name, DMR& dmr, bool transpose);
