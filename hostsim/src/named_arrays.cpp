/*
 * Reads a container's named int32 arrays entry by entry, passing each name and a host-owned copy
 * of its values to the caller's callback. arrayName builds the key that links entry i of the
 * "names" field to its array, and reading stops at the first entry that fails a check, after the
 * earlier ones were already passed on.
 */
#include "named_arrays.h"

#include <cstring>

namespace zrsim::detail {

// Prefix plus index: prefix "voi_" and entry 2 give "voi_2".
std::string arrayName(const NamedArrays& layout, std::size_t entry) {
  return layout.prefix + std::to_string(entry);
}

bool readNamedArrays(const zrfiles::Container& container, const std::string& fileName,
                     const NamedArrays& layout,
                     const std::function<void(std::string, HostBlock<std::int32_t>)>& add,
                     std::string& error) {
  const auto& names = container.fields["names"];
  const std::size_t dimensions = layout.columns > 0 ? 2 : 1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string entry = std::string(layout.what) + " " + std::to_string(i);
    const auto& name = names[i];
    // A size of nameField or more leaves no room for the NUL: with a 64-byte field, names of at
    // most 63 bytes pass.
    if (!name.is_string() || name.get<std::string>().size() >= layout.nameField ||
        name.get<std::string>().find('\0') != std::string::npos) {
      error = fileName + ": " + entry + " has no name that fits the host's record";
      return false;
    }
    const auto found = container.arrays.find(arrayName(layout, i));
    if (found == container.arrays.end() || found->second.dtype != zrfiles::DType::Int32 ||
        found->second.shape.size() != dimensions ||
        (layout.columns > 0 && found->second.shape[1] != layout.columns)) {
      error =
          fileName + ": " + entry + " needs an array \"" + arrayName(layout, i) + "\" of shape " +
          (layout.columns > 0 ? "(n, " + std::to_string(layout.columns) + ")" : "(n,)") + ", <i4";
      return false;
    }
    const auto& array = found->second;
    auto values = HostBlock<std::int32_t>::zeros(array.count());
    if (!array.bytes.empty())
      std::memcpy(values.data.get(), array.bytes.data(), array.bytes.size());
    add(name.get<std::string>(), std::move(values));
  }
  return true;
}

}  // namespace zrsim::detail
