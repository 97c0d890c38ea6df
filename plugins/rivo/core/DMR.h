// A DMR dataset: a text header (".dmr") and its DWI data, stored volume by volume (the layout
// the header calls DataStorageFormat 3, the only one read): for each volume, each slice, each
// row, each column one value. The header has "DisplayVolume:" where an FMR has
// "NrOfLinkedProtocols:", no slice timing, and five gradient keys with a gradient table of one
// row per volume (direction x, y, z and a fourth value) after "GradientInformationAvailable:".
#pragma once

#include <glm/vec3.hpp>
#include <string>
#include <vector>

#include "SeriesDocument.h"

class DMR : public SeriesDocument {
 public:
  // Reads the header; with `loadData` also the DWI data.
  DMR(const std::string& filename, bool loadData);

  Line<int> DisplayVolume;  // counted from 0
  Line<bool> GradientDirectionsVerified;
  Line<int> GradientXDirInterpretation;
  Line<int> GradientYDirInterpretation;
  Line<int> GradientZDirInterpretation;
  Line<bool> GradientInformationAvailable;
  std::vector<glm::vec3> gradientDirections;
  std::vector<float> gradientValues;

  // (Re)reads the DWI data into `volumes`; a header without "DataStorageFormat:" or with
  // another layout than 3 is refused.
  void LoadDWI();
  void PrintTo(std::ostream& out) const override;

 protected:
  void checkLayout() const override;

 private:
  HeaderField displayVolumeField() const;
  std::vector<HeaderField> gradientFields() const;
  void readGradientTable(std::istream& in);
};
