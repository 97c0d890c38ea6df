// One run of the analysis core, from the maps to the projection the plot shows.
#include "MDSSCore.h"

#include <algorithm>
#include <string>

#include "zr/text_format.h"

namespace mdss {
namespace {

// Ends the run with a message for the user and the same words in the log.
Projection refuse(zr::Report& report, const std::string& message,
                  Outcome outcome = Outcome::Failed) {
  report.progress(false);
  report.warning(message);
  report.information(std::string(kTag) + message + " Exiting plugin.");
  return {outcome, {}};
}

Projection unwritten(const std::filesystem::path& file, const std::string& reason,
                     zr::Report& report) {
  reportUnwritten(file, reason, report);
  return {Outcome::Failed, {}};
}

Projection keepMMDS(const numerics::Matrix<double>& X, const Settings& s, zr::Report& report) {
  const int N = order(X);
  if (s.dim1st < 1 || s.dim1st > N || s.dim2nd < 1 || s.dim2nd > N)
    return refuse(report,
                  zr::formatText("The MMDS dimensions dim1st and dim2nd must lie between 1 and the "
                                 "number of maps (%i).",
                                 N));
  report.information(std::string(kTag) + "Keeping MMDS projection as final MDS projection...");
  Projection result{Outcome::Projected, std::vector<Point>(static_cast<std::size_t>(N))};
  for (int i = 0; i < N; ++i) result.points[i] = {X[i][s.dim1st - 1], X[i][s.dim2nd - 1]};
  return result;
}

}  // namespace

Projection computeProjection(const MapSource& maps, int nClasses, int nStudies,
                             const Settings& settings, long seed,
                             const std::filesystem::path& folder, zr::Report& report) {
  const int N = maps.mapCount();
  // One map has no pair to compare; the matrices grow with N squared.
  if (N < 2 || N > kMaxMaps)
    return refuse(
        report,
        zr::formatText("The similarity plot needs between 2 and %i maps (%i given).", kMaxMaps, N));

  numerics::Matrix<double> C = squareMatrix(N, 1), D = squareMatrix(N, 1);
  if (!computeSimilarities(maps, settings.RemoveMeanMap != 0, C, D, report)) {
    report.progress(false);
    return {Outcome::Failed, {}};
  }
  // A text file that cannot be written ends the run there: it must not end as if its files
  // were there.
  if (!thresholdSimilarities(C, D, maps.valueCount(), settings, folder, report))
    return {Outcome::Failed, {}};

  std::string reason;
  const std::filesystem::path classes = folder / "Classes.txt";
  if (!writeClasses(classes, nClasses, nStudies, &reason))
    return unwritten(classes, reason, report);
  report.information(" ");
  const std::filesystem::path distances = folder / "DistanceMatrix.txt";
  if (!WriteDoubleMatrix2Txt(distances.string().c_str(), D.get(), N, N, &reason))
    return unwritten(distances, reason, report);

  if (settings.Sim2Dis != 0) {
    // C^p with p below 1 is no dissimilarity: 0 makes every map alike, a negative power turns
    // a suppressed similarity of 0 into 1 - inf.
    if (settings.p < 1)
      return refuse(report,
                    "The power p of the similarity-to-dissimilarity transform must be 1 or more.");
    similarityToDissimilarity(C, D, settings.p);
  }

  const int method = settings.ProjectionMethod;
  report.information(std::string(kTag) + "Performing (initial) MDS projection with MMDS method...");
  // The refinements start from the first two dimensions; the MMDS plot shows the two chosen
  // ones (a choice outside 1 .. N is refused below, without working out N dimensions first).
  int dimensions = 2;
  const auto within = [N](int d) { return d >= 1 && d <= N; };
  if (method == 1 && within(settings.dim1st) && within(settings.dim2nd))
    dimensions = std::max({dimensions, settings.dim1st, settings.dim2nd});
  const numerics::Matrix<double> X = classicalMDS(D, dimensions);
  long idum = seed > 0 ? -seed : seed;

  switch (method) {
    case 0:
      report.progress(false);
      report.warning("No MDS projection method selected!");
      report.information(std::string(kTag) + "No MDS projection method selected! Exiting plugin.");
      return {Outcome::Failed, {}};
    case 1:
      return keepMMDS(X, settings, report);
    case 2: {
      if (static_cast<long long>(settings.Epochs) * N < 2)
        return refuse(report, "CCA needs at least two steps: set Epochs to 1 or more.");
      report.information(std::string(kTag) + "Performing MDS projection with CCA method...");
      Projection result{Outcome::Projected,
                        curvilinearComponents(D, X, settings.Alpha, settings.Radius,
                                              settings.Epochs, &idum, report)};
      report.information(std::string(kTag) + "CCA completed.");
      return result;
    }
    case 3: {
      if (settings.Epochs < 1) return refuse(report, "Sammon mapping needs at least one epoch.");
      report.information(std::string(kTag) + "Performing MDS projection with Sammon method...");
      Projection result{Outcome::Projected,
                        sammonMapping(D, settings.Alpha, settings.Epochs, &idum, report)};
      report.information(std::string(kTag) + "Sammon procedure completed.");
      return result;
    }
    default:
      report.progress(false);
      report.information(std::string(kTag) + "No MDS method specified. Exiting plugin.");
      return {Outcome::Stopped, {}};
  }
}

}  // namespace mdss
