/*
 * Ties the DMR header keys and its gradient table to the shared SeriesDocument reader and printer.
 * The constructor passes the "DisplayVolume:" field and the five gradient fields to open, which
 * reads the header and, when asked, the DWI data. PrintTo passes the same fields to printHeader,
 * so reading and writing share one key list. The gradient table is read by a callback on
 * "GradientInformationAvailable:", which runs right after that flag is read.
 */
#include "DMR.h"

#include "IOError.h"

namespace {

// The true flag makes planeAt order the planes volume by volume, the DWI layout DMR.h describes.
const SeriesDocument::DataFile kDwi{".dwi", "DWI", true,
                                    "Failed opening for reading: ", "Failed opening for writing: "};

}  // namespace

DMR::DMR(const std::string& name, bool loadData) : SeriesDocument(kDwi) {
  open(name, displayVolumeField(), gradientFields(), loadData);
}

SeriesDocument::HeaderField DMR::displayVolumeField() const {
  // The field table is also built in const methods such as PrintTo, yet the reader writes through
  // the same pointer, hence the const_cast.
  return {"DisplayVolume:", const_cast<Line<int>*>(&DisplayVolume), 1};
}

std::vector<SeriesDocument::HeaderField> DMR::gradientFields() const {
  auto* self = const_cast<DMR*>(this);
  return {
      {"GradientDirectionsVerified:", &self->GradientDirectionsVerified, 1, true},
      {"GradientXDirInterpretation:", &self->GradientXDirInterpretation, 1},
      {"GradientYDirInterpretation:", &self->GradientYDirInterpretation, 1},
      {"GradientZDirInterpretation:", &self->GradientZDirInterpretation, 1},
      {"GradientInformationAvailable:", &self->GradientInformationAvailable, 1, true,
       [self](std::istream& in) { self->readGradientTable(in); }},
  };
}

void DMR::readGradientTable(std::istream& in) {
  // NrOfVolumes must come before the flag in the header to have any rows read. With NrOfVolumes 3
  // and only two rows left in the file, two directions and values are kept.
  if (GradientInformationAvailable.value() && NrOfVolumes.isSet()) {
    // One row per volume while the file has them. A row that ends the file is kept; one whose
    // numbers could not be read is not, so no direction is invented.
    for (int v = 0; v < NrOfVolumes.value(); ++v) {
      glm::vec3 direction(0.0f);
      float value = 0;
      in >> direction.x >> direction.y >> direction.z >> value;
      if (in.fail()) break;
      gradientDirections.push_back(direction);
      gradientValues.push_back(value);
      if (!in.good()) break;
    }
  }
  // The word after the table is passed over.
  std::string dropped;
  in >> dropped;
}

void DMR::LoadDWI() {
  loadData();
}

void DMR::checkLayout() const {
  if (!DataStorageFormat.isSet())
    throw ReadFileError(
        "No \"DataStorageFormat:\" line in the header, so the layout of the "
        "DWI data is unknown: " +
        filename);
  if (DataStorageFormat.value() != 3)
    throw ReadFileError("Can only read DataStorageFormat 3, Not " +
                        std::to_string(DataStorageFormat.value()));
}

void DMR::PrintTo(std::ostream& out) const {
  printHeader(out, displayVolumeField(), gradientFields());
  if (GradientInformationAvailable.isSet() && GradientInformationAvailable.value())
    for (std::size_t i = 0; i < gradientDirections.size() && i < gradientValues.size(); ++i) {
      const glm::vec3& d = gradientDirections[i];
      out << d.x << ' ' << d.y << ' ' << d.z << ' ' << gradientValues[i] << '\n';
    }
}
