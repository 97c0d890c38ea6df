// 4 x 4 matrix utilities: identity tests, determinant and inverse by cofactors, products,
// the voxel and scaling matrices and the reorientations between coordinate systems.
#include "matrixmaster.h"

#include <cstdio>

#include "fieldmaptext.h"

namespace morvane {
namespace {

// Row-major index, e.g. at(2, 3) = 11.
constexpr int at(int r, int c) {
  return 4 * r + c;
}

// Element (3, 3) is always 1, so diagonal(0, 0, 0) is not all zeros and isempty is false for it.
mat44d diagonal(double a, double b, double c) {
  mat44d m{};
  m[at(0, 0)] = a;
  m[at(1, 1)] = b;
  m[at(2, 2)] = c;
  m[at(3, 3)] = 1.0;
  return m;
}

// Rows 0..2 given, row 3 is 0 0 0 1.
mat44d rows(std::array<double, 12> top) {
  mat44d m{};
  for (int i = 0; i < 12; ++i) m[i] = top[i];
  m[at(3, 3)] = 1.0;
  return m;
}

// Determinant of the 3 x 3 minor of m without row r and column c.
double minor3(const mat44d& m, int r, int c) {
  // rs and cs hold the three kept rows and columns; for r = 0 rs is {1, 2, 3}. The minor is then
  // expanded along its first row.
  int rs[3], cs[3];
  for (int i = 0, k = 0; i < 4; ++i)
    if (i != r) rs[k++] = i;
  for (int j = 0, k = 0; j < 4; ++j)
    if (j != c) cs[k++] = j;
  auto e = [&](int i, int j) { return m[at(rs[i], cs[j])]; };
  return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
         e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
         e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

double cofactor(const mat44d& m, int r, int c) {
  // The sign is (-1)^(r + c): (0, 1) gives -1 and (1, 1) gives +1.
  return ((r + c) % 2 == 0 ? 1.0 : -1.0) * minor3(m, r, c);
}

}  // namespace

bool matrixmaster::initialize(mat44d* m) const {
  if (m != nullptr) m->fill(0.0);
  return false;
}

// The comparisons are exact, with no tolerance. The test returns false at the first diagonal
// element that is not exactly 1.
bool matrixmaster::isidentity(const mat44d& m) const {
  double offdiagonal = 0.0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      if (r == c) {
        if (m[at(r, c)] != 1.0) return false;
      } else {
        offdiagonal += m[at(r, c)];
      }
    }
  return offdiagonal == 0.0;
}

bool matrixmaster::isempty(const mat44d& m) const {
  for (double v : m)
    if (v != 0.0) return false;
  return true;
}

bool matrixmaster::hasrowdir(const mat44d& m) const {
  // Sums the top three entries of column 0. A column such as (1, -1, 0) sums to 0 and counts as
  // having no direction; hascoldir does the same for column 1.
  return m[at(0, 0)] + m[at(1, 0)] + m[at(2, 0)] != 0.0;
}

bool matrixmaster::hascoldir(const mat44d& m) const {
  return m[at(0, 1)] + m[at(1, 1)] + m[at(2, 1)] != 0.0;
}

void matrixmaster::copy(const mat44d& from, mat44d* to) const {
  if (to != nullptr) *to = from;
}

double matrixmaster::getdeterminant(const mat44d& m) const {
  double det = 0.0;
  // Laplace expansion along row 0: four elements, each times its cofactor.
  for (int c = 0; c < 4; ++c) det += m[at(0, c)] * cofactor(m, 0, c);
  return det;
}

void matrixmaster::getinverse(const mat44d& m, mat44d* out) const {
  if (out == nullptr) return;
  const double det = getdeterminant(m);
  // The result is built in a local and written last, so out may point to m itself.
  mat44d inverse{};
  // The adjugate is the transposed cofactor matrix.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) inverse[at(c, r)] = cofactor(m, r, c) / det;
  *out = inverse;
}

void matrixmaster::multiply(const mat44d& a, const mat44d& b, mat44d* out) const {
  if (out == nullptr) return;
  // The product is kept local until the end, so out may alias a or b.
  mat44d product{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += a[at(r, k)] * b[at(k, c)];
      product[at(r, c)] = sum;
    }
  *out = product;
}

std::array<float, 3> matrixmaster::getcrossproduct(const float* a, const float* b) const {
  // a and b must each point to at least three floats.
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

std::array<float, 4> matrixmaster::computepoint(const mat44d& m, const float* p) const {
  // p must point to four floats. With p[3] = 1 the translation column is added; with 0 it is not.
  std::array<float, 4> out{};
  for (int r = 0; r < 4; ++r) {
    double sum = 0.0;
    for (int c = 0; c < 4; ++c) sum += m[at(r, c)] * static_cast<double>(p[c]);
    out[r] = static_cast<float>(sum);
  }
  return out;
}

std::string matrixmaster::matrix2char(const mat44d& m, const char* name) const {
  // A null name prints as an empty label. Each row goes on its own tab-indented line with six
  // decimals.
  return formattext(
      "%s: \n\t%f\t%f\t%f\t%f\n\t%f\t%f\t%f\t%f\n\t%f\t%f\t%f\t%f\n\t%f\t%f\t%f\t%f\n",
      name ? name : "", m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11],
      m[12], m[13], m[14], m[15]);
}

std::string matrixmaster::matrix2html(const mat44d& m) const {
  std::string text = "<HTML><B><I>Matrix: </B></I><P><TABLE>";
  for (int r = 0; r < 4; ++r)
    text += formattext("<TR><TD>%f</TD><TD>%f</TD><TD>%f</TD><TD>%f</TD></TR>", m[at(r, 0)],
                       m[at(r, 1)], m[at(r, 2)], m[at(r, 3)]);
  text += "</TABLE></HTML>";
  return text;
}

// The fourth float is not read. Mode 1 returns a, b, c as they are; any other mode returns
// reciprocals computed in float, e.g. a = 2 gives 0.5.
mat44d matrixmaster::getisovoxelmatrix(float a, float b, float c, float, short mode) const {
  if (mode == 1) return diagonal(a, b, c);
  return diagonal(1.0f / a, 1.0f / b, 1.0f / c);
}

mat44d matrixmaster::getisovoxelmatrix(float a, float b, float c, float d) const {
  // Each size is divided by d, e.g. (3, 1.5, 1.5) with d = 1.5 gives diag(2, 1, 1).
  return diagonal(a / d, b / d, c / d);
}

mat44d matrixmaster::getscalingmatrix(float a, float b, float c, float d, float e, float f) const {
  return diagonal(a / d, b / e, c / f);
}

mat44d matrixmaster::getscalingmatrix(float a, float b, float c) const {
  return diagonal(1.0f / a, 1.0f / b, 1.0f / c);
}

// Scales by the reciprocal voxel size, then shifts by half the dimension. With vx = 2 and nx =
// 256, x maps to x / 2 + 128.
mat44d matrixmaster::world2voxelmapping(float vx, float vy, float vz, float nx, float ny,
                                        float nz) const {
  // Single precision, as the mapping has always been computed.
  return rows({1.0f / vx, 0, 0, nx / 2.0f, 0, 1.0f / vy, 0, ny / 2.0f, 0, 0, 1.0f / vz, nz / 2.0f});
}

mat44d matrixmaster::getzeros44d() const {
  return mat44d{};
}

mat44d matrixmaster::geteye() const {
  return diagonal(1.0, 1.0, 1.0);
}

mat44d matrixmaster::mapnifti2tlzrinternal(const mat44d& m, float vx, float vy, float vz, float nx,
                                           float ny, float nz) const {
  // The result is flip * m * world2voxel, so a coordinate passes through world2voxel first.
  // diag(-1, -1, -1) negates rows 0..2 of m and leaves row 3 as it is.
  const mat44d flip = diagonal(-1.0, -1.0, -1.0);
  mat44d flipped{}, mapped{};
  multiply(flip, m, &flipped);
  multiply(flipped, world2voxelmapping(vx, vy, vz, nx, ny, nz), &mapped);
  return mapped;
}

mat44d matrixmaster::getmatrix_tlzrinternal2dicom(const mat44d&, bool) const {
  return mat44d{};
}

mat44d matrixmaster::getreorientationmatrix(long from, long to, int, int, int c) const {
  // For a listed from-code with an unlisted to-code, the result is this matrix, diag(0, 0, 0, 1).
  // An unlisted from-code gives the identity instead.
  const mat44d zero = diagonal(0.0, 0.0, 0.0);
  // Codes: 1 TL internal, 2 TL system, 3 TL axial, 4 Talairach, 5 Analyze, 6 NIfTI,
  // 7 DICOM, 8 DICOM TL, 11 NIfTI-2.
  switch (from) {
    case 1:
      if (to == 2) return rows({0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0});
      if (to == 11) return rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0});
      if (to == 6) return rows({0, 0, 1, 0, -1, 0, 0, 0, 0, -1, 0, 0});
      return zero;
    case 2:
      if (to == 1) return rows({0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0});
      if (to == 4) return rows({-1, 0, 0, 128, 0, -1, 0, 128, 0, 0, 1, -128});
      if (to == 6) return rows({-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0});
      // c becomes the translation of the third axis in this entry only.
      if (to == 7) return rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, static_cast<double>(c)});
      return zero;
    case 4:
      if (to == 6) return rows({-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0});
      if (to == 2) return rows({-1, 0, 0, 128, 0, -1, 0, 128, 0, 0, 1, 128});
      return zero;
    case 6:
      // Codes 1 and 8 share one matrix here, and below 3 and 4 share one.
      if (to == 1 || to == 8) return rows({0, -1, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0});
      if (to == 2) return rows({-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0});
      if (to == 3 || to == 4) return rows({1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0});
      if (to == 6) return geteye();
      return zero;
    case 7:
      if (to == 11) return rows({1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0});
      if (to == 6) return rows({-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0});
      return zero;
    case 8:
      if (to == 6) return rows({0, 0, 1, 0, -1, 0, 0, 0, 0, -1, 0, 0});
      return zero;
    default:
      return geteye();
  }
}

}  // namespace morvane
