// The plug-in's own reading of an SDM design-matrix text, to say why the host would not load
// one: header lines "Key: value" (among them "NrOfPredictors:" and "NrOfDataPoints:"), a
// line of three colour numbers per predictor, a line of the predictors' names in double
// quotes, then one line of P numbers per data point.
#pragma once

#include <istream>
#include <string>

namespace mlr {

// The first thing in the text that does not fit that layout, in words ("it holds 7 of the 10
// data rows it announces"); empty when the whole text fits it. Reads the stream once, keeps
// one line at a time and allocates nothing by the counts it reads.
std::string sdmProblem(std::istream& in);

}  // namespace mlr
