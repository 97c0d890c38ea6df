// B-spline affine resampling and the change of matrix size.
#include "bsplineresample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "fieldmapio.h"
#include "fieldmaptext.h"
#include "helpertools.h"
#include "matrixmaster.h"
#include "zr/busy_cursor.h"
#include "zr/host_api.h"

namespace morvane {
namespace {

// Below this the recursive filter's start sums are cut off (2^-23).
constexpr double kFilterTolerance = 1.1920928955078125e-7;

// Describes one degree's prefilter for iirConvolveMirror: how many entries of poles are used, and
// the gain every sample is multiplied by first.
struct Prefilter {
  int count;
  double poles[3];
  double gain;
};

// The poles of the interpolating prefilter of each degree, and the product of (1 - z)^2.
constexpr Prefilter kPrefilters[8] = {
    {0, {}, 1.0},
    {0, {}, 1.0},
    {1, {-0.1715728752538097}, 1.3725830020304777},
    {1, {-0.2679491924311228}, 1.607695154586736},
    {2, {-0.3613412259002118, -0.013725429297341663}, 1.9044723641499954},
    {2, {-0.43057534709997825, -0.04309628820326328}, 2.22674391022095},
    {3, {-0.48829458930304476, -0.08167927107623751, -0.0014141518083258177}, 2.598975999348578},
    {3, {-0.5352804307964382, -0.12255461519232669, -0.009148694809608277}, 3.0248282036441845},
};

// Quadratic B-spline weight of knot k at position x, nonzero for |x - k| < 1.5. For example, t = 0
// gives 0.75 and t = 1 gives 0.125.
double BsplnWght2(long k, double x) {
  const double t = std::fabs(x - static_cast<double>(k));
  if (t < 0.5) return 0.75 - t * t;
  if (t < 1.5) return 0.5 * (1.5 - t) * (1.5 - t);
  return 0.0;
}

using WeightFunction = double (*)(long, double);
// Indexed by degree; entries 0 and 1 are null because sampleAxis handles those degrees without a
// weight function.
constexpr WeightFunction kWeights[8] = {nullptr,    nullptr,    BsplnWght2, BsplnWght3,
                                        BsplnWght4, BsplnWght5, BsplnWght6, BsplnWght7};

// The inverse of a 3 x 3 matrix by Gauss-Jordan elimination with full pivoting; false when a
// pivot's square is 0.
bool invert3(const double a[3][3], double inverse[3][3]) {
  // Augmented matrix [A | I]; once the left half is reduced to I, the right half holds the
  // inverse, up to the row order from the column swaps.
  double m[3][6];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 6; ++c) m[r][c] = c < 3 ? a[r][c] : (c - 3 == r ? 1.0 : 0.0);
  int swappedColumn[3];
  for (int k = 0; k < 3; ++k) {
    int pr = k, pc = k;
    // Full pivoting: the largest magnitude in the remaining lower-right block becomes the pivot.
    for (int r = k; r < 3; ++r)
      for (int c = k; c < 3; ++c)
        if (std::fabs(m[r][c]) > std::fabs(m[pr][pc])) {
          pr = r;
          pc = c;
        }
    const double pivot = m[pr][pc];
    // Written this way, the test also rejects a NaN pivot and one so small that its square
    // underflows to 0, such as 1e-200.
    if (!(pivot * pivot != 0.0)) return false;
    for (int c = 0; c < 6; ++c) std::swap(m[k][c], m[pr][c]);
    // A column swap of A permutes the rows of its inverse; undone at the end.
    for (int r = 0; r < 3; ++r) std::swap(m[r][k], m[r][pc]);
    swappedColumn[k] = pc;
    // Scales the pivot row so the pivot becomes 1, then clears column k in every other row, above
    // and below.
    for (int c = 0; c < 6; ++c) m[k][c] /= pivot;
    for (int r = 0; r < 3; ++r) {
      if (r == k) continue;
      const double f = m[r][k];
      for (int c = 0; c < 6; ++c) m[r][c] -= f * m[k][c];
    }
  }
  // Undoes the swaps in reverse order, exchanging right-half rows k and swappedColumn[k], so the
  // swaps made last are undone first.
  for (int k = 2; k >= 0; --k)
    for (int c = 3; c < 6; ++c) std::swap(m[k][c], m[swappedColumn[k]][c]);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) inverse[r][c] = m[r][c + 3];
  return true;
}

// The knots, folded indices and weights of one axis at position q.
struct AxisSamples {
  // Up to 8 entries, enough for degree 7's eight knots; only the first count are valid.
  long index[8];
  double weight[8];
  int count;
};

// Fills s with the input indices and weights along one axis, whose length is n, for interpolation
// of the given degree at q. At most one of the early cases applies, and each returns.
void sampleAxis(double q, long n, int degree, AxisSamples* s) {
  if (n == 1) {
    s->count = 1;
    s->index[0] = 0;
    s->weight[0] = 1.0;
    return;
  }
  // Nearest neighbour: q rounded, without folding. affineTransform only calls this once that
  // rounded index is known to lie in [0, n).
  if (degree == 0) {
    s->count = 1;
    s->index[0] = static_cast<long>(std::floor(q + 0.5));
    s->weight[0] = 1.0;
    return;
  }
  // Linear case. For q = 2.3, indices 2 and 3 get weights 0.7 and 0.3; each index is folded, so a
  // neighbour past the edge is mirrored.
  if (degree == 1) {
    const double below = std::floor(q);
    s->count = 2;
    s->index[0] = fold(static_cast<long>(below), n);
    s->index[1] = fold(static_cast<long>(below) + 1, n);
    s->weight[0] = 1.0 - (q - below);
    s->weight[1] = 1.0 - (below + 1.0 - q);
    return;
  }
  // The first knot centres the degree + 1 knots on q. For q = 2.3, degree 3 gives knots 1..4 and
  // degree 4 gives 0..4.
  const long first = degree % 2 == 1 ? static_cast<long>(std::floor(q)) - (degree - 1) / 2
                                     : static_cast<long>(std::floor(q + 0.5)) - degree / 2;
  s->count = degree + 1;
  for (int j = 0; j <= degree; ++j) {
    s->index[j] = fold(first + j, n);
    s->weight[j] = kWeights[degree](first + j, q);
  }
}

void logMatrix(const mat44d& matrix) {
  zrLogText(matrixmaster().matrix2char(matrix, "Transformation matrix").c_str());
}

}  // namespace

// Mirrors any index k into [0, n) without repeating the edge sample, with period 2n - 2. For n =
// 4, k = -1 gives 1, 4 gives 2, 5 gives 1 and 6 gives 0. With n <= 1, every index outside the
// range gives 0.
long fold(long k, long n) {
  const long a = k < 0 ? -k : k;
  if (a < n) return a;
  if (n <= 1) return 0;
  const long period = 2 * n - 2;
  const long r = a % period;
  return r < n ? r : period - r;
}

// Cubic B-spline weight, nonzero for |x - k| < 2. For example, t = 0 gives 2/3 and t = 1 gives
// 1/6.
double BsplnWght3(long k, double x) {
  const double t = std::fabs(x - static_cast<double>(k));
  if (t < 1.0) return (4.0 - 6.0 * t * t + 3.0 * t * t * t) / 6.0;
  if (t < 2.0) return (2.0 - t) * (2.0 - t) * (2.0 - t) / 6.0;
  return 0.0;
}

// Quartic B-spline weight, nonzero for |x - k| < 2.5. At t = 0 it is 115/192.
double BsplnWght4(long k, double x) {
  const double t = std::fabs(x - static_cast<double>(k));
  const double t2 = t * t;
  if (t < 0.5) return t2 * t2 / 4.0 - 5.0 * t2 / 8.0 + 115.0 / 192.0;
  if (t < 1.5)
    return -t2 * t2 / 6.0 + 5.0 * t2 * t / 6.0 - 5.0 * t2 / 4.0 + 5.0 * t / 24.0 + 55.0 / 96.0;
  if (t < 2.5) {
    const double r = 2.5 - t;
    return r * r * r * r / 24.0;
  }
  return 0.0;
}

// Degrees 5 to 7: the polynomial of each piece in Horner form, highest power first.
double BsplnWght5(long k, double x) {
  // The degree-5 weight is 11/20 at t = 0 and is nonzero while t < 3.
  const double t = std::fabs(x - static_cast<double>(k));
  if (t < 1.0)
    return ((((-1.0 / 12.0 * t + 1.0 / 4.0) * t + 0.0) * t - 1.0 / 2.0) * t + 0.0) * t +
           11.0 / 20.0;
  if (t < 2.0)
    return ((((1.0 / 24.0 * t - 3.0 / 8.0) * t + 5.0 / 4.0) * t - 7.0 / 4.0) * t + 5.0 / 8.0) * t +
           17.0 / 40.0;
  if (t < 3.0) {
    const double r = 3.0 - t;
    return r * r * r * r * r / 120.0;
  }
  return 0.0;
}

// The degree-6 weight is 5887/11520 at t = 0 and is nonzero while t < 3.5. The first piece is even
// in t, so it is written in t².
double BsplnWght6(long k, double x) {
  const double t = std::fabs(x - static_cast<double>(k));
  if (t < 0.5) {
    const double t2 = t * t;
    return ((-1.0 / 36.0 * t2 + 7.0 / 48.0) * t2 - 77.0 / 192.0) * t2 + 5887.0 / 11520.0;
  }
  if (t < 1.5)
    return (((((1.0 / 48.0 * t - 7.0 / 48.0) * t + 21.0 / 64.0) * t - 35.0 / 288.0) * t -
             91.0 / 256.0) *
                t -
            7.0 / 768.0) *
               t +
           7861.0 / 15360.0;
  if (t < 2.5)
    return (((((-1.0 / 120.0 * t + 7.0 / 60.0) * t - 21.0 / 32.0) * t + 133.0 / 72.0) * t -
             329.0 / 128.0) *
                t +
            1267.0 / 960.0) *
               t +
           1379.0 / 7680.0;
  if (t < 3.5) {
    const double r = 3.5 - t;
    const double r2 = r * r;
    return r2 * r2 * r2 / 720.0;
  }
  return 0.0;
}

// The degree-7 weight is 151/315 at t = 0 and is nonzero while t < 4.
double BsplnWght7(long k, double x) {
  const double t = std::fabs(x - static_cast<double>(k));
  if (t < 1.0) {
    const double t2 = t * t;
    return (((1.0 / 144.0 * t - 1.0 / 36.0) * t2 + 1.0 / 9.0) * t2 - 1.0 / 3.0) * t2 +
           151.0 / 315.0;
  }
  if (t < 2.0)
    return ((((((-1.0 / 240.0 * t + 1.0 / 20.0) * t - 7.0 / 30.0) * t + 1.0 / 2.0) * t -
              7.0 / 18.0) *
                 t -
             1.0 / 10.0) *
                t -
            7.0 / 90.0) *
               t +
           103.0 / 210.0;
  if (t < 3.0)
    return ((((((1.0 / 720.0 * t - 1.0 / 36.0) * t + 7.0 / 30.0) * t - 19.0 / 18.0) * t +
              49.0 / 18.0) *
                 t -
             23.0 / 6.0) *
                t +
            217.0 / 90.0) *
               t -
           139.0 / 630.0;
  if (t < 4.0) {
    const double r = 4.0 - t;
    const double r2 = r * r;
    return r2 * r2 * r2 * r / 5040.0;
  }
  return 0.0;
}

// Prefilters one line: out = gain × in, then, for each pole, a forward recursion and a backward
// recursion over out in place, with the line's ends mirrored as fold does.
void iirConvolveMirror(const double* in, double* out, long n, const double* poles, long npoles,
                       double gain) {
  for (long i = 0; i < n; ++i) out[i] = in[i] * gain;
  // With a single sample or no poles, only the gain is applied.
  if (n <= 1 || npoles <= 0) return;
  for (long p = 0; p < npoles; ++p) {
    const double z = poles[p];
    // Number of terms before |z|^horizon falls below kFilterTolerance. For the cubic pole −0.2679,
    // log10(1.19e-7) / log10(0.2679) ≈ 12.1, so 13 terms are used.
    const long horizon =
        static_cast<long>(std::ceil(std::log10(kFilterTolerance) / std::log10(std::fabs(z))));
    // Causal start: the sum of z^j times the mirrored line, j = 0 .. horizon.
    double sum = out[fold(horizon, n)];
    // Horner evaluation of the sum of z^j × out[fold(j)] for j = 0..horizon, taken before out[0]
    // is overwritten.
    for (long j = horizon - 1; j >= 0; --j) sum = z * sum + out[fold(j, n)];
    // The last value before the forward pass overwrites it; the end condition of the backward pass
    // needs both this value and the forward result.
    const double lastInput = out[n - 1];
    out[0] = sum;
    for (long i = 1; i < n; ++i) out[i] += z * out[i - 1];
    out[n - 1] = (2.0 * out[n - 1] - lastInput) / (1.0 - z * z);
    for (long i = n - 2; i >= 0; --i) out[i] += z * out[i + 1];
  }
}

// Turns samples into B-spline coefficients of the given degree, filtering x, then y, then z in
// place in out. Returns 1 for a degree outside 0..7, an empty axis or an allocation failure, and 0
// otherwise.
int directBsplineMirror(const float* in, float* out, long nx, long ny, long nz, int degree) {
  if (degree < 0 || degree > 7 || nx < 1 || ny < 1 || nz < 1) return 1;
  const std::int64_t count = static_cast<std::int64_t>(nx) * ny * nz;
  std::copy(in, in + count, out);
  // For degrees 0 and 1 the coefficients are the samples themselves, so the copy is the result.
  if (degree <= 1) return 0;
  const Prefilter& filter = kPrefilters[degree];
  try {
    // Both buffers are sized to the longest axis and reused for every line of every axis.
    std::vector<double> line(static_cast<std::size_t>(std::max({nx, ny, nz}))),
        filtered(line.size());
    // One axis: every line of `length` values `stride` apart, starting at each of `starts`.
    auto filterAxis = [&](long length, std::int64_t stride, std::int64_t outerCount,
                          std::int64_t outerStride, std::int64_t innerCount) {
      // An axis of length 1 has nothing to filter.
      if (length < 2) return;
      for (std::int64_t o = 0; o < outerCount; ++o)
        for (std::int64_t i = 0; i < innerCount; ++i) {
          float* start = out + o * outerStride + i;
          for (long k = 0; k < length; ++k) line[k] = start[k * stride];
          iirConvolveMirror(line.data(), filtered.data(), length, filter.poles, filter.count,
                            filter.gain);
          for (long k = 0; k < length; ++k) start[k * stride] = static_cast<float>(filtered[k]);
        }
    };
    const std::int64_t plane = static_cast<std::int64_t>(nx) * ny;
    // Lines along x are contiguous, one per (y, z). For a 4 × 3 × 2 volume, this gives 6 lines of
    // 4, then 8 lines of 3 along y, then 12 lines of 2 along z.
    filterAxis(nx, 1, static_cast<std::int64_t>(ny) * nz, nx, 1);
    filterAxis(ny, nx, nz, plane, nx);
    filterAxis(nz, plane, 1, 0, plane);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}

// Fills out by pulling each output voxel from the input through the inverse of matrix, applied
// about centre o. Voxels whose source rounds outside the volume get background. Returns 1 if the
// matrix's last row is not (0, 0, 0, 1), A is singular, the degree is not 0..7 or an axis is
// empty.
int affineTransform(const double o[3], const float* in, float* out, long nx, long ny, long nz,
                    float background, const double matrix[16], int degree) {
  // The matrix is row-major: A is taken from entries 0–2, 4–6 and 8–10, and the translation from
  // entries 3, 7 and 11.
  if (matrix[12] != 0.0 || matrix[13] != 0.0 || matrix[14] != 0.0 || matrix[15] != 1.0) return 1;
  const double a[3][3] = {{matrix[0], matrix[1], matrix[2]},
                          {matrix[4], matrix[5], matrix[6]},
                          {matrix[8], matrix[9], matrix[10]}};
  double inverse[3][3];
  if (!invert3(a, inverse)) return 1;
  if (degree < 0 || degree > 7 || nx < 1 || ny < 1 || nz < 1) return 1;
  const double t[3] = {matrix[3], matrix[7], matrix[11]};
  double shift[3];
  // With shift = −A⁻¹t, source q = A⁻¹(x − o − t) + o. For example, with A = I, t = (2, 0, 0) and
  // o = 0, output x = 5 reads input 3, and output columns 0 and 1 get background.
  for (int r = 0; r < 3; ++r)
    shift[r] = -(inverse[r][0] * t[0] + inverse[r][1] * t[1] + inverse[r][2] * t[2]);

  std::vector<float> coefficients;
  const float* c = in;
  // Degrees 2 and up interpolate prefiltered coefficients, not the samples; degrees 0 and 1 read
  // the input directly.
  if (degree >= 2) {
    try {
      coefficients.resize(static_cast<std::size_t>(static_cast<std::int64_t>(nx) * ny * nz));
    } catch (const std::bad_alloc&) {
      return 1;
    }
    if (directBsplineMirror(in, coefficients.data(), nx, ny, nz, degree) != 0) return 1;
    c = coefficients.data();
  }

  const long dims[3] = {nx, ny, nz};
  const std::int64_t plane = static_cast<std::int64_t>(nx) * ny;
  AxisSamples sx, sy, sz;
  // Advances in x-fastest order, matching the layout of out.
  float* written = out;
  for (long z = 0; z < nz; ++z)
    for (long y = 0; y < ny; ++y)
      for (long x = 0; x < nx; ++x, ++written) {
        const double p[3] = {x - o[0], y - o[1], z - o[2]};
        double q[3];
        bool inside = true;
        for (int r = 0; r < 3; ++r) {
          q[r] =
              inverse[r][0] * p[0] + inverse[r][1] * p[1] + inverse[r][2] * p[2] + shift[r] + o[r];
          // Decided in floating point, so a position far outside (or not a number) never
          // becomes an index.
          const double nearest = std::floor(q[r] + 0.5);
          inside = inside && nearest >= 0.0 && nearest < static_cast<double>(dims[r]);
        }
        if (!inside) {
          *written = background;
          continue;
        }
        // Separable sum: the x weights combine each row, the y weights combine the rows of a
        // slice, and the z weights combine the slices.
        sampleAxis(q[0], nx, degree, &sx);
        sampleAxis(q[1], ny, degree, &sy);
        sampleAxis(q[2], nz, degree, &sz);
        double value = 0.0;
        for (int k = 0; k < sz.count; ++k) {
          const float* slice = c + sz.index[k] * plane;
          double rows = 0.0;
          for (int j = 0; j < sy.count; ++j) {
            const float* row = slice + sy.index[j] * static_cast<std::int64_t>(nx);
            double sum = 0.0;
            for (int i = 0; i < sx.count; ++i) sum += sx.weight[i] * row[sx.index[i]];
            rows += sy.weight[j] * sum;
          }
          value += sz.weight[k] * rows;
        }
        *written = static_cast<float>(value);
      }
  return 0;
}

// Transforms every volume of image in place with degree-4 interpolation about origin, using
// background 0.
bool transform(datahandler<double>* image, const mat44d* matrix, const double* origin) {
  logMatrix(*matrix);
  const std::int64_t volume = image->nx * image->ny * image->nz;
  // Refuses missing data, an empty volume, or fewer stored values than nx·ny·nz·nt.
  if (image->data == nullptr || volume < 1 || image->nt < 1 || image->nvox < volume * image->nt) {
    zrLogText("Error while affine transforming...");
    return false;
  }
  try {
    std::vector<float> in(static_cast<std::size_t>(volume)), out(in.size());
    const bool series = image->nt >= 2;
    if (series)
      zrLogText("Scaling data...");
    else
      zrLogText("Transforming 3D volume...");
    // If a later volume is refused, the volumes before it stay transformed.
    for (std::int64_t t = 0; t < image->nt; ++t) {
      if (series) zrLogText(formattext("Volume %d...", static_cast<int>(t + 1)).c_str());
      double* values = image->data + t * volume;
      for (std::int64_t i = 0; i < volume; ++i) in[i] = static_cast<float>(values[i]);
      // A refused transformation leaves no output to write back: stop with the image as it is.
      if (affineTransform(origin, in.data(), out.data(), static_cast<long>(image->nx),
                          static_cast<long>(image->ny), static_cast<long>(image->nz), 0.0f,
                          matrix->data(), 4) != 0) {
        zrLogText("Error while affine transforming...");
        return false;
      }
      for (std::int64_t i = 0; i < volume; ++i) values[i] = out[i];
    }
  } catch (const std::exception&) {
    zrLogText("Error while affine transforming...");
    return false;
  }
  return true;
}

// Returns a new image of newx × newy × newz × nt. Any refusal returns it with status
// STATUS_FAILED. When shrinking, the caller's image data is transformed in place first.
std::unique_ptr<datahandler<double>> resample(datahandler<double>* image, int newx, int newy,
                                              int newz) {
  const zr::BusyCursor busy;
  auto result = std::make_unique<datahandler<double>>();
  image->copyheader(result.get());
  const std::int64_t nx = image->nx, ny = image->ny, nz = image->nz, nt = image->nt;
  zrLogText(formattext("Current x-dimension: %i, new: %i\nCurrent y-dimension: %i, new: "
                       "%i\nCurrent z-dimension: %i, new: %i",
                       static_cast<int>(nx), newx, static_cast<int>(ny), newy, static_cast<int>(nz),
                       newz)
                .c_str());
  auto refuse = [&](const char* line) {
    zrLogText(line);
    result->status = STATUS_FAILED;
    return std::move(result);
  };
  // A matrix of at most 2^28 values keeps a size read from a header from driving the
  // allocation; the product is formed factor by factor, so sizes near 2^31 cannot wrap it.
  constexpr std::int64_t kMaxValues = std::int64_t(1) << 28;
  std::int64_t nvox = 1;
  bool fits = newx >= 1 && newy >= 1 && newz >= 1 && nt >= 1;
  // For example, 256 × 256 × 64 with nt = 100 gives 419,430,400 values, which is more than 2^28 =
  // 268,435,456, so the call is refused.
  for (const std::int64_t factor : {std::int64_t{newx}, std::int64_t{newy}, std::int64_t{newz}, nt})
    fits = fits && !__builtin_mul_overflow(nvox, factor, &nvox) && nvox <= kMaxValues;
  if (!fits || nx < 1 || ny < 1 || nz < 1 || image->data == nullptr ||
      image->nvox < nx * ny * nz * nt)
    return refuse("The image cannot be resampled to these dimensions.");

  // Old size divided by new: above 1 shrinks, below 1 enlarges. Equal sizes give 1, so neither
  // zoom runs and the data is only copied.
  const float ratio[3] = {static_cast<float>(nx) / static_cast<float>(newx),
                          static_cast<float>(ny) / static_cast<float>(newy),
                          static_cast<float>(nz) / static_cast<float>(newz)};
  // Every axis decides: shrinking along one and growing along another cannot be one zoom.
  bool anyAbove = false, anyBelow = false;
  for (float f : ratio) {
    anyAbove = anyAbove || f > 1.0f;
    anyBelow = anyBelow || f < 1.0f;
  }
  if (anyAbove && anyBelow)
    return refuse("Resampling needs to increase or decrease in all dimensions.");
  const bool shrink = anyAbove, enlarge = anyBelow;

  // Diagonal zoom by new/old about index 0. For 128 → 64, output x reads input 2x, so the whole
  // image contracts into the first 64 columns before the copy.
  mat44d zoom{};
  zoom[0] = double(newx) / double(nx);
  zoom[5] = double(newy) / double(ny);
  zoom[10] = double(newz) / double(nz);
  zoom[15] = 1.0;
  const double origin[3] = {0.0, 0.0, 0.0};
  if (shrink) {
    zrLogText("Downscale image before resampling...");
    if (!transform(image, &zoom, origin)) return refuse("The image could not be downscaled.");
  }
  zrLogText("Data values before resampling:");
  zrLogText(image->displayintensityvalues("data").c_str());

  result->allocatedata(nvox);
  // Only the corner both grids share is copied: after a shrink it holds the contracted image; when
  // enlarging it holds the original, which the later zoom stretches.
  const std::int64_t cx = std::min<std::int64_t>(nx, newx), cy = std::min<std::int64_t>(ny, newy),
                     cz = std::min<std::int64_t>(nz, newz);
  for (std::int64_t t = 0; t < nt; ++t)
    for (std::int64_t z = 0; z < cz; ++z)
      for (std::int64_t y = 0; y < cy; ++y)
        for (std::int64_t x = 0; x < cx; ++x)
          result->data[((t * newz + z) * newy + y) * newx + x] =
              static_cast<float>(image->data[((t * nz + z) * ny + y) * nx + x]);
  result->nx = newx;
  result->ny = newy;
  result->nz = newz;
  result->nvox = nvox;
  // Voxel size scales by old/new; for example, 2 mm at 128 becomes 4 mm at 64.
  result->voxelsize[0] = image->voxelsize[0] * static_cast<float>(nx) / static_cast<float>(newx);
  result->voxelsize[1] = image->voxelsize[1] * static_cast<float>(ny) / static_cast<float>(newy);
  result->voxelsize[2] = image->voxelsize[2] * static_cast<float>(nz) / static_cast<float>(newz);
  result->voxelsize[3] = 0.0f;

  if (enlarge) {
    zrLogText("Upscale image after resampling...");
    // Here output x reads input x × old/new. For 64 → 128, that is x/2, which spreads the copied
    // 64 columns across all 128.
    if (!transform(result.get(), &zoom, origin)) return refuse("The image could not be upscaled.");
  }
  // The name is the base name of the source name with "_newres" added, and it is also the name
  // used for saving.
  const std::string name =
      helperTools::getbasename(resultname(image->name.str(), "_newres"), false, false);
  result->name.assign(name);
  // Saved into whatever FMR document is current, when it has the new shape; the name it is
  // saved under goes to the log then, as every step's does.
  if (saveaszr2fmr(result.get(), name.c_str(), false)) zrLogText(fmrsavename(name).c_str());
  zrLogText("Data values after resampling:");
  zrLogText(result->displayintensityvalues("data").c_str());
  return result;
}

}  // namespace morvane
