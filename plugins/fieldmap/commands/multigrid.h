// Least-squares phase unwrapping in 3-D: wrapped differences of the phase along x, y and z,
// their divergence, and the periodic system (L + 1e-4) u = divergence solved by full multigrid
// (fmgsolver.h); the solution is shifted to the wrapped phase's mean and saved with its AMR.
//
// The gradients use pi to full double precision, unlike the phase scalings (phasescaling.h).
#pragma once

#include <memory>

#include "datahandler.h"

namespace morvane {

// fullmultigridsolving of a valid phase (status 89); any other phase gives an empty container
// with status 94.
std::unique_ptr<datahandler<double>> unwrap_multigrid(datahandler<double>* phase,
                                                      datahandler<double>* magnitude, bool mask,
                                                      int cycles, int sweeps);
// The unwrapped phase in radians, saved as "_unwrapped<cycles>vcyc<sweeps>its_smoothed";
// status 89, or 94 when a gradient was not valid, the final shift failed or the host did not
// save the result. With `mask` the Laplacian is masked where the magnitude is at most 200.
std::unique_ptr<datahandler<double>> fullmultigridsolving(datahandler<double>* phase,
                                                          datahandler<double>* magnitude, bool mask,
                                                          int cycles, int sweeps);

// The wrapped difference of the phase to its next voxel along x (1), y (3) or z (5), plus
// 2 pi: values in [pi, 3 pi). First volume only; status 94 for an invalid phase or direction.
std::unique_ptr<datahandler<double>> computegradient(datahandler<double>* phase, int direction);
// The periodic backward differences of the three gradients, summed: 6 phi minus the six
// neighbours of phi for the phase phi behind them.
std::unique_ptr<datahandler<double>> getlaplacian(datahandler<double>* gx, datahandler<double>* gy,
                                                  datahandler<double>* gz);

// image *= mask value by value; false (image unchanged) unless both are valid and of equal nvox.
bool applymask(datahandler<double>* image, datahandler<double>* mask);
// Subtracts the single-precision mean; false unless the image is valid.
bool removemean(datahandler<double>* image);
// Shifts image to the reference's single-precision mean; false unless both are valid.
bool assumesmoothness(datahandler<double>* reference, datahandler<double>* image);

// The solution of (L + 1e-4) u = rhs over rhs's first volume, in a one-volume container with
// rhs's header; status 94 for an invalid or empty rhs.
std::unique_ptr<datahandler<double>> fullmultigrid(datahandler<double>* rhs, bool logscratch,
                                                   int cycles, int sweeps);

// 1 where the magnitude exceeds 200, else 0; status 94 for an invalid magnitude.
std::unique_ptr<datahandler<double>> computequalitymask(datahandler<double>* magnitude);

// The interactive form: phase and magnitude picked among the open FMR documents, the phase
// scaled to radians when it exceeds pi, unwrapped with 3 cycles and 3 sweeps, masked by a
// third pick and saved as "_unwrapped_mskd". False when the phase could not be taken or the
// unwrapping, masking or a save failed.
bool unwrap_multigrid_gui();
// Ids 64 and 65 run unwrap_multigrid_gui; any other id gives false.
bool selectunwrapmethod(int id);

}  // namespace morvane
