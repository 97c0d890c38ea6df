/*
 * Reads and prints an FMR header through SeriesDocument's field lists. The constructor and PrintTo
 * build the same order: linked protocols among the leading fields, then the closing and trailing
 * ones. The slice timing table is read by a callback attached to its size field.
 */
#include "FMR.h"

namespace {

const SeriesDocument::DataFile kStc{
    ".stc", "STC", false, "Failed opening STC for reading: ", "Failed opening STC for writing: "};

}  // namespace

FMR::FMR(const std::string& name, bool loadData) : SeriesDocument(kStc) {
  filename = name;
  std::vector<HeaderField> outer = leadingFields(linkedProtocolsField());
  for (auto& field : closingFields()) outer.push_back(std::move(field));
  for (auto& field : trailingFields()) outer.push_back(std::move(field));
  readHeader(outer);
  if (loadData)
    LoadSTC();
  else
    volumes.clear();
}

SeriesDocument::HeaderField FMR::linkedProtocolsField() const {
  // const_cast lets the const field builders hand out writable targets, which readHeader fills in
  // the constructor.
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
  std::vector<HeaderField> rest = closingFields();
  for (auto& field : trailingFields()) rest.push_back(std::move(field));
  printFields(out, leadingFields(linkedProtocolsField()), rest);
  // The table is printed only for a size of at least 1, every stored value on its own line.
  if (SliceTimingTableSize.isSet() && SliceTimingTableSize.value() >= 1)
    for (float value : sliceTimingTable) out << value << '\n';
}
