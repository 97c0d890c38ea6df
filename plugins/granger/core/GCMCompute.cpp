// The computing steps of the engine: setup, the surrogate reference time courses, the raw maps
// of one VOI and condition, and the two-sided FDR thresholds.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

#include "GCMComputer.h"
#include "zr/text_format.h"

namespace gcm {

int Computer::Init(GCM_Pars& pars, std::ostream& err) {
  if (pars.resolution <= 0) {
    err << "Invalid resolution of the bounding box: " << pars.resolution;
    return GCM_TERMINAL_ERROR;
  }
  pars.dimX = (pars.XEnd - pars.XStart) / pars.resolution;
  pars.dimY = (pars.YEnd - pars.YStart) / pars.resolution;
  pars.dimZ = (pars.ZEnd - pars.ZStart) / pars.resolution;
  if (pars.dimX < 1 || pars.dimY < 1 || pars.dimZ < 1) {
    err << "Invalid bounding box: " << pars.dimX << " x " << pars.dimY << " x " << pars.dimZ
        << " voxels";
    return GCM_TERMINAL_ERROR;
  }
  if (pars.NumSurrogateSimulations < 1 || pars.AutoRegressionOrder < 1 ||
      pars.NumDiscardedSimulatedTimePoints < 0) {
    err << "Invalid AR-order (" << pars.AutoRegressionOrder << ") or number of surrogate ("
        << pars.NumSurrogateSimulations << ") or discarded ("
        << pars.NumDiscardedSimulatedTimePoints << ") time-points";
    return GCM_TERMINAL_ERROR;
  }
  growVoxelBuffer(0);
  int code = openVTCFiles(pars, err);
  if (code != GCM_OK) return code;
  // Every target is read slice by slice into maps of the run's box: its grid must be the box.
  std::size_t maxSets = 0;
  for (const GCM_Cond_Pars& cond : pars.conds) {
    maxSets = std::max(maxSets, cond.vtcIntvSets.size());
    for (const GCM_VTC_intv_set& set : cond.vtcIntvSets) {
      const VtcGrid g = set.trgVtc->grid();
      if (g.dimX != pars.dimX || g.dimY != pars.dimY || g.dimZ != pars.dimZ) {
        err << "The vtc '" << set.trgPath << "' (" << g.dimX << " x " << g.dimY << " x " << g.dimZ
            << " voxels) does not match the bounding box of condition '" << cond.name << "' ("
            << pars.dimX << " x " << pars.dimY << " x " << pars.dimZ << " voxels)";
        return GCM_TERMINAL_ERROR;
      }
    }
  }
  code = prefetchVOITCs(pars, err);
  if (code != GCM_OK) return code;

  nMax_ = std::max(pars.nVolsMax, 1);
  for (const auto& vtc : vtcs) nMax_ = std::max(nMax_, vtc->nVols());
  const int p = pars.AutoRegressionOrder;
  actMaps = std::make_unique<rawGCMMaps>(pars.dimX, pars.dimY, pars.dimZ);
  surMaps = std::make_unique<rawGCMMaps>(pars.dimX, pars.dimY, pars.dimZ);
  actStats = std::make_unique<vemra::FosAvg<float>>(2, p);
  surStats = std::make_unique<vemra::FosAvg<float>>(2, p);
  fullOrth = std::make_unique<vemra::FosOrth<float>>(2, p);
  restXOrth = std::make_unique<vemra::FosOrth<float>>(1, p);
  restYOrth = std::make_unique<vemra::FosOrth<float>>(1, p);
  work_ = vemra::Matrix<float>(2, nMax_, 0, 0, 0.0f);
  scratchRow_ = vemra::Matrix<float>(1, nMax_, 1, 1, 0.0f);
  simRow_ = vemra::Matrix<float>(1, pars.NumDiscardedSimulatedTimePoints + nMax_, 1, 1, 0.0f);
  // Grows the detrending scratch to its largest use once, here.
  vemra::dtrendRowsToRes(work_, 0, 2, 0, nMax_, work_, 0, 0, dtrend_);
  setsInUse_.reserve(maxSets);
  // Room for the detrended segments of the condition with the most interval values.
  std::size_t segmentValues = 0;
  for (const GCM_Cond_Pars& cond : pars.conds) {
    std::size_t values = 0;
    for (const GCM_VTC_intv_set& set : cond.vtcIntvSets)
      for (const GCM_intv& intv : set.intvs)
        if (intv.first >= 1 && intv.last >= intv.first && intv.last <= nMax_)
          values += std::size_t(intv.last - intv.first + 1);
    segmentValues = std::max(segmentValues, values);
  }
  refSegments_.assign(segmentValues, 0.0f);
  surrogatesCached_ = segmentValues * std::size_t(pars.NumSurrogateSimulations) * sizeof(float) <=
                      MAX_SURROGATE_CACHE_BYTES;
  if (surrogatesCached_)
    surSegments_.assign(segmentValues * std::size_t(pars.NumSurrogateSimulations), 0.0f);
  return GCM_OK;
}

int Computer::simSurrogateVOITCs(const GCM_Pars& pars, std::ostream& /*log*/, std::ostream& err) {
  if (pars.ShowVerboseProgressLog)
    report_.information(zr::formatText("%s\n%s Generating surrogate ref time-courses...",
                                       variant().prompt, variant().prompt));
  const int p = pars.AutoRegressionOrder;
  const int nSurr = pars.NumSurrogateSimulations;
  vemra::FosAvg<float>& stats = *actStats;
  vemra::FosOrth<float>& fit = *restXOrth;
  for (const GCM_VOI_Pars& voi : pars.vois)
    for (const GCM_Cond_Pars& cond : pars.conds)
      for (const GCM_VTC_intv_set& set : cond.vtcIntvSets) {
        VoiTc* voiTc = getFetchedVoiTc(voi.name, set);
        if (voiTc == nullptr) {
          err << "Failed to retrieve precomputed voi time-course for VOI '" << voi.name
              << "', Condition '" << cond.name << "' (internal error)";
          return GCM_TERMINAL_ERROR;
        }
        const int nVols = voiTc->tc.columns();
        stats.setZero(0, 2, 0, 2);
        vemra::dtrendRowsToRes(voiTc->tc, 1, 2, 1, 1 + nVols, scratchRow_, 1, 1, dtrend_);
        vemra::accum_actavgs(scratchRow_, 1, 2, 1, 1 + nVols, scratchRow_, 1, 2, 1, stats.C, 0, 0,
                             stats.Beta, 0, 0, stats.Gamma, 0, 0, p, stats.W, 0, 0, stats.W2, 0, 0);
        bool fitted = vemra::mfosP(stats.Beta, 0, 0, stats.Gamma, 0, 0, p, fit.OB, fit.OL, fit.OG,
                                   fit.W, fit.L);
        if (fitted) {
          vemra::varEP(stats.Beta, 0, 0, fit.OB, p, fit.Sigma, fit.Work);
          vemra::varA(fit.OB, fit.OL, fit.OG, p, voiTc->A, fit.Work, fit.W, fit.W2);
          voiTc->Sigma[1][1] = fit.Sigma[0][0];
          fitted = std::isfinite(fit.Sigma[0][0]) && fit.Sigma[0][0] > 0;
        }
        const int discarded = simRow_.columns() - nVols;
        for (int r = 0; fitted && r < nSurr; ++r) {
          fitted = vemra::varsim(simRow_, voiTc->A, voiTc->Sigma, r, seedClock);
          const float* simulated = simRow_[1].data() + discarded;
          std::copy_n(simulated, nVols, voiTc->surrogates[r + 1].data());
        }
        if (!fitted) {
          // Its surrogate rows would hold no values: the run cannot go on.
          err << "The time-course of VOI '" << voi.name << "' in vtc '" << set.srcPath
              << "' could not be fitted by an AR(" << p
              << ") model (a constant or degenerate time-course)";
          return GCM_TERMINAL_ERROR;
        }
      }
  return GCM_OK;
}

int Computer::checkIntervals(const GCM_VOI_Pars& voi, const GCM_Cond_Pars& cond,
                             const GCM_Pars& pars, std::ostream& log, std::ostream& err) {
  const int p = pars.AutoRegressionOrder;
  const auto& sets = cond.vtcIntvSets;
  for (std::size_t i = 0; i < sets.size(); ++i)
    for (std::size_t j = i + 1; j < sets.size(); ++j)
      if (sets[i].trgPath == sets[j].trgPath) {
        // Its slices would be read twice per z-step, the second time from the next slice.
        err << "The target vtc '" << sets[i].trgPath
            << "' is used by more than one vtc-pair in condition '" << cond.name
            << "'; a target vtc can be used once per condition";
        return GCM_INVALID_PARAMETERS;
      }
  long long total = 0, effective = 0;
  setsInUse_.clear();
  for (const GCM_VTC_intv_set& set : sets) {
    if (pars.SeparateSourceTargetVTCs)
      log << "\tSrc VTC: " << set.srcPath << "\n\tTrg VTC: " << set.trgPath << "\n";
    else
      log << "\tVTC: " << set.srcPath << "\n";
    VoiTc* voiTc = getFetchedVoiTc(voi.name, set);
    VtcFile* target = set.trgVtc ? set.trgVtc : getOpenVtc(set.trgPath);
    if (voiTc == nullptr || target == nullptr) {
      err << "Failed to retrieve precomputed voi time-course for VOI '" << voi.name
          << "', Condition '" << cond.name << "' (internal error)";
      return GCM_TERMINAL_ERROR;
    }
    log << "\tintv(s):\n";
    for (const GCM_intv& intv : set.intvs) {
      log << "\t\t" << intv.first << "\t-\t" << intv.last << "\n";
      // Checked against the source and, as it is read as well, the target.
      const std::string* path = nullptr;
      int nVols = 0;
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
        return GCM_INVALID_PARAMETERS;
      }
      total += intv.last - intv.first + 1;
      effective += intv.last - intv.first + 1 - p;
    }
    setsInUse_.push_back({target, voiTc, &set});
  }
  log << "\n\tTotal nr. time-points: " << total << "\n\tEffective nr. time-points: " << effective;
  return GCM_OK;
}

int Computer::compVOIConditionGCMs(const GCM_VOI_Pars& voi, const GCM_Cond_Pars& cond,
                                   const GCM_Pars& pars, std::ostream& log, std::ostream& err) {
  int code = checkIntervals(voi, cond, pars, log, err);
  if (code != GCM_OK) return code;
  for (const SetInUse& s : setsInUse_)
    if (!s.target->seekToData()) {
      err << "Could not read data from vtc '" << s.set->trgPath
          << "'\nThe file was corrupted (not of expected size) or made inaccessible";
      return GCM_TERMINAL_ERROR;
    }
  // Segments shared by every voxel, detrended once.
  segmentValues_ = 0;
  for (const SetInUse& s : setsInUse_)
    for (const GCM_intv& intv : s.set->intvs) {
      const int n = intv.last - intv.first + 1;
      vemra::dtrendRowsToRes(s.voiTc->tc, 1, 2, intv.first, intv.last + 1, work_, 0, 0, dtrend_);
      std::copy_n(work_[0].data(), n, &refSegments_[segmentValues_]);
      segmentValues_ += std::size_t(n);
    }
  if (surrogatesCached_) {
    std::size_t at = 0;
    for (int r = 0; r < pars.NumSurrogateSimulations; ++r)
      for (const SetInUse& s : setsInUse_)
        for (const GCM_intv& intv : s.set->intvs) {
          const int n = intv.last - intv.first + 1;
          vemra::dtrendRowsToRes(s.voiTc->surrogates, r + 1, r + 2, intv.first, intv.last + 1,
                                 work_, 0, 0, dtrend_);
          std::copy_n(work_[0].data(), n, &surSegments_[at]);
          at += std::size_t(n);
        }
  }
  counts = VoxelCounts();
  int lastProgress = -1;
  for (int z = 0; z < pars.dimZ; ++z) {
    if (pars.ShowVerboseProgressLog) {
      // One slice is all of the work: 100% (0 / 0 would not be a number).
      const int percent =
          pars.dimZ > 1 ? int(float(z) / float(pars.dimZ - 1) * 100.0f) / 10 * 10 : 100;
      if (percent != lastProgress)
        report_.information(zr::formatText("%s\t%d%%...", variant().prompt, percent));
      lastProgress = percent;
    }
    for (const SetInUse& s : setsInUse_)
      if (!s.target->readZSlice()) {
        err << "Could not read data from vtc '" << s.set->trgPath
            << "'\nThe file was corrupted (not of expected size) or made inaccessible";
        return GCM_TERMINAL_ERROR;
      }
    for (int y = 0; y < pars.dimY; ++y)
      for (int x = 0; x < pars.dimX; ++x) {
        computeVoxel(pars, z, y, x);
        for (const SetInUse& s : setsInUse_) s.target->advanceCursor();
      }
  }

  const float voxels = float(pars.dimX) * float(pars.dimY) * float(pars.dimZ);
  const float skipped = float(counts.skipped) / voxels * 100.0f;
  const float ill = float(counts.illDefined) / voxels * 100.0f;
  const float surIll = float(counts.surrogatesIllDefined) / voxels * 100.0f;
  if (pars.ShowVerboseProgressLog)
    report_.information(zr::formatText(
        "%s\tVoxels skipped: %d\t(%3.1f%%)\n%s\tVoxels ill-defined: %d\t(%3.1f%%)\n%s\tSurrogates "
        "ill-defined: %d\t(%3.1f%%)",
        variant().prompt, counts.skipped, double(skipped), variant().prompt, counts.illDefined,
        double(ill), variant().prompt, counts.surrogatesIllDefined, double(surIll)));
  log << "\n\tVoxels skipped: " << counts.skipped << "\t(" << skipped << "%)\n"
      << "\tVoxels ill-defined: " << counts.illDefined << "\t(" << ill << "%)\n"
      << "\tSurrogates ill-defined: " << counts.surrogatesIllDefined << "\t(" << surIll << "%)\n";
  return GCM_OK;
}

void Computer::computeVoxel(const GCM_Pars& pars, int z, int y, int x) {
  const auto store = [&](rawGCMMaps& maps, float r2v, float v2r, float inst) {
    maps.ref2vox[z][y][x] = r2v;
    maps.vox2ref[z][y][x] = v2r;
    maps.inst[z][y][x] = inst;
  };
  const unsigned threshold = pars.FirstTimePointInclusionThres;
  for (const SetInUse& s : setsInUse_) {
    const bool included = s.target->isFloat() ? s.target->firstValue() > float(threshold)
                                              : s.target->firstValue16() > threshold;
    if (!included) {
      store(*actMaps, 0, 0, 0);
      store(*surMaps, 0, 0, 0);
      ++counts.skipped;
      return;
    }
  }
  vemra::FosAvg<float>& act = *actStats;
  vemra::FosAvg<float>& sur = *surStats;
  act.setZero(0, 2, 0, 2);
  sur.setZero(0, 2, 0, 2);
  const int p = pars.AutoRegressionOrder;
  const int nSurr = pars.NumSurrogateSimulations;
  int intervals = 0;
  std::size_t at = 0;  // the interval's place among the condition's detrended segments
  float* const referenceRow = work_[0].data();
  for (const SetInUse& s : setsInUse_) {
    s.target->copyVoxelToRow();
    for (const GCM_intv& intv : s.set->intvs) {
      const int n = intv.last - intv.first + 1;
      std::copy_n(&refSegments_[at], n, referenceRow);
      vemra::dtrendRowsToRes(s.target->tcRow, 1, 2, intv.first, intv.last + 1, work_, 1, 0,
                             dtrend_);
      vemra::accum_actavgs(work_, 0, 2, 0, n, work_, 0, 2, 0, act.C, act.Beta, act.Gamma, p, act.W,
                           act.W2);
      const int r = vemra::rand31() % nSurr;
      if (surrogatesCached_)
        std::copy_n(&surSegments_[std::size_t(r) * segmentValues_ + at], n, referenceRow);
      else
        vemra::dtrendRowsToRes(s.voiTc->surrogates, r + 1, r + 2, intv.first, intv.last + 1, work_,
                               0, 0, dtrend_);
      vemra::accum_actavgs(work_, 0, 2, 0, n, work_, 0, 2, 0, sur.C, sur.Beta, sur.Gamma, p, sur.W,
                           sur.W2);
      at += std::size_t(n);
      ++intervals;
    }
  }
  if (intervals > 0) {
    act.scaleBetaGamma(0, 2, 0, 2, 1.0f / float(intervals));
    sur.scaleBetaGamma(0, 2, 0, 2, 1.0f / float(intervals));
  }
  float f[3];
  if (!vemra::gewekeX2Y(act, 0, 1, *fullOrth, *restXOrth, *restYOrth, f[0], f[1], f[2])) {
    store(*actMaps, 0, 0, 0);
    store(*surMaps, 0, 0, 0);
    ++counts.illDefined;
    return;
  }
  store(*actMaps, f[0], f[1], f[2]);
  if (vemra::gewekeX2Y(sur, 0, 1, *fullOrth, *restXOrth, *restYOrth, f[0], f[1], f[2])) {
    store(*surMaps, f[0], f[1], f[2]);
  } else {
    store(*surMaps, 0, 0, 0);
    ++counts.surrogatesIllDefined;
  }
}

template <class TMap, class TThr>
bool Computer::bstrTwoSideFDR(std::vector<float> qs, const Array3D<TMap>& actual,
                              const Array3D<TMap>& surrogate, int cvConstant,
                              std::vector<TThr>& thresholds, std::ostream& err) {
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
  if (N == 0) return false;
  const std::vector<TMap> s = magnitudes(surrogate);
  const int M = int(s.size());
  if (M == 0) {
    err << "The FDR thresholds of this map could not be computed (no surrogate values)";
    return false;
  }
  const float c = cvConstant == 2 ? std::log(float(N)) + 0.5772f : 1.0f;
  std::sort(qs.begin(), qs.end());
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
        thresholds[j] = TThr(a[std::min(k + 1, N - 1)]);
        open[j] = false;
        --stillOpen;
      }
    }
  }
  return true;
}

template bool Computer::bstrTwoSideFDR<float, float>(std::vector<float>, const Array3D<float>&,
                                                     const Array3D<float>&, int,
                                                     std::vector<float>&, std::ostream&);

}  // namespace gcm
