// Design matrices (SDM text files) as the host reads them:
//
//   "Key: value" lines in any order, blank lines between them; "NrOfPredictors" (P) and
//   "NrOfDataPoints" (n) are required, "FileVersion", "IncludesConstant" and
//   "FirstConfoundPredictor" are kept when given, other keys are skipped;
//   one colour line: three integers (red, green, blue) per predictor;
//   one line of the P predictor names, each in double quotes;
//   n rows of P numbers, one row per data point.
//
// Lines end in CR LF or LF; blank lines may follow the last row. A missing, extra or
// non-numeric row or value refuses the file.
#pragma once

#include <array>

#include "zrfiles/source.h"

namespace zrfiles {

// Longest predictor name the host keeps.
inline constexpr std::size_t kMaxPredictorName = 255;

struct DesignMatrix {
  int fileVersion = 1;
  int includesConstant = 0;
  int firstConfoundPredictor = 0;
  int dataPoints = 0;
  std::vector<std::array<int, 3>> colours;     // per predictor
  std::vector<std::string> names;              // per predictor
  std::vector<std::vector<float>> predictors;  // predictors[p][t], t < dataPoints
};

bool readSdm(Source& source, DesignMatrix& out, std::string& error);
bool readSdm(const std::string& path, DesignMatrix& out, std::string& error);

}  // namespace zrfiles
