// Scores of the plug-ins' outputs against the truth of the generated data they were run on,
// as score tables (synth/scorecard.h). Every function reads the outputs through the host's
// and the EEG/MEG file code and throws std::runtime_error naming the file that is missing,
// unreadable or does not fit the truth.
#pragma once

#include <string>
#include <vector>

#include "synth/scorecard.h"

namespace zr::synth {

// Granger maps of the reference region "Reference" of zrsynth vtc data: for each of the
// regions Driving, Driven and Independent, the median over its voxels of each map (Ref2Vox,
// Vox2Ref, INST, dGCM) as a multiple of the map's FDR threshold at the smallest q. `maps` are
// map-set files (.gcm of one subject, or the group .vmp files holding one map per subject);
// the k-th map of a kind in a file belongs to the subject of truths[k] (one truth: all maps).
// Figures are "<region>_<map>" (e.g. driven_ref2vox), prefixed "s<k>_" with several truths.
std::vector<ScoreRow> ScoreGranger(const std::vector<std::string>& truths,
                                   const std::vector<std::string>& maps);

// Temporal ICA of zrsynth ica data: each source's best absolute correlation with a component
// (the component time courses, a CTC), and the recording rebuilt without the `removed`
// components (numbers from 1) against the truth's noise-free mixture without the sources those
// components match best (per channel: correlation and residual power share, medians).
std::vector<ScoreRow> ScoreIca(const std::string& truth, const std::string& components,
                               const std::string& selected, const std::vector<int>& removed);

// Regression mapping of zrsynth mlr data: per weight-map file (algorithm k: the k-th file), the
// mean held-out correlation (each map's second extra value) and the mean correlation of each
// map (fold f, predictor p: map f x P + p) with the weights that generated predictor p.
// Figures "alg<k>_heldout_r" and "alg<k>_map_r".
std::vector<ScoreRow> ScoreMlr(const std::string& truth, const std::vector<std::string>& maps);

// A channel configuration written from zrsynth head-points' SFH: the channel count and the
// distance of every channel's stored position from the true one, in millimetres.
std::vector<ScoreRow> ScoreCcd(const std::string& truth, const std::string& ccd);

}  // namespace zr::synth
