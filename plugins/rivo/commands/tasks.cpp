// The tasks the script names in "task": choosing a dataset or a displacement map, checking a
// list of datasets, estimating displacement maps from a pair with opposite phase encoding, and
// applying a saved map to datasets.
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DMR.h"
#include "FMR.h"
#include "MAP.h"
#include "correction.h"
#include "distcor.h"
#include "filenames.h"
#include "parameters.h"
#include "simplevdmestimate.h"
#include "vdmestimate.h"
#include "volumegauss.h"
#include "volumetransform.h"
#include "zr/file_problem.h"
#include "zr/host_api.h"
#include "zr/parameters.h"

namespace {

// The path chosen in the host's file dialog; "" when the user cancelled it.
std::string openFileName(const char* caption, const char* filter) {
  int chosen = 0;
  std::string path = zr::readHostText(
      [&](char* buffer) { return zrGetOpenFileName(caption, "", filter, buffer); }, &chosen);
  return chosen > 0 ? path : std::string();
}

}  // namespace

void distcor::selectFMRorDMR() {
  const std::string path = openFileName("Please select an FMR or DMR project.", "*.fmr *.dmr");
  if (hasExtension(path, "fmr")) {
    const FMR fmr(path, false);
    set_int_parameter("nr_of_volumes", fmr.NrOfVolumes.value());
    set_int_parameter("display_volume", 1);
  } else if (hasExtension(path, "dmr")) {
    const DMR dmr(path, true);
    set_int_parameter("nr_of_volumes", dmr.NrOfVolumes.value());
    // Counted from 1 in the script; a header's largest number stays as it is.
    const int shown = dmr.DisplayVolume.value();
    set_int_parameter("display_volume", shown < INT_MAX ? shown + 1 : shown);
  }
  zr::setStringParameter("filename", path);
}

void distcor::selectVDM() {
  zr::setStringParameter("filename", openFileName("Please select an VDM.", "*_vdm.map"));
}

void distcor::check() {
  std::string problems;
  for (const std::string& name : split_string(zr::getStringParameter("files"))) {
    if (!hasExtension(name, "fmr") && !hasExtension(name, "dmr")) {
      problems += name + ": not an FMR or DMR file\n";
      continue;
    }
    // A folder opens as a stream too, but holds no header.
    std::error_code ignored;
    if (std::filesystem::is_directory(name, ignored) || !std::ifstream(name).is_open())
      problems += name + ": could not read file\n";
  }
  if (problems.empty())
    log() << "Check: OK" << std::flush;
  else
    zrMessageBox(problems.c_str());
}

namespace {

// A dataset of either kind with its data, as the estimate task needs it.
struct Dataset {
  std::unique_ptr<SeriesDocument> document;
  bool isFmr = false;
};

// Names ending neither in ".fmr" nor in ".dmr" are refused: the map and copy names are built
// from the last "." of the path, which for another name may lie in a folder. Without `withData`
// the data file is only checked as loading would check it: the correction then streams it.
Dataset openDataset(const std::string& name, bool withData = true) {
  Dataset dataset;
  if (hasExtension(name, "fmr")) {
    dataset.document = std::make_unique<FMR>(name, withData);
    dataset.isFmr = true;
  } else if (hasExtension(name, "dmr")) {
    dataset.document = std::make_unique<DMR>(name, withData);
  } else {
    throw std::runtime_error("Not an FMR or DMR file: " + name);
  }
  const bool hasData =
      withData ? !dataset.document->volumes.empty() : dataset.document->checkData();
  if (!hasData) throw std::runtime_error("The dataset " + name + " holds no volumes.");
  return dataset;
}

// The dimensions of a dataset's volumes, from its header.
glm::ivec3 volumeDimensions(const SeriesDocument& dataset) {
  return glm::ivec3(dataset.ResolutionX.value(), dataset.ResolutionY.value(),
                    dataset.NrOfSlices.value());
}

// The voxel size the estimate divides by must be finite and positive.
glm::dvec3 voxelSize(const SeriesDocument& header, bool rllr, const std::string& name) {
  glm::dvec3 voxel(header.InplaneResolutionX.value(), header.InplaneResolutionY.value(),
                   static_cast<double>(header.SliceThickness.value()) +
                       static_cast<double>(header.SliceGap.value()));
  if (rllr) std::swap(voxel.x, voxel.y);
  // A value that could not be parsed ends the header, perhaps before the voxel size.
  const bool cutShort = !header.unreadableKey().empty() &&
                        (!header.InplaneResolutionX.isSet() || !header.InplaneResolutionY.isSet() ||
                         !header.SliceThickness.isSet() || !header.SliceGap.isSet());
  for (int axis = 0; axis < 3; ++axis) {
    if (std::isfinite(voxel[axis]) && voxel[axis] > 0.0) continue;
    std::string message = "The voxel size of " + name + " is not finite and positive";
    if (cutShort)
      message += ": the \"" + header.unreadableKey() +
                 "\" value in its header cannot be read, which ends the header there";
    throw std::runtime_error(message + ".");
  }
  return voxel;
}

void checkVolumeIndex(int index, const std::string& name, const SeriesDocument& dataset) {
  const auto unsignedIndex = static_cast<std::uint32_t>(index);
  if (unsignedIndex < dataset.volumes.size()) return;
  throw std::runtime_error("Cannot use volume " + std::to_string(unsignedIndex) + " of file " +
                           name + ", which has only " + std::to_string(dataset.volumes.size()) +
                           " volumes.");
}

Vector<float> trialShifts(int first, int last, int stride, float step) {
  std::vector<float> values;
  for (int k = first; k <= last; k += stride) values.push_back(static_cast<float>(k) * step);
  return Vector<float>(values);
}

// What a task reads and what it will write.
struct TaskFiles {
  std::vector<std::string> inputs, outputs;

  // A dataset's header and data file; with `corrected`, also the corrected copy's two files.
  void addDataset(const SeriesDocument& dataset, const std::string& name, bool corrected) {
    inputs.push_back(name);
    // A Prefix that names no file beside the header fails when the data are read.
    if (dataset.Prefix.isSet() && isPlainFileName(dataset.Prefix.value()))
      inputs.push_back(dataset.dataFileName());
    if (!corrected) return;
    const std::string copy = addToFileName(name, "_undist");
    outputs.push_back(copy);
    outputs.push_back(dataset.savedDataFileName(copy));
  }

  // Called before the task writes anything: no output may replace one of its inputs.
  void refuseOutputsOverInputs() const {
    for (const std::string& output : outputs)
      for (const std::string& input : inputs)
        if (zr::sameFile(output, input))
          throw std::runtime_error("Nothing was written: the output " + output +
                                   " would replace an input of this task" +
                                   (output == input ? "" : " (" + input + ")") + ".");
  }
};

void correctDataset(Dataset& dataset, const std::string& name, const Volume<float>& vdm,
                    bool rllr) {
  if (dataset.isFmr)
    correct_fmr(vdm, static_cast<FMR&>(*dataset.document), rllr);
  else
    correct_dmr(vdm, name, static_cast<DMR&>(*dataset.document), rllr);
}

// A map without voxels, or with a displacement that is no number, corrects nothing.
void checkMap(const Volume<float>& map, const std::string& path) {
  if (map.size() == 0) throw std::runtime_error("The map " + path + " holds no voxels.");
  for (std::int64_t i = 0; i < map.size(); ++i)
    if (!std::isfinite(map[i]))
      throw std::runtime_error("The map " + path + " holds values that are not finite numbers.");
}

// Before apply corrects the first dataset: no corrected copy may replace a listed dataset, its
// data or the map. A header that cannot be read adds only its name: that dataset fails at its
// turn, before it writes anything.
void refuseCopiesOverInputs(const std::vector<std::string>& names, const std::string& map) {
  TaskFiles files;
  files.inputs.push_back(map);
  for (const std::string& name : names) {
    std::unique_ptr<SeriesDocument> header;
    try {
      if (hasExtension(name, "fmr"))
        header = std::make_unique<FMR>(name, false);
      else if (hasExtension(name, "dmr"))
        header = std::make_unique<DMR>(name, false);
      else
        continue;
    } catch (const std::exception&) {
      files.inputs.push_back(name);
      continue;
    }
    files.addDataset(*header, name, true);
  }
  files.refuseOutputsOverInputs();
}

}  // namespace

void distcor::estimate() {
  const std::string file0 = zr::getStringParameter("file0");
  const std::string file1 = zr::getStringParameter("file1");
  const int volume0 = get_int_parameter("volume0");
  const int volume1 = get_int_parameter("volume1");
  const bool rllr = get_bool_parameter("rllr");
  const bool use_ic = get_bool_parameter("use_ic");
  const bool use_ssd = get_bool_parameter("use_ssd");
  const bool apply_to_input = get_bool_parameter("apply_to_input");
  const bool save_derivative = get_bool_parameter("save_derivative");
  const bool fast_algorithm = get_bool_parameter("fast_algorithm");
  const int order = get_int_parameter("order");

  Dataset first = openDataset(file0);
  Dataset second = openDataset(file1);
  if (first.document->volumes.front().dimensions() != second.document->volumes.front().dimensions())
    throw std::runtime_error("All datasets must have the same dimensions!");
  checkVolumeIndex(volume0, file0, *first.document);
  checkVolumeIndex(volume1, file1, *second.document);
  TaskFiles files;
  files.addDataset(*first.document, file0, apply_to_input);
  files.addDataset(*second.document, file1, apply_to_input);
  files.outputs.push_back(vdm_filename(file0));
  files.outputs.push_back(vdm_filename(file1));
  if (save_derivative) {
    files.outputs.push_back(vdmderiv_filename(file0));
    files.outputs.push_back(vdmderiv_filename(file1));
  }
  files.refuseOutputsOverInputs();
  Volume<float> image0 = first.document->volumes[static_cast<std::size_t>(volume0)];
  Volume<float> image1 = second.document->volumes[static_cast<std::size_t>(volume1)];
  if (rllr) {
    image0 = image0.transposeXY();
    image1 = image1.transposeXY();
  }
  const glm::dvec3 voxel = voxelSize(*first.document, rllr, file0);

  log() << "Estimating voxel displacement maps..." << std::flush;
  const glm::dvec3 widths(0.5, 4.0 / voxel.y, 0.5);
  Volume<float> vdm;
  bool outOfRange = false;
  if (fast_algorithm) {
    vdm = simpleVDMestimate(image0, image1, widths, log(), order);
    applyGauss(vdm, glm::dvec3(1.5, 1.5, 1.5), glm::ivec3(0, 0, 0), true);
    outOfRange = !displacementsWithinExtent(vdm, log());
  } else {
    std::vector<Volume<float>> boxes;
    for (const int box : {7, 7, 5, 5}) boxes.emplace_back(box, box, box, 1.0f);
    const std::vector<Vector<float>> shifts = {
        trialShifts(-5, 5, 1, 1.0f), trialShifts(-6, 6, 2, 0.4f), trialShifts(-5, 5, 1, 0.3f),
        trialShifts(-5, 5, 1, 0.15f)};
    std::vector<glm::dvec3> smoothing;
    for (const double width : {20.0, 12.0, 6.0, 2.0})
      smoothing.emplace_back(width / std::sqrt(voxel.x), width / std::sqrt(voxel.y),
                             width / std::sqrt(voxel.z));
    vdm = estimate_vdm(image0, image1, voxel, widths, use_ssd, boxes, shifts, smoothing, use_ic,
                       false, log(), order);
  }

  // The estimator's marker of a failed run: nothing is saved and "vdm" keeps its value.
  if (!outOfRange && std::lround(vdm[0]) != -99) {
    const Volume<float> negated = -vdm;
    log() << "Saving voxel displacement maps to .map files..." << std::flush;
    saveMap(vdm, rllr, 1.0f, 5.0f, vdm_filename(file0));
    saveMap(negated, rllr, 1.0f, 5.0f, vdm_filename(file1));
    if (save_derivative) {
      const Volume<float> derivative = getSimpleYDerivative(vdm);
      saveMap(derivative, rllr, 0.1f, 1.0f, vdmderiv_filename(file0));
      saveMap(-derivative, rllr, 0.1f, 1.0f, vdmderiv_filename(file1));
    }
    if (apply_to_input) {
      log() << "Applying voxel displacement maps..." << std::flush;
      correctDataset(first, file0, vdm, rllr);
      correctDataset(second, file1, negated, rllr);
    }
    zr::setStringParameter("vdm", vdm_filename(file0));
  }
  log() << "Done." << std::flush;
}

void distcor::apply() {
  const bool rllr = get_bool_parameter("rllr");
  const std::string vdmPath = zr::getStringParameter("vdm");
  const std::vector<std::string> names = split_string(zr::getStringParameter("files"));
  // An estimate that gave up leaves "vdm" as it was, which may be no map at all.
  if (vdmPath.empty())
    throw std::runtime_error(
        "No displacement map is named (the \"vdm\" parameter is empty): nothing was applied.");

  log() << "Loading VDM..." << std::flush;
  // The map in the datasets' own orientation; the correction takes it transposed with rllr.
  const Volume<float> map = MAP(vdmPath, true).volume;
  checkMap(map, vdmPath);
  log() << "Applying VDM..." << std::flush;
  refuseCopiesOverInputs(names, vdmPath);
  for (const std::string& name : names) {
    const bool isFmr = hasExtension(name, "fmr");
    if (!isFmr && !hasExtension(name, "dmr")) continue;
    // A long series is corrected on its way from its data file to the copy's.
    Dataset dataset = openDataset(name, false);
    const glm::ivec3 dims = volumeDimensions(*dataset.document);
    Volume<float> vdm = map;
    if (dims == map.dimensions()) {
      if (name == names.front()) {
        std::vector<char> path = string_to_vector(vdmPath);
        zrLoadMAPsToCurrentFMR(path.data());
      }
    } else {
      const std::string question =
          std::string(
              "Dimensions of the datasets don't match!\nDo you want to resize the VDM to "
              "the ") +
          (isFmr ? "FMR" : "DMR") + " dimensions?\n\n(they need to have the same field of view)";
      if (zrYesNoMessageBox(question.c_str()) != 1)
        throw std::runtime_error("All datasets must have the same dimensions!");
      vdm = Volume<float>(dims);
      scaleVolumeLinear(vdm, map);
    }
    correctDataset(dataset, name, rllr ? vdm.transposeXY() : vdm, rllr);
    log() << "Undistorted data saved as: " << addToFileName(name, "_undist") << std::flush;
  }
  log() << "Done." << std::flush;
}
