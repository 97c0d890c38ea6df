#include "FMR.h"

namespace {

const SeriesDocument::DataFile kStc{
    ".stc", "STC", false, "Failed opening STC for reading: ", "Failed opening STC for writing: "};

}  // namespace

FMR::FMR(const std::string& name, bool loadData) : SeriesDocument(kStc) {
  open(name, linkedProtocolsField(), trailingFields(), loadData);
}

SeriesDocument::HeaderField FMR::linkedProtocolsField() const {
  return {"NrOfLinkedProtocols:", const_cast<Line<int>*>(&NrOfLinkedProtocols), 1};
}

std::vector<SeriesDocument::HeaderField> FMR::trailingFields() const {
  auto* self = const_cast<FMR*>(this);
  return {
      {"MultibandSequence:", &self->MultibandSequence, 2},
      {"SliceTimingTableSize:", &self->SliceTimingTableSize, 1, false,
       [self](std::istream& in) { self->readSliceTimingTable(in); }},
  };
}

void FMR::readSliceTimingTable(std::istream& in) {
  // The table is as long as the file makes it: a failed number ends it and the header.
  for (int i = 0; i < SliceTimingTableSize.value(); ++i) {
    float value = 0;
    if (!(in >> value)) return;
    sliceTimingTable.push_back(value);
  }
  // The word after the table is passed over.
  std::string dropped;
  in >> dropped;
}

void FMR::LoadSTC() {
  loadData();
}

void FMR::PrintTo(std::ostream& out) const {
  printHeader(out, linkedProtocolsField(), trailingFields());
  if (SliceTimingTableSize.isSet() && SliceTimingTableSize.value() >= 1)
    for (float value : sliceTimingTable) out << value << '\n';
}
