// The host's protocol: loaded from a PRT file, read by plug-ins condition by condition.
#include <cstring>

#include "handlers.h"
#include "state.h"
#include "zr/host_records.h"
#include "zrfiles/prt.h"

namespace {
using zrsim::detail::documentCall;
using zrsim::detail::HostBlock;
using zrsim::detail::HostProtocol;
using zrsim::detail::state;

// The names read from a PRT file are bounded so they fit these fields with a terminator. That is
// why the set_text results below are ignored.
static_assert(zrfiles::kMaxConditionName < sizeof(ProtocolCondition_Header::Name));
static_assert(zrfiles::kMaxExperimentName < sizeof(Protocol_Header::ExperimentName));

// The memcpy is skipped for an empty vector.
HostBlock<std::int32_t> hostCopy(const std::vector<std::int32_t>& values) {
  auto block = HostBlock<std::int32_t>::zeros(values.size());
  if (!values.empty())
    std::memcpy(block.data.get(), values.data(), values.size() * sizeof(std::int32_t));
  return block;
}

// Reads the file into a new protocol; a refused file leaves the host's protocol as it was.
bool load(const std::string& path, std::string& error) {
  // The new protocol replaces the host's one only after readProtocol has succeeded.
  zrfiles::Protocol read;
  if (!zrfiles::readProtocol(zrsim::detail::hostPath(path), read, error)) return false;
  auto protocol = std::make_unique<HostProtocol>();
  protocol->experiment = read.experiment;
  protocol->timeResolution = read.timeResolution;
  for (const auto& condition : read.conditions)
    protocol->conditions.push_back(
        {condition.name, hostCopy(condition.starts), hostCopy(condition.ends)});
  state().protocol = std::move(protocol);
  return true;
}
}  // namespace

// Always succeeds, even when no protocol is loaded.
ZRSIM_HANDLER(zrClearProtocol, int, ()) {
  state().protocol.reset();
  documentCall("zrClearProtocol", {}, 1);
  return 1;
}

ZRSIM_HANDLER(zrLoadProtocol, int, (const char* path)) {
  const std::string name = path != nullptr ? path : "";
  std::string error;
  const bool loaded = load(name, error);
  // On success the error is empty, so the call is recorded without a note.
  documentCall("zrLoadProtocol", {name}, loaded ? 1 : 0, error);
  return loaded ? 1 : 0;
}

ZRSIM_HANDLER(zrGetProtocol, int, (Protocol_Header * header)) {
  const HostProtocol* protocol = state().protocol.get();
  // Unlike zrGetProtocolCondition, this leaves the header untouched when it refuses.
  if (protocol == nullptr || header == nullptr) {
    documentCall("zrGetProtocol", {}, 0, protocol ? "no record passed" : "no protocol loaded");
    return 0;
  }
  std::memset(header, 0, sizeof *header);
  header->NrOfConditions = static_cast<std::int32_t>(protocol->conditions.size());
  (void)zr::set_text(header->ExperimentName, protocol->experiment);  // checked when read
  header->TimeResolution = protocol->timeResolution;
  return 1;
}

ZRSIM_HANDLER(zrGetProtocolCondition, int, (int index, ProtocolCondition_Header* header)) {
  const HostProtocol* protocol = state().protocol.get();
  // A null header is reported before any check on the index.
  if (header == nullptr) {
    documentCall("zrGetProtocolCondition", {std::to_string(index)}, 0, "no record passed");
    return 0;
  }
  std::memset(header, 0, sizeof *header);
  const int count = protocol ? static_cast<int>(protocol->conditions.size()) : 0;
  // Without a protocol the count is 0, so every index is refused.
  if (index < 0 || index >= count) {
    documentCall("zrGetProtocolCondition", {std::to_string(index)}, 0,
                 protocol
                     ? "no condition " + std::to_string(index) + " among " + std::to_string(count)
                     : "no protocol loaded");
    return 0;
  }
  const auto& condition = protocol->conditions[index];
  (void)zr::set_text(header->Name, condition.name);  // checked when read
  header->NrOfIntervals = static_cast<std::int32_t>(condition.starts.size);
  // Both pointers refer to blocks the host's protocol owns. They stay valid until the protocol is
  // replaced, cleared or reset.
  header->IntervalStarts = condition.starts.data.get();
  header->IntervalEnds = condition.ends.data.get();
  return 1;
}

namespace zrsim {

// Leaves reporting to the caller; no setup error is recorded here.
bool detail::loadHostProtocol(const std::string& path, std::string& error) {
  return load(path, error);
}

// Setup variant: a failure becomes a setup error and no call is recorded.
bool loadProtocol(const std::string& path) {
  std::string error;
  if (load(path, error)) return true;
  detail::setupError("protocol: " + error);
  return false;
}

}  // namespace zrsim
