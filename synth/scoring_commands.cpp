/*
 * Sets up the command-line subcommands that make head points and score plug-in outputs against
 * their truth, and runs whichever of them was chosen. The constructor binds every option to a
 * member, so those members must outlive the parse. Several subcommands bind their options to the
 * same members (truth, maps, targets). After parsing, Parsed tells whether any of these
 * subcommands was given, and Run acts on the first parsed one it checks, returning the process
 * exit status.
 */
#include "scoring_commands.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "synth/plugin_scores.h"
#include "synth/scorecard.h"

namespace zr::synth {

// Each score subcommand shares this one option, and it writes into the caller's string. When the
// option is not given, that string keeps its prior value, and this value is the targets path that
// PrintScorecard receives.
void AddTargetsOption(CLI::App& app, std::string& targets) {
  app.add_option("--targets", targets,
                 "Targets for the figures (lines of FIGURE >= BOUND or FIGURE <= BOUND, then what "
                 "it means): each figure gets its target and a mark, and the exit status is 1 "
                 "when a mark is not ok");
}

namespace {

// The option fills a vector, not an array, so the vector is first loaded with the settings'
// defaults. An omitted option then keeps those values, and the help text shows them. Exactly three
// comma-separated numbers are accepted, as in --angles 10,-20,30.
void AddTriple(CLI::App& app, const char* name, std::vector<double>& values,
               const std::array<double, 3>& defaults, const char* what) {
  values.assign(defaults.begin(), defaults.end());
  app.add_option(name, values, what)->expected(3)->delimiter(',')->capture_default_str();
}

// Gathers the four per-channel figures across channels and turns each into one row as its median,
// so the table shows a typical channel.
std::vector<ScoreRow> ObsRows(const ObsRunScore& s) {
  std::vector<double> before, after, r_before, r_after;
  for (const ObsChannelScore& c : s.channels) {
    before.push_back(c.pulse_before);
    after.push_back(c.pulse_after);
    r_before.push_back(c.correlation_before);
    r_after.push_back(c.correlation_after);
  }
  // The lambda takes its vector by value, so sorting leaves the collected lists untouched. It
  // picks the element at size/2, which for an even count is the upper of the two middle values;
  // for four values that is the third smallest. An empty list gives 0.
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  // The beat count has an empty figure name, so no target can refer to it; it only sets the scale
  // for the other rows.
  return {
      {"", "heart beats", std::to_string(s.beats), double(s.beats), "%.0f"},
      {"pulse_before", "pulse at the beats, input (share of its peak)", "", median(before), "%.3g"},
      {"pulse_left", "pulse at the beats, corrected", "", median(after), "%.3g"},
      {"correlation_before", "input vs clean EEG around the beats, r", "", median(r_before),
       "%.4f"},
      {"correlation", "corrected vs clean EEG around the beats, r", "", median(r_after), "%.4f"}};
}

}  // namespace

// The help strings name the files each command reads or writes. Options marked required make the
// parse fail when they are missing, so Run never sees those members empty for the parsed
// subcommand.
ScoringCommands::ScoringCommands(CLI::App& app) {
  head_points_ = app.add_subcommand(
      "head-points",
      "Head points of an EEG cap (three fiducials and electrodes on a spherical scalp, MEG head "
      "frame, mm) as an SFH file the host has registered to a head mesh (NAME.sfh), with the "
      "truth (NAME_truth.json: every point in the host frame and the positions a channel "
      "configuration stores)");
  head_points_->add_option("--out", head_out, "SFH file to write (must end in .sfh)")->required();
  head_points_->add_option("--electrodes", head.electrodes, "Number of electrodes")
      ->capture_default_str();
  head_points_->add_option("--radius", head.radius_mm, "Scalp radius in mm")->capture_default_str();
  AddTriple(*head_points_, "--translation", translation, head.translation,
            "Registration translation (x,y,z)");
  AddTriple(*head_points_, "--angles", angles, head.angles,
            "Registration rotation angles in degrees about X, Y and Z");
  AddTriple(*head_points_, "--scale", scale, head.scale, "Registration scale factors");
  AddTriple(*head_points_, "--centre", centre, head.centre, "Registration centre (host frame)");
  head_points_->add_option("--mesh", head.mesh, "Mesh named in the registration block")
      ->capture_default_str();
  head_points_->add_option("--seed", head.seed, "Random seed")->capture_default_str();

  granger_ = app.add_subcommand(
      "score-granger",
      "Granger maps of the reference region of zrsynth vtc data against its truth: per region "
      "(Driving, Driven, Independent) the median of each map as a multiple of its FDR threshold "
      "at the smallest q");
  // With several truths, their order must match the order of the subjects' maps in the group
  // files, because the k-th map of a kind is scored against truths[k].
  granger_
      ->add_option("--truth", truths,
                   "NAME_truth.json of zrsynth vtc; give one per subject, in the order of the "
                   "group maps, to score group map files")
      ->required();
  granger_->add_option("--maps", maps, "Map files: a .gcm, or group .vmp files")->required();
  AddTargetsOption(*granger_, targets);

  ica_ = app.add_subcommand(
      "score-ica",
      "A temporal ICA run on zrsynth ica data against its truth: each source's best "
      "correlation with a component, and the recording rebuilt without the removed components "
      "against the mixture without the sources they match");
  ica_->add_option("--truth", truth, "NAME_truth.json of zrsynth ica")->required();
  ica_->add_option("--components", components, "The component time courses (CTC)")->required();
  ica_->add_option("--selected", selected, "The recording rebuilt from the kept components")
      ->required();
  // The ',' delimiter splits "2,4" into the two numbers 2 and 4. These are passed on numbered from
  // 1, as the components are.
  ica_->add_option("--removed", removed, "The removed components, numbered from 1 (e.g. 2,4)")
      ->delimiter(',')
      ->required();
  AddTargetsOption(*ica_, targets);

  obs_ = app.add_subcommand(
      "score-obs",
      "A recording cleaned of heart pulses against the truth of zrsynth eeg --bcg: the pulse "
      "locked to the true beats before and after, and the correlation with the clean EEG "
      "around the beats");
  obs_->add_option("--truth", obs.truth, "NAME_truth.json")->required();
  obs_->add_option("--input", obs.input, "The recording given to the correction")->required();
  obs_->add_option("--clean", obs.clean, "Its clean EEG (NAME_clean.ctc)")->required();
  obs_->add_option("--corrected", obs.corrected, "The corrected recording")->required();
  obs_->add_option("--pre-ms", obs.pre_ms, "Window before each beat, ms")->capture_default_str();
  obs_->add_option("--post-ms", obs.post_ms, "Window after each beat, ms")->capture_default_str();
  AddTargetsOption(*obs_, targets);

  mlr_ = app.add_subcommand(
      "score-mlr",
      "Regression mapping runs on zrsynth mlr data against its truth: per weight-map file (one "
      "per algorithm) the mean held-out correlation and the maps' correlation with the "
      "generating weights");
  mlr_->add_option("--truth", truth, "BASE_truth.json of zrsynth mlr")->required();
  mlr_->add_option("--maps", maps, "The saved weight maps (.vmp), algorithm 1 first")->required();
  AddTargetsOption(*mlr_, targets);

  ccd_ = app.add_subcommand(
      "score-ccd",
      "A channel configuration written from zrsynth head-points' SFH against its truth: the "
      "distance of every channel's position from the true one");
  ccd_->add_option("--truth", truth, "NAME_truth.json of zrsynth head-points")->required();
  ccd_->add_option("--ccd", ccd, "The channel configuration written (CCD)")->required();
  AddTargetsOption(*ccd_, targets);
}

bool ScoringCommands::Parsed() const {
  return head_points_->parsed() || granger_->parsed() || ica_->parsed() || obs_->parsed() ||
         ccd_->parsed() || mlr_->parsed();
}

// The head-points branch returns before any scorer is checked. Exceptions from the generators and
// scorers are not caught here and leave Run unhandled.
int ScoringCommands::Run() {
  if (head_points_->parsed()) {
    // The option vectors are copied back into the settings' arrays only now, after parsing has
    // filled them.
    std::copy(translation.begin(), translation.end(), head.translation.begin());
    std::copy(angles.begin(), angles.end(), head.angles.begin());
    std::copy(scale.begin(), scale.end(), head.scale.begin());
    std::copy(centre.begin(), centre.end(), head.centre.begin());
    WriteHeadPoints(MakeHeadPoints(head), head_out);
    std::printf("wrote %s: 3 fiducials and %u electrodes, registered to %s, with its truth\n",
                head_out.c_str(), head.electrodes, head.mesh.c_str());
    // A failed flush of stdout gives exit status 1 even though the files were written.
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (granger_->parsed()) return PrintScorecard(ScoreGranger(truths, maps), targets);
  if (ica_->parsed())
    return PrintScorecard(ScoreIca(truth, components, selected, removed), targets);
  if (obs_->parsed()) {
    const ObsRunScore s = ScoreObsRun(obs);
    // The footnote reports how many channels the medians were taken over.
    return PrintScorecard(
        ObsRows(s), targets,
        "(figures per channel, median over " + std::to_string(s.channels.size()) + " channels)");
  }
  if (ccd_->parsed()) return PrintScorecard(ScoreCcd(truth, ccd), targets);
  if (mlr_->parsed()) return PrintScorecard(ScoreMlr(truth, maps), targets);
  // This is reached only when none of these subcommands was parsed.
  return 1;
}

}  // namespace zr::synth
