// The fast, column-wise estimate of a voxel displacement map (VDM) from two volumes acquired
// with opposite phase-encoding directions (y is the phase-encoding axis). Each column (fixed x
// and z) is modelled by a scale s and a shift t under which the first image seen at y·s + t and
// the second seen at y/s − t agree; both are fitted per column by Gauss-Newton on centred
// coordinates, smoothed across columns between passes, and turned into the VDM
// ((y·s + t) − (y/s − t)) / 2.
#pragma once

#include <glm/vec3.hpp>

#include "matrix.h"
#include "vector.h"
#include "volume.h"
#include "zr/report_stream.h"

// The ny values of the column (row, 0 .. ny − 1, slice).
Vector<float> getColumnFromVolume(const Volume<float>& vol, int row, int slice);
void putColumnInVolume(const Vector<float>& vec, Volume<float>& vol, int row, int slice);

// The inverse by the closed formula; a zero determinant is not tested (the caller guards).
Matrix<float> invert2x2Matrix(const Matrix<float>& mat);
Matrix<double> invert2x2Matrix(const Matrix<double>& mat);

// c[i] = i − n · 0.5: coordinates centred on the middle of the column.
template <class T = float>
Vector<T> getCoordinateVector(int n);
// c · a + b, element by element.
Vector<float> transformCoordinateVector(const Vector<float>& c, float a, float b);
Vector<double> transformCoordinateVector(const Vector<double>& c, double a, double b);

// The values interpolated linearly (0 outside) at each position, in indices.
Vector<float> linear(const Vector<float>& values, const Vector<float>& positions);
// The same at centred coordinates: the positions plus half their count.
Vector<float> linearCenter(const Vector<float>& values, const Vector<float>& positions);

// The VDM of `first` (the negated map is the second's). Smoothing widths are in voxels; `order`
// is the Gaussian derivative order applied on every axis to the two images before the fit.
// Logs its widths, the distance of the inputs and the distance after correcting them.
Volume<float> simpleVDMestimate(const Volume<float>& first, const Volume<float>& second,
                                glm::dvec3 widths, zr::ReportStream& log, int order);

extern template Vector<float> getCoordinateVector<float>(int);
extern template Vector<double> getCoordinateVector<double>(int);
