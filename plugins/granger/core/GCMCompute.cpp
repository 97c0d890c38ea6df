// The computing steps of the engine: setup, the surrogate reference time courses, the raw maps
// of one VOI and condition, and the two-sided FDR thresholds.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>

#include "GCMComputer.h"
#include "zr/text_format.h"

namespace gcm {

namespace {

// Every check in this file reports through here, so each failure leaves the run as an Error
// carrying the code and the collected text.
[[noreturn]] void fail(int code, const std::ostringstream& text) {
  throw Error(code, text.str());
}

}  // namespace

// The voxel loop's storage, sized once for the plan's longest VTC and its largest condition.
struct Workspace {
  int nMax = 0;  // the largest volume count of the run's VTCs
  vemra::FosAvg<float> actStats, surStats;
  vemra::FosOrth<float> fullOrth, restXOrth, restYOrth;
  vemra::Matrix<float> work;        // 2 x nMax (bases 0, 0): reference and voxel segments
  vemra::Matrix<float> scratchRow;  // 1 x nMax (bases 1, 1)
  // simSurrogateVOITCs takes columns() minus a course's volume count as the leading values to
  // drop, so a shorter course drops more: nDisc 100, nMax 200 and 150 volumes give 150 dropped
  // columns.
  vemra::Matrix<float> simRow;      // 1 x (nDisc + nMax) (bases 1, 1)
  vemra::DtrendScratch<float> dtrend;
  // The interval sets of the condition being computed, with their target and VOI course.
  struct SetInUse {
    VtcFile* target;
    VoiTc* voiTc;
    const GCM_VTC_intv_set* set;
  };
  std::vector<SetInUse> setsInUse;
  // The detrended segments of the condition being computed, interval after interval: the
  // reference course's, and every surrogate row's (row r at r * segmentValues). They are the
  // same for every voxel, so they are detrended once per condition. The surrogate segments are
  // kept only when they fit MAX_SURROGATE_CACHE_BYTES; otherwise each voxel detrends its own.
  std::vector<float> refSegments, surSegments;
  std::size_t segmentValues = 0;
  // Set by openPlan from the cache limit; computeVoxel reads either surSegments or the surrogate
  // rows depending on it.
  bool surrogatesCached = false;

  Workspace(int p, int nMax, int discarded)
      : nMax(nMax),
        actStats(2, p),
        surStats(2, p),
        fullOrth(2, p),
        restXOrth(1, p),
        restYOrth(1, p),
        work(2, nMax, 0, 0, 0.0f),
        scratchRow(1, nMax, 1, 1, 0.0f),
        simRow(1, discarded + nMax, 1, 1, 0.0f) {}
};

// Defined here, where Workspace is complete, because the plan's unique_ptr to it can only be
// destroyed or moved with the full type in view.
Plan::Plan() = default;
Plan::~Plan() = default;
Plan::Plan(Plan&&) noexcept = default;
Plan& Plan::operator=(Plan&&) noexcept = default;

// Resolution ≤ 0 is rejected before it is used as a divisor; an end not above its start gives a
// dimension below 1 and is rejected as well.
Grid boxGrid(const GCM_Pars& pars) {
  std::ostringstream err;
  if (pars.resolution <= 0) {
    err << "Invalid resolution of the bounding box: " << pars.resolution;
    fail(GCM_TERMINAL_ERROR, err);
  }
  const Grid g{(pars.XEnd - pars.XStart) / pars.resolution,
               (pars.YEnd - pars.YStart) / pars.resolution,
               (pars.ZEnd - pars.ZStart) / pars.resolution};
  if (g.dimX < 1 || g.dimY < 1 || g.dimZ < 1) {
    err << "Invalid bounding box: " << g.dimX << " x " << g.dimY << " x " << g.dimZ << " voxels";
    fail(GCM_TERMINAL_ERROR, err);
  }
  return g;
}

// Validates the parameters, opens the VTCs, requires each target's grid to equal the box,
// prefetches the VOI courses and sizes the workspace; surrogates are not simulated here, as
// makePlan adds them.
Plan openPlan(const GCM_Pars& pars, zr::Report& report) {
  Plan plan;
  plan.grid = boxGrid(pars);
  const Grid& box = plan.grid;
  if (pars.NumSurrogateSimulations < 1 || pars.AutoRegressionOrder < 1 ||
      pars.NumDiscardedSimulatedTimePoints < 0) {
    std::ostringstream err;
    err << "Invalid AR-order (" << pars.AutoRegressionOrder << ") or number of surrogate ("
        << pars.NumSurrogateSimulations << ") or discarded ("
        << pars.NumDiscardedSimulatedTimePoints << ") time-points";
    fail(GCM_TERMINAL_ERROR, err);
  }
  openVTCFiles(plan, pars);
  // Every target is read slice by slice into maps of the run's box: its grid must be the box.
  std::size_t maxSets = 0;
  for (const GCM_Cond_Pars& cond : pars.conds) {
    maxSets = std::max(maxSets, cond.vtcIntvSets.size());
    for (const GCM_VTC_intv_set& set : cond.vtcIntvSets) {
      const VtcGrid g = plan.vtc(set.trgPath)->grid();
      if (g.dimX != box.dimX || g.dimY != box.dimY || g.dimZ != box.dimZ) {
        std::ostringstream err;
        err << "The vtc '" << set.trgPath << "' (" << g.dimX << " x " << g.dimY << " x " << g.dimZ
            << " voxels) does not match the bounding box of condition '" << cond.name << "' ("
            << box.dimX << " x " << box.dimY << " x " << box.dimZ << " voxels)";
        fail(GCM_TERMINAL_ERROR, err);
      }
    }
  }
  VoxelBuffer buffer;
  prefetchVOITCs(plan, pars, buffer, report);

  // At least 1 and at least every opened VTC's volume count, so the workspace rows fit any
  // interval that checkIntervals later accepts.
  int nMax = std::max(pars.nVolsMax, 1);
  for (const auto& vtc : plan.vtcs) nMax = std::max(nMax, vtc->nVols());
  plan.work = std::make_unique<Workspace>(pars.AutoRegressionOrder, nMax,
                                          pars.NumDiscardedSimulatedTimePoints);
  Workspace& w = *plan.work;
  // Grows the detrending scratch to its largest use once, here.
  vemra::dtrendRowsToRes(w.work, 0, 2, 0, nMax, w.work, 0, 0, w.dtrend);
  w.setsInUse.reserve(maxSets);
  // Room for the detrended segments of the condition with the most interval values.
  std::size_t segmentValues = 0;
  // Intervals that are out of range are only left out of this sizing; checkIntervals rejects them
  // later. Intervals (1, 50) and (61, 100) count 90 values.
  for (const GCM_Cond_Pars& cond : pars.conds) {
    std::size_t values = 0;
    for (const GCM_VTC_intv_set& set : cond.vtcIntvSets)
      for (const GCM_intv& intv : set.intvs)
        if (intv.first >= 1 && intv.last >= intv.first && intv.last <= nMax)
          values += std::size_t(intv.last - intv.first + 1);
    segmentValues = std::max(segmentValues, values);
  }
  w.refSegments.assign(segmentValues, 0.0f);
  // The cache is kept only when values × surrogates × 4 bytes stays within the limit: 90 values
  // and 1000 surrogates need 360000 bytes.
  w.surrogatesCached = segmentValues * std::size_t(pars.NumSurrogateSimulations) * sizeof(float) <=
                       MAX_SURROGATE_CACHE_BYTES;
  if (w.surrogatesCached)
    w.surSegments.assign(segmentValues * std::size_t(pars.NumSurrogateSimulations), 0.0f);
  return plan;
}

Plan makePlan(const GCM_Pars& pars, long seedClock, zr::Report& report) {
  Plan plan = openPlan(pars, report);
  simSurrogateVOITCs(plan, pars, seedClock, report);
  return plan;
}

// For each VOI, condition and interval set, the source course is detrended, its AR(p) statistics
// accumulated and fitted, and nSurr rows are simulated into the course's surrogates. It borrows
// actStats, restXOrth and the scratch rows of the workspace, which run also uses, so the two must
// not overlap.
void simSurrogateVOITCs(Plan& plan, const GCM_Pars& pars, long seedClock, zr::Report& report) {
  if (pars.ShowVerboseProgressLog)
    report.information(zr::formatText("%s\n%s Generating surrogate ref time-courses...",
                                      variant().prompt, variant().prompt));
  const int p = pars.AutoRegressionOrder;
  const int nSurr = pars.NumSurrogateSimulations;
  Workspace& w = *plan.work;
  vemra::FosAvg<float>& stats = w.actStats;
  vemra::FosOrth<float>& fit = w.restXOrth;
  vemra::Matrix<float>& scratchRow = w.scratchRow;
  vemra::Matrix<float>& simRow = w.simRow;
  for (const GCM_VOI_Pars& voi : pars.vois)
    for (const GCM_Cond_Pars& cond : pars.conds)
      for (const GCM_VTC_intv_set& set : cond.vtcIntvSets) {
        VoiTc* voiTc = plan.voiTc(voi.name, set.srcPath);
        if (voiTc == nullptr) {
          std::ostringstream err;
          err << "Failed to retrieve precomputed voi time-course for VOI '" << voi.name
              << "', Condition '" << cond.name << "' (internal error)";
          fail(GCM_TERMINAL_ERROR, err);
        }
        // Course rows are 1-based (row 1 is the signal), which is why the ranges run from 1 to 1 +
        // nVols.
        const int nVols = voiTc->tc.columns();
        stats.setZero(0, 2, 0, 2);
        vemra::dtrendRowsToRes(voiTc->tc, 1, 2, 1, 1 + nVols, scratchRow, 1, 1, w.dtrend);
        vemra::accum_actavgs(scratchRow, 1, 2, 1, 1 + nVols, scratchRow, 1, 2, 1, stats.C, 0, 0,
                             stats.Beta, 0, 0, stats.Gamma, 0, 0, p, stats.W, 0, 0, stats.W2, 0, 0);
        bool fitted = vemra::mfosP(stats.Beta, 0, 0, stats.Gamma, 0, 0, p, fit.OB, fit.OL, fit.OG,
                                   fit.W, fit.L);
        if (fitted) {
          vemra::varEP(stats.Beta, 0, 0, fit.OB, p, fit.Sigma, fit.Work);
          vemra::varA(fit.OB, fit.OL, fit.OG, p, voiTc->A, fit.Work, fit.W, fit.W2);
          voiTc->Sigma[1][1] = fit.Sigma[0][0];
          // A constant course fits with zero variance, which the simulation cannot use, so only a
          // finite, positive variance counts as fitted.
          fitted = std::isfinite(fit.Sigma[0][0]) && fit.Sigma[0][0] > 0;
        }
        const int discarded = simRow.columns() - nVols;
        // Surrogate r is stored in row r + 1; the loop stops at the first failed simulation, and
        // the failure below ends the run.
        for (int r = 0; fitted && r < nSurr; ++r) {
          fitted = vemra::varsim(simRow, voiTc->A, voiTc->Sigma, r, seedClock);
          const float* simulated = simRow[1].data() + discarded;
          std::copy_n(simulated, nVols, voiTc->surrogates[r + 1].data());
        }
        if (!fitted) {
          // Its surrogate rows would hold no values: the run cannot go on.
          std::ostringstream err;
          err << "The time-course of VOI '" << voi.name << "' in vtc '" << set.srcPath
              << "' could not be fitted by an AR(" << p
              << ") model (a constant or degenerate time-course)";
          fail(GCM_TERMINAL_ERROR, err);
        }
      }
}

namespace {

// The condition's interval sets with their target file and VOI course, checked, into
// w.setsInUse; their lines into `log`.
void checkIntervals(const Plan& plan, Workspace& w, const GCM_VOI_Pars& voi,
                    const GCM_Cond_Pars& cond, const GCM_Pars& pars, std::ostream& log) {
  const int p = pars.AutoRegressionOrder;
  const auto& sets = cond.vtcIntvSets;
  std::ostringstream err;
  // Every pair of sets is compared, so a target repeated in any two sets of one condition is
  // rejected.
  for (std::size_t i = 0; i < sets.size(); ++i)
    for (std::size_t j = i + 1; j < sets.size(); ++j)
      if (sets[i].trgPath == sets[j].trgPath) {
        // Its slices would be read twice per z-step, the second time from the next slice.
        err << "The target vtc '" << sets[i].trgPath
            << "' is used by more than one vtc-pair in condition '" << cond.name
            << "'; a target vtc can be used once per condition";
        fail(GCM_INVALID_PARAMETERS, err);
      }
  // Each interval adds its length to total and its length less p to effective: (1, 50) with p = 2
  // adds 50 and 48.
  long long total = 0, effective = 0;
  w.setsInUse.clear();
  for (const GCM_VTC_intv_set& set : sets) {
    if (pars.SeparateSourceTargetVTCs)
      log << "\tSrc VTC: " << set.srcPath << "\n\tTrg VTC: " << set.trgPath << "\n";
    else
      log << "\tVTC: " << set.srcPath << "\n";
    VoiTc* voiTc = plan.voiTc(voi.name, set.srcPath);
    VtcFile* target = plan.vtc(set.trgPath);
    if (voiTc == nullptr || target == nullptr) {
      err << "Failed to retrieve precomputed voi time-course for VOI '" << voi.name
          << "', Condition '" << cond.name << "' (internal error)";
      fail(GCM_TERMINAL_ERROR, err);
    }
    log << "\tintv(s):\n";
    for (const GCM_intv& intv : set.intvs) {
      log << "\t\t" << intv.first << "\t-\t" << intv.last << "\n";
      // Checked against the source and, as it is read as well, the target.
      const std::string* path = nullptr;
      int nVols = 0;
      // The source needs first ≥ 1, last within its columns and a length above p; the length is
      // computed in 64 bits so a wide interval cannot overflow. With p = 2, (10, 12) passes and
      // (10, 11) fails.
      if (intv.first < 1 || intv.last > voiTc->tc.columns() ||
          std::int64_t(intv.last) - intv.first + 1 <= p) {
        path = &set.srcPath;
        nVols = voiTc->tc.columns();
      } else if (intv.last > target->nVols()) {
        path = &set.trgPath;
        nVols = target->nVols();
      }
      if (path != nullptr) {
        err << "An interval (" << intv.first << ", " << intv.last << ") for vtc '" << *path << "', "
            << nVols << " volumes, in condition '" << cond.name
            << "' was wrongly specified (N.B. last-first+1 must be greater than AR-order(" << p
            << "))";
        fail(GCM_INVALID_PARAMETERS, err);
      }
      total += intv.last - intv.first + 1;
      effective += intv.last - intv.first + 1 - p;
    }
    // Keeps a pointer into cond's set list, which has to stay alive while run uses setsInUse.
    w.setsInUse.push_back({target, voiTc, &set});
  }
  log << "\n\tTotal nr. time-points: " << total << "\n\tEffective nr. time-points: " << effective;
}

// The actual and surrogate measures of voxel (x, y, z) into `maps`, from the targets' current
// voxel.
void computeVoxel(Workspace& w, ConditionMaps& maps, const GCM_Pars& pars, int z, int y, int x) {
  const auto store = [&](rawGCMMaps& m, float r2v, float v2r, float inst) {
    m.ref2vox[z][y][x] = r2v;
    m.vox2ref[z][y][x] = v2r;
    m.inst[z][y][x] = inst;
  };
  rawGCMMaps& actMaps = *maps.actual;
  rawGCMMaps& surMaps = *maps.surrogate;
  // Each target's value at the cursor must exceed the threshold; one failing target zeroes the
  // voxel in both maps and counts it once as skipped.
  const unsigned threshold = pars.FirstTimePointInclusionThres;
  for (const Workspace::SetInUse& s : w.setsInUse) {
    const bool included = s.target->isFloat() ? s.target->firstValue() > float(threshold)
                                              : s.target->firstValue16() > threshold;
    if (!included) {
      store(actMaps, 0, 0, 0);
      store(surMaps, 0, 0, 0);
      ++maps.counts.skipped;
      return;
    }
  }
  vemra::FosAvg<float>& act = w.actStats;
  vemra::FosAvg<float>& sur = w.surStats;
  act.setZero(0, 2, 0, 2);
  sur.setZero(0, 2, 0, 2);
  const int p = pars.AutoRegressionOrder;
  const int nSurr = pars.NumSurrogateSimulations;
  int intervals = 0;
  // Advances in the same order in which run filled refSegments (sets, then their intervals), so it
  // always points at this interval's segment.
  std::size_t at = 0;  // the interval's place among the condition's detrended segments
  float* const referenceRow = w.work[0].data();
  for (const Workspace::SetInUse& s : w.setsInUse) {
    s.target->copyVoxelToRow();
    for (const GCM_intv& intv : s.set->intvs) {
      const int n = intv.last - intv.first + 1;
      // Row 0 of work receives the reference segment and row 1 the voxel's detrended interval,
      // both from column 0.
      std::copy_n(&w.refSegments[at], n, referenceRow);
      vemra::dtrendRowsToRes(s.target->tcRow, 1, 2, intv.first, intv.last + 1, w.work, 1, 0,
                             w.dtrend);
      vemra::accum_actavgs(w.work, 0, 2, 0, n, w.work, 0, 2, 0, act.C, act.Beta, act.Gamma, p,
                           act.W, act.W2);
      // Each interval draws its own surrogate row, 0 to nSurr - 1; its row in the surrogate course
      // is r + 1.
      const int r = vemra::rand31() % nSurr;
      if (w.surrogatesCached)
        std::copy_n(&w.surSegments[std::size_t(r) * w.segmentValues + at], n, referenceRow);
      else
        vemra::dtrendRowsToRes(s.voiTc->surrogates, r + 1, r + 2, intv.first, intv.last + 1, w.work,
                               0, 0, w.dtrend);
      vemra::accum_actavgs(w.work, 0, 2, 0, n, w.work, 0, 2, 0, sur.C, sur.Beta, sur.Gamma, p,
                           sur.W, sur.W2);
      at += std::size_t(n);
      ++intervals;
    }
  }
  // Turns the per-interval sums into averages over all intervals of all sets.
  if (intervals > 0) {
    act.scaleBetaGamma(0, 2, 0, 2, 1.0f / float(intervals));
    sur.scaleBetaGamma(0, 2, 0, 2, 1.0f / float(intervals));
  }
  float f[3];
  // When the actual statistics yield no measures, the surrogate is not tried; both maps get zeros.
  if (!vemra::gewekeX2Y(act, 0, 1, w.fullOrth, w.restXOrth, w.restYOrth, f[0], f[1], f[2])) {
    store(actMaps, 0, 0, 0);
    store(surMaps, 0, 0, 0);
    ++maps.counts.illDefined;
    return;
  }
  store(actMaps, f[0], f[1], f[2]);
  // A surrogate failure zeroes only the surrogate map, with its own count.
  if (vemra::gewekeX2Y(sur, 0, 1, w.fullOrth, w.restXOrth, w.restYOrth, f[0], f[1], f[2])) {
    store(surMaps, f[0], f[1], f[2]);
  } else {
    store(surMaps, 0, 0, 0);
    ++maps.counts.surrogatesIllDefined;
  }
}

}  // namespace

// Order matters: intervals are checked, targets positioned at their data, shared segments
// detrended, then each slice is read and the cursor advanced voxel by voxel with x fastest,
// matching the indices stored.
ConditionMaps run(Plan& plan, const GCM_VOI_Pars& voi, const GCM_Cond_Pars& cond,
                  const GCM_Pars& pars, std::ostream& log, zr::Report& report) {
  Workspace& w = *plan.work;
  const Grid& box = plan.grid;
  checkIntervals(plan, w, voi, cond, pars, log);
  const auto unreadable = [](const std::string& path) {
    std::ostringstream err;
    err << "Could not read data from vtc '" << path
        << "'\nThe file was corrupted (not of expected size) or made inaccessible";
    fail(GCM_TERMINAL_ERROR, err);
  };
  for (const Workspace::SetInUse& s : w.setsInUse)
    if (!s.target->seekToData()) unreadable(s.set->trgPath);
  // Segments shared by every voxel, detrended once.
  w.segmentValues = 0;
  for (const Workspace::SetInUse& s : w.setsInUse)
    for (const GCM_intv& intv : s.set->intvs) {
      const int n = intv.last - intv.first + 1;
      vemra::dtrendRowsToRes(s.voiTc->tc, 1, 2, intv.first, intv.last + 1, w.work, 0, 0, w.dtrend);
      std::copy_n(w.work[0].data(), n, &w.refSegments[w.segmentValues]);
      w.segmentValues += std::size_t(n);
    }
  if (w.surrogatesCached) {
    std::size_t at = 0;
    // Surrogate row is the outer loop, so each row's segments form one block of segmentValues
    // values, the layout computeVoxel indexes.
    for (int r = 0; r < pars.NumSurrogateSimulations; ++r)
      for (const Workspace::SetInUse& s : w.setsInUse)
        for (const GCM_intv& intv : s.set->intvs) {
          const int n = intv.last - intv.first + 1;
          vemra::dtrendRowsToRes(s.voiTc->surrogates, r + 1, r + 2, intv.first, intv.last + 1,
                                 w.work, 0, 0, w.dtrend);
          std::copy_n(w.work[0].data(), n, &w.surSegments[at]);
          at += std::size_t(n);
        }
  }
  ConditionMaps maps{std::make_unique<rawGCMMaps>(box.dimX, box.dimY, box.dimZ),
                     std::make_unique<rawGCMMaps>(box.dimX, box.dimY, box.dimZ), VoxelCounts()};
  int lastProgress = -1;
  for (int z = 0; z < box.dimZ; ++z) {
    if (pars.ShowVerboseProgressLog) {
      // One slice is all of the work: 100% (0 / 0 would not be a number).
      const int percent =
          box.dimZ > 1 ? int(float(z) / float(box.dimZ - 1) * 100.0f) / 10 * 10 : 100;
      if (percent != lastProgress)
        report.information(zr::formatText("%s\t%d%%...", variant().prompt, percent));
      lastProgress = percent;
    }
    for (const Workspace::SetInUse& s : w.setsInUse)
      if (!s.target->readZSlice()) unreadable(s.set->trgPath);
    for (int y = 0; y < box.dimY; ++y)
      for (int x = 0; x < box.dimX; ++x) {
        computeVoxel(w, maps, pars, z, y, x);
        // Every voxel advances the cursors, including those computeVoxel left early as skipped or
        // ill-defined, so the next voxel reads its own values.
        for (const Workspace::SetInUse& s : w.setsInUse) s.target->advanceCursor();
      }
  }

  const VoxelCounts& counts = maps.counts;
  // Percentages are taken over every voxel of the box, not over the voxels computed.
  const float voxels = float(box.dimX) * float(box.dimY) * float(box.dimZ);
  const float skipped = float(counts.skipped) / voxels * 100.0f;
  const float ill = float(counts.illDefined) / voxels * 100.0f;
  const float surIll = float(counts.surrogatesIllDefined) / voxels * 100.0f;
  if (pars.ShowVerboseProgressLog)
    report.information(zr::formatText(
        "%s\tVoxels skipped: %d\t(%3.1f%%)\n%s\tVoxels ill-defined: %d\t(%3.1f%%)\n%s\tSurrogates "
        "ill-defined: %d\t(%3.1f%%)",
        variant().prompt, counts.skipped, double(skipped), variant().prompt, counts.illDefined,
        double(ill), variant().prompt, counts.surrogatesIllDefined, double(surIll)));
  log << "\n\tVoxels skipped: " << counts.skipped << "\t(" << skipped << "%)\n"
      << "\tVoxels ill-defined: " << counts.illDefined << "\t(" << ill << "%)\n"
      << "\tSurrogates ill-defined: " << counts.surrogatesIllDefined << "\t(" << surIll << "%)\n";
  return maps;
}

// Walks the actual magnitudes from largest down; P is the share of surrogate magnitudes above
// a[k], r the share of actual ranks from k up. A q's threshold is fixed at the first k where P > q
// / c × r. With a = {1, 2, 3, 4}, s = {0.5, 1.5, 2.5, 3.5}, q = 0.5, c = 1: k = 2 gives 0.25 vs
// 0.25 (no), k = 1 gives 0.5 > 0.375, so the threshold is a[2] = 3.
template <class TMap, class TThr>
bool bstrTwoSideFDR(std::vector<float> qs, const Array3D<TMap>& actual,
                    const Array3D<TMap>& surrogate, int cvConstant, std::vector<TThr>& thresholds,
                    std::ostream& err) {
  // An unknown constant is reported in err and then treated as 1; the computation still goes on.
  if (cvConstant != 1 && cvConstant != 2) {
    err << "Unknown value for cVconst: " << cvConstant << " , only 1 or 2 allowed";
    cvConstant = 1;
  }
  // Magnitudes of the nonzero values; values that are not finite have no place in an order.
  const auto magnitudes = [](const Array3D<TMap>& map) {
    std::vector<TMap> m;
    const std::size_t n = std::size_t(map.d1()) * map.d2() * map.d3();
    for (std::size_t i = 0; i < n; ++i) {
      const TMap v = map.data()[i];
      if (v != TMap(0) && std::isfinite(v)) m.push_back(std::fabs(v));
    }
    std::sort(m.begin(), m.end());
    return m;
  };
  const std::vector<TMap> a = magnitudes(actual);
  const int N = int(a.size());
  // An all-zero actual map returns false without a message; only a missing surrogate is reported.
  if (N == 0) return false;
  const std::vector<TMap> s = magnitudes(surrogate);
  const int M = int(s.size());
  if (M == 0) {
    err << "The FDR thresholds of this map could not be computed (no surrogate values)";
    return false;
  }
  // Constant 2 scales q by ln N plus Euler's constant, an approximation of the harmonic sum 1 +
  // 1/2 + … + 1/N.
  const float c = cvConstant == 2 ? std::log(float(N)) + 0.5772f : 1.0f;
  std::sort(qs.begin(), qs.end());
  // Thresholds stay in sorted q order; any q never crossed keeps 0.
  thresholds.assign(qs.size(), TThr(0));
  std::vector<bool> open(qs.size(), true);
  std::size_t stillOpen = qs.size();
  int above = M;  // s[above..M) are the surrogate magnitudes greater than a[k]
  for (int k = N - 1; k >= 0 && stillOpen > 0; --k) {
    while (above > 0 && s[above - 1] > a[k]) --above;
    const float P = float(M - above) / float(M);
    const float r = float(N - k) / float(N);
    for (std::size_t j = 0; j < qs.size(); ++j) {
      if (open[j] && P > qs[j] / c * r) {
        // The value one rank above the crossing is taken, clipped to the largest, so a crossing at
        // the very top yields the largest actual magnitude.
        thresholds[j] = TThr(a[std::min(k + 1, N - 1)]);
        open[j] = false;
        --stillOpen;
      }
    }
  }
  return true;
}

// Only float maps and float thresholds are instantiated here.
template bool bstrTwoSideFDR<float, float>(std::vector<float>, const Array3D<float>&,
                                           const Array3D<float>&, int, std::vector<float>&,
                                           std::ostream&);

}  // namespace gcm
