// The Granger engine's maps in the host: the map set of the current VMR. Both Granger modules
// compile this with their own host name set.
#pragma once

#include <string>

#include "GCMMapSink.h"
#include "zr/host_records.h"

namespace gcm {

class HostMapSink : public MapSink {
 public:
  std::size_t textBytes() const override;
  void clear() override;
  bool create(int count, int extraNames, NR_VMPs_Header& header) override;
  bool access(NR_VMPs_Header& header) override;
  float* map(int index, NR_VMP_Header& header) override;
  bool setParameters(int index, const NR_VMP_Header& header) override;
  // True only when the host reports success and the file is there.
  bool save(const std::string& path) override;
};

// Stores the current VMR's VTC record in the host (which loads its protocol).
bool storeVtcInHost(VTC_Header& vtc);

}  // namespace gcm
