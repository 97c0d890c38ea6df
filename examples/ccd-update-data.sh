#!/bin/sh
# Writes the registered head-point file of the channel-configuration update example: three
# fiducials and five electrodes in millimetres, then the eight lines the host appends when it
# registers the file to a head mesh (translation, angles in degrees and scale on the second
# line, the centre on the eighth).
# Usage: examples/ccd-update-data.sh [BIN_DIR [OUT_DIR]] (BIN_DIR is not used: nothing is generated)
set -eu
out=${2:-build/ccd-update-work}
mkdir -p "$out"
cat > "$out/head.sfh" <<'SFH'
NrOfPoints: 8
Nz 	 0.000000 	 91.000000 	 -10.000000 	 3 	 255 	 0 	 0
LPA 	 -72.000000 	 0.000000 	 -25.000000 	 3 	 255 	 0 	 0
RPA 	 72.000000 	 0.000000 	 -25.000000 	 3 	 255 	 0 	 0
Fp1 	 -29.000000 	 84.000000 	 31.000000 	 3 	 255 	 0 	 0
Fp2 	 29.000000 	 84.000000 	 31.000000 	 3 	 255 	 0 	 0
Cz 	 0.000000 	 0.000000 	 102.000000 	 3 	 255 	 0 	 0
O1 	 -29.000000 	 -86.000000 	 27.000000 	 3 	 255 	 0 	 0
O2 	 29.000000 	 -86.000000 	 27.000000 	 3 	 255 	 0 	 0
Coregistration to mesh: head.srf
2.5 -1.25 4 10 -20 30 1.05 0.95 1.1
Fiducials found:
NAS 0.0 91.2 -9.8
LPA -71.6 0.3 -25.1
RPA 72.3 -0.2 -24.7
RMS error: 0.8 mm
127.5 130 126
SFH
