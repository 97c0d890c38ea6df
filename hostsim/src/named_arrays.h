// Sets of named integer arrays in the host's container, as VOI and POI sets hold them: a field
// "names" with one text per entry and, for entry i, an array "<prefix><i>" of element type
// <i4 and shape (n, columns), or (n,) when columns is 0.
#pragma once

#include <functional>

#include "state.h"
#include "zrfiles/container.h"

namespace zrsim::detail {

struct NamedArrays {
  const char* what;       // "VOI", "POI": names an entry in messages
  const char* prefix;     // "voi_", "poi_"
  std::size_t nameField;  // bytes of the record's name field, its NUL included
  int columns;            // 3 for x, y, z triplets; 0 for a plain list
};

std::string arrayName(const NamedArrays& layout, std::size_t entry);

// Calls `add` with each entry's name and values in order; false with `error` naming the file
// and the entry at the first one that does not fit: a name too long for the record or holding
// a NUL (it would be cut there), an array missing or of another type or shape.
bool readNamedArrays(const zrfiles::Container& container, const std::string& fileName,
                     const NamedArrays& layout,
                     const std::function<void(std::string, HostBlock<std::int32_t>)>& add,
                     std::string& error);

}  // namespace zrsim::detail
