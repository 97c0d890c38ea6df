// Points and directions between the MEG head frame (the frame of the coil and head-point
// files) and the host's anatomical frame, optionally with the registration the host found:
// c the centre (host frame), t a translation, a rotation angles in degrees about X, Y and Z,
// s scale factors about c. Every vector is three floats.
//
// Axis change: the MEG vector (x, y, z) is the host vector (-y, -z, -x); a point also moves
// by c. With `full` set the registration follows: out = (R p + t - c) * s + c with
// R = Rz(a3) Ry(a2) Rx(a1).
//
// Exported by the module under these plain names. Nothing is written to out when in, out
// or (points) c is null, nor, with `full` set, when a (points: also t or s) is null.
#pragma once

extern "C" {
void CoordTransformMEGtoTL(const float* c, const float* t, const float* a, const float* s,
                           const float* in, float* out, int full);
void CoordTransformTLtoMEG(const float* c, const float* t, const float* a, const float* s,
                           const float* in, float* out, int full);
void CoordRotateMEGtoTL(const float* a, const float* in, float* out, int full);
void CoordRotateTLtoMEG(const float* a, const float* in, float* out, int full);
}
