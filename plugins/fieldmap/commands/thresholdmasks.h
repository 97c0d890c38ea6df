// Threshold masks from a magnitude image: the mask builder of the pipeline and the multigrid
// unwrapping, and the masking of an unwrapped phase after unwrapping.
#pragma once

#include <memory>

#include "datahandler.h"

namespace morvane {

// A new one-volume container with source's header: onvalue where source's first volume
// exceeds the threshold, else 0. A threshold below -32768 counts as 300.
std::unique_ptr<datahandler<double>> segmentdatahandlerobject(datahandler<double>* source,
                                                              double threshold, double onvalue);
// In place on every value: the threshold where a value exceeds it, else 0; returns image.
datahandler<double>* segmentdatahandlerobject(datahandler<double>* image, double threshold);

// Zeroes the image where the magnitude is at or below the threshold, writes the mask's AMR
// ("mask") and saves the image as "_masked" with its AMR linked. False, with nothing masked or
// saved, when the two images differ in nx, ny or nz; otherwise whether the save and both AMR
// files were written.
bool maskimage(datahandler<double>* image, datahandler<double>* magnitude, double threshold,
               double onvalue);

}  // namespace morvane
