// An FMR dataset: a text header (".fmr") and its STC data, stored slice by slice: for each
// slice, each volume, each row, each column one value (see SeriesDocument.h).
#pragma once

#include <string>
#include <vector>

#include "SeriesDocument.h"

class FMR : public SeriesDocument {
 public:
  // Reads the header; with `loadData` also the STC data.
  FMR(const std::string& filename, bool loadData);

  Line<int> NrOfLinkedProtocols;
  Line<int> MultibandSequence;
  Line<int> SliceTimingTableSize;
  std::vector<float> sliceTimingTable;

  // (Re)reads the STC data into `volumes`.
  void LoadSTC();
  void PrintTo(std::ostream& out) const override;

 private:
  // Row 24, and rows 54 and 55 (the table follows the size line).
  HeaderField linkedProtocolsField() const;
  std::vector<HeaderField> trailingFields() const;
  void readSliceTimingTable(std::istream& in);
};
