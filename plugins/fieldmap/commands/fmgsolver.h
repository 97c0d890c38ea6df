// Full-multigrid solver of (L + a) u = b on a periodic 3-D grid, where L is the 7-point
// membrane operator. Arrays hold nx * ny * nz doubles, index (k * ny + j) * nx + i; every axis
// wraps around (the neighbour before 0 is n - 1, after n - 1 it is 0).
//
// Operator parameters s[0..4]: per-axis weights s0, s1, s2, membrane weight s3, zeroth-order
// weight s4. The neighbour coefficients are wx = s0^2 s3, wy = s1^2 s3, wz = s2^2 s3 and the
// centre coefficient reg = 2 (s0^2 + s1^2 + s2^2) s3 + s4.
//
// Nothing here allocates (but for fmg_uniform's case below): fmg works in the caller's u and one
// scratch block of fmg_scratchsize(dims) doubles.
#pragma once

#include <cstdint>

namespace morvane {

// The levels of a full-multigrid run: level 0 has the grid's dims, each further level the
// rounded-up half of the one before per axis, and the list ends with the first level of one
// voxel (at most kMaxLevels levels).
struct fmglevels {
  static constexpr int kMaxLevels = 16;
  int count = 0;
  int dims[kMaxLevels][3] = {};
};
// No levels (count 0) unless every dimension is at least 1.
fmglevels fmg_levels(const int dims[3]);

// Doubles of scratch fmg needs for dims = {nx, ny, nz, 1}: the residual, the resampling buffer
// (sized for the largest restriction or prolongation between two of the run's levels) and the
// right-hand sides, coefficients and solutions of levels 1 and up. 0 for an empty grid.
std::int64_t fmg_scratchsize(const int dims[]);
// Doubles of buffer one resize from `from` to `to` uses: three target planes and a row buffer
// of the target's rows by the source's columns.
std::int64_t resize_buffersize(const int from[3], const int to[3]);

// Full multigrid: `cycles` V-cycles per level with `sweeps` red-black sweeps on the way down
// and up. dims = {nx, ny, nz, 1}; rtype is not used (the membrane operator is always solved).
// u receives the solution. An empty grid changes nothing.
void fmg(const int dims[4], const double* a, const double* b, int rtype, const double* s,
         int cycles, int sweeps, double* u, double* scratch);

// fmg with a the same value at every voxel, given as that value: the solve runs in `work` (n
// doubles; on a 64-byte boundary its rows load whole cache lines) and the solution is written
// to u (n doubles) at the end. The same bits as fmg with an array of that value in u; the
// array is made for the call only where the finest level's kernels read it.
void fmg_uniform(const int dims[4], double a, const double* b, const double* s, int cycles,
                 int sweeps, double* work, double* scratch, double* u);
// 2 * sweeps half-sweeps of red-black Gauss-Seidel on (L + a) u = b, in place.
void relax_me(const int dims[3], const double* a, const double* b, const double* s, int sweeps,
              double* u);
// out = L u.
void LtLf_me(const int dims[3], const double* u, const double* s, double* out);
// out += a p, value by value.
void Atimesp1(const int dims[3], const double* a, const double* p, double* out);
// out = L p + a p.
void Atimesp_me(const int dims[3], const double* a, const double* s, const double* p, double* out);
// The sum of squares of (L + a) u - b.
double sumsq_me(const int dims[3], const double* a, const double* b, const double* s,
                const double* u);

// Periodic quadratic B-spline resampling from a grid of size `from` onto one of size `to`,
// separable; buffer holds resize_buffersize(from, to) doubles.
void resize(const int from[3], const double* src, const int to[3], double* dst, double* buffer);
// resize(r) of the residual r = b - (L + a) u of the grid `from`, s the operator parameters;
// the residual is formed plane by plane as the restriction reaches it and never held whole.
// buffer holds restrictresidual_buffersize(from, to) doubles.
void restrictresidual(const int from[3], const double* u, const double* a, const double* b,
                      const double* s, const int to[3], double* dst, double* buffer);
// resize_buffersize(from, to) and one plane of `from`.
std::int64_t restrictresidual_buffersize(const int from[3], const int to[3]);
// One z-plane: along y into the buffer (to[1] rows of from[0] values), then along x into dst.
void resized_plane(const int from[3], const double* src, const int to[3], double* dst,
                   double* buffer);
// The quadratic B-spline.
double wt2(double d);
// The Euclidean norm of v[0..n).
double norm(std::int64_t n, const double* v);

}  // namespace morvane
