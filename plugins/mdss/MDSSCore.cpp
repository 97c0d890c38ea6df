// One run of the analysis core, from the maps to the projection the plot shows.
#include "MDSSCore.h"

#include <string>

#include "MDSSLog.h"

namespace mdss {
namespace {

// Ends the run with a message for the user and the same words in the log.
Projection refuse(const std::string& message, Outcome outcome = Outcome::Failed) {
  // The busy cursor is stopped before the message box. The projection comes back with no points
  // and the given outcome, which is Failed unless the caller passes another.
  zrStopBusyCursor();
  zrMessageBox(message.c_str());
  logText(std::string(kTag) + message + " Exiting plugin.");
  return {outcome, {}};
}

// A file that cannot be written only costs a log line, and the run goes on.
void writeOrLog(bool written, const std::filesystem::path& file) {
  if (!written) logText(formatted("%sCould not write %s.", kTag, file.string().c_str()));
}

Projection keepMMDS(const SquareMatrix& X, const Settings& s) {
  const int N = X.size();
  // dim1st and dim2nd are 1-based column numbers of X. With N = 5 maps, 1 to 5 are accepted and 0
  // or 6 are refused.
  if (s.dim1st < 1 || s.dim1st > N || s.dim2nd < 1 || s.dim2nd > N)
    return refuse(
        formatted("The MMDS dimensions dim1st and dim2nd must lie between 1 and the "
                  "number of maps (%i).",
                  N));
  logText(std::string(kTag) + "Keeping MMDS projection as final MDS projection...");
  Projection result{Outcome::Projected, std::vector<Point>(static_cast<std::size_t>(N))};
  // Each map's point takes its two chosen MMDS coordinates, from column dim - 1 of its row.
  for (int i = 0; i < N; ++i) result.points[i] = {X[i][s.dim1st - 1], X[i][s.dim2nd - 1]};
  return result;
}

}  // namespace

// Reads the analysis options from the host's parameters by name, with no checks here. The range
// checks on p, dim1st, dim2nd and Epochs are made in computeProjection.
Settings readSettings() {
  Settings s;
  s.RemoveMeanMap = zrGetIntParameter("RemoveMeanMap");
  s.UseFDR = zrGetIntParameter("UseFDR");
  s.qFDR = zrGetFloatParameter("qFDR");
  s.Sim2Dis = zrGetIntParameter("Sim2Dis");
  s.p = zrGetIntParameter("p");
  s.ProjectionMethod = zrGetIntParameter("ProjectionMethod");
  s.Alpha = zrGetFloatParameter("Alpha");
  s.Radius = zrGetFloatParameter("Radius");
  s.Epochs = zrGetIntParameter("Epochs");
  s.dim1st = zrGetIntParameter("dim1st");
  s.dim2nd = zrGetIntParameter("dim2nd");
  return s;
}

Projection computeProjection(const MapSource& maps, int nClasses, int nStudies,
                             const Settings& settings, long seed,
                             const std::filesystem::path& folder) {
  const int N = maps.mapCount();
  // One map has no pair to compare; the matrices grow with N squared.
  if (N < 2 || N > kMaxMaps)
    return refuse(
        formatted("The similarity plot needs between 2 and %i maps (%i given).", kMaxMaps, N));

  SquareMatrix C(N, 1), D(N, 1);
  // computeSimilarities logs an unreadable map itself, so only the cursor is stopped here and no
  // message box is shown.
  if (!computeSimilarities(maps, settings.RemoveMeanMap != 0, C, D)) {
    zrStopBusyCursor();
    return {Outcome::Failed, {}};
  }
  // The thresholded C and D replace the raw ones in place, and the returned threshold is not used
  // here.
  thresholdSimilarities(C, D, maps.valueCount(), settings, folder);

  // Classes.txt and DistanceMatrix.txt are written into the given folder before the power
  // transform, so the distance file holds 1 - |r| after thresholding.
  writeOrLog(writeClasses(folder / "Classes.txt", nClasses, nStudies), folder / "Classes.txt");
  logText(" ");
  const std::filesystem::path distances = folder / "DistanceMatrix.txt";
  writeOrLog(WriteDoubleMatrix2Txt(distances.string().c_str(), D.rows(), N, N), distances);

  if (settings.Sim2Dis != 0) {
    // C^p with p below 1 is no dissimilarity: 0 makes every map alike, a negative power turns
    // a suppressed similarity of 0 into 1 - inf.
    if (settings.p < 1)
      return refuse("The power p of the similarity-to-dissimilarity transform must be 1 or more.");
    similarityToDissimilarity(C, D, settings.p);
  }

  const int method = settings.ProjectionMethod;
  logText(std::string(kTag) + "Performing (initial) MDS projection with MMDS method...");
  const SquareMatrix X = classicalMDS(D);
  long idum = seed > 0 ? -seed : seed;

  // Method 0 fails with a message box. Any value below 0 or above 3 ends without one, as
  // Outcome::Stopped, which is told apart from Failed.
  switch (method) {
    case 0:
      zrStopBusyCursor();
      zrMessageBox("No MDS projection method selected!");
      logText(std::string(kTag) + "No MDS projection method selected! Exiting plugin.");
      return {Outcome::Failed, {}};
    case 1:
      return keepMMDS(X, settings);
    case 2: {
      // The product is taken in long long so a large Epochs cannot overflow int. Since N is at
      // least 2 here, Epochs = 1 already gives 2 steps, so only Epochs below 1 is refused.
      if (static_cast<long long>(settings.Epochs) * N < 2)
        return refuse("CCA needs at least two steps: set Epochs to 1 or more.");
      logText(std::string(kTag) + "Performing MDS projection with CCA method...");
      Projection result{
          Outcome::Projected,
          curvilinearComponents(D, X, settings.Alpha, settings.Radius, settings.Epochs, &idum)};
      logText(std::string(kTag) + "CCA completed.");
      return result;
    }
    case 3: {
      // Sammon mapping needs only one epoch, whatever N is.
      if (settings.Epochs < 1) return refuse("Sammon mapping needs at least one epoch.");
      logText(std::string(kTag) + "Performing MDS projection with Sammon method...");
      Projection result{Outcome::Projected,
                        sammonMapping(D, settings.Alpha, settings.Epochs, &idum)};
      logText(std::string(kTag) + "Sammon procedure completed.");
      return result;
    }
    default:
      zrStopBusyCursor();
      logText(std::string(kTag) + "No MDS method specified. Exiting plugin.");
      return {Outcome::Stopped, {}};
  }
}

}  // namespace mdss
