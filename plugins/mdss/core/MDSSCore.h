// The analysis core of the map similarity plot: Pearson similarities of N maps, an optional
// false-discovery-rate threshold on them, the dissimilarities and their text files, and the
// projection of the maps onto a plane (classical MDS, refined by CCA or Sammon mapping on
// request). It needs no host: its log lines, messages, busy-cursor stops and repaints go to the
// zr::Report its caller hands in, its options come in as Settings (the command layer reads them
// from the script) and its seed as a value.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "MDSSMapSource.h"
#include "MDSSRoutines.h"
#include "zr/report.h"

namespace mdss {

// The tag of the plug-in's log lines.
inline constexpr const char* kTag = "// Plugin> ";

// The named parameters of a run.
struct Settings {
  int RemoveMeanMap = 0;
  int UseFDR = 0;
  float qFDR = 0.05f;
  int Sim2Dis = 0;
  int p = 1;
  int ProjectionMethod = 1;  // 0 none, 1 MMDS, 2 CCA, 3 Sammon
  float Alpha = 0.3f;
  float Radius = 1.0f;
  int Epochs = 10;
  int dim1st = 1;
  int dim2nd = 2;
};

// The most maps a run takes: the projection holds several N x N matrices of doubles.
inline constexpr int kMaxMaps = 5000;

using Point = std::array<double, 2>;

enum class Outcome {
  Projected,  // the projection is ready to be plotted
  Failed,     // the run ends with false
  Stopped,    // the run ends with true, without a plot
};

struct Projection {
  Outcome outcome = Outcome::Failed;
  std::vector<Point> points;  // map order, when Projected
};

// The whole analysis. Maps are ordered as the label analysis found them (nClasses x nStudies
// of them); the text files go to folder; ran1 restarts from -|seed|.
Projection computeProjection(const MapSource& maps, int nClasses, int nStudies,
                             const Settings& settings, long seed,
                             const std::filesystem::path& folder, zr::Report& report);

// ---- The stages, in run order ----------------------------------------------------------

// C[i][j] = |r| and D[i][j] = 1 - |r| of every pair (1-based, symmetric, C = 1 and D = 0 on the
// diagonal), r of the maps' values, with the mean map taken off both first when asked. False
// (with a log line) when a map cannot be read.
bool computeSimilarities(const MapSource& maps, bool removeMeanMap, numerics::Matrix<double>& C,
                         numerics::Matrix<double>& D, zr::Report& report);

// The walk over the ascending p values: it stops at the first p[i] above ((i+1)/M) q / c,
// c = ln M + 0.5772. passed = that i (M when none fails); threshold = p[i-1], or p[0] when
// the smallest already fails.
struct FdrWalk {
  std::size_t passed = 0;
  double pThreshold = 0.0;
};
FdrWalk walkFDR(const std::vector<double>& ascendingP, double q);

// The threshold stage: writes "CCValues.txt", finds the threshold similarity r_th, logs it,
// and leaves C = |v|, D = 1 - |v| with v set to 0, when the threshold applies, on every pair
// whose p value lies above the threshold p value (the pairs below r_th). Returns r_th; none
// when "CCValues.txt" could not be written (reported by reportUnwritten, C and D unchanged).
std::optional<double> thresholdSimilarities(numerics::Matrix<double>& C,
                                            numerics::Matrix<double>& D, std::size_t nsel,
                                            const Settings& settings,
                                            const std::filesystem::path& folder,
                                            zr::Report& report);

// "Classes.txt": for every class its study lines; written whole or not at all, false (with the
// system's reason in *reason when asked for) when it could not be written.
bool writeClasses(const std::filesystem::path& file, int nClasses, int nStudies,
                  std::string* reason = nullptr);

// A text file of the run that could not be written ends the run: the busy cursor stops and the
// log names the file and the system's reason ("Could not write <file>: <reason>. Exiting
// plugin.").
void reportUnwritten(const std::filesystem::path& file, const std::string& reason,
                     zr::Report& report);

// D = sqrt(1 - C^p) for every pair, the diagonal included.
void similarityToDissimilarity(const numerics::Matrix<double>& C, numerics::Matrix<double>& D,
                               int p);

// Classical MDS of the 1-based dissimilarities: X (0-based, N rows), one column per dimension
// in decreasing order of singular value of -B/2 (the magnitude of its eigenvalue), the first
// `dimensions` of them (at most N; a matrix of one zero column when none is asked for). A
// column's sign is that of its eigenvector (largest component positive).
numerics::Matrix<double> classicalMDS(const numerics::Matrix<double>& D, int dimensions);

// The starting configurations, drawn with ran1 from its current state.
std::vector<Point> ccaStart(const numerics::Matrix<double>& X, long* idum);
std::vector<Point> sammonStart(int n, long* idum);

// Refinements from those starts; ran1 continues from *idum. The caller checks the step counts.
// Each logs its iterations and asks for a repaint after each.
std::vector<Point> curvilinearComponents(const numerics::Matrix<double>& D,
                                         const numerics::Matrix<double>& X, double alpha,
                                         double radius, int epochs, long* idum, zr::Report& report);
std::vector<Point> sammonMapping(const numerics::Matrix<double>& D, double alpha, int epochs,
                                 long* idum, zr::Report& report);

}  // namespace mdss
