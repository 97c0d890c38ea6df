// Offset-indexed vectors, matrices and three-dimensional arrays.
//
// A vector from vector(nl, nh) is valid for v[nl]..v[nh]. A matrix from matrix(nrl, nrh, ncl,
// nch) is an array of row pointers into ONE contiguous row-major block: &m[nrl][ncl] starts
// the block. A three-dimensional array likewise has one data block with the last index
// running fastest. Contents are not initialised. Release each with its free_ counterpart and
// the same lower bounds (upper bounds are not read); m[nrl] must still hold the value the
// allocator gave it.
//
// Bounds whose upper limit lies below lower-1, sizes that overflow and exhausted memory all
// go to nrerror (which throws NumericsError) with the allocator's message.
#pragma once

#include "numerics/error.h"
#include "numerics/variant.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {

#if defined(ZR_NUMERICS_VARIANT_A)
float* fvector(long nl, long nh);
void free_fvector(float* v, long nl, long nh);
#else
float* vector(long nl, long nh);
void free_vector(float* v, long nl, long nh);
#endif
double* dvector(long nl, long nh);
int* ivector(long nl, long nh);
unsigned long* lvector(long nl, long nh);
unsigned char* cvector(long nl, long nh);
void free_dvector(double* v, long nl, long nh);
void free_ivector(int* v, long nl, long nh);
void free_lvector(unsigned long* v, long nl, long nh);
void free_cvector(unsigned char* v, long nl, long nh);

float** matrix(long nrl, long nrh, long ncl, long nch);
double** dmatrix(long nrl, long nrh, long ncl, long nch);
int** imatrix(long nrl, long nrh, long ncl, long nch);
void free_matrix(float** m, long nrl, long nrh, long ncl, long nch);
void free_dmatrix(double** m, long nrl, long nrh, long ncl, long nch);
void free_imatrix(int** m, long nrl, long nrh, long ncl, long nch);

float*** f3tensor(long nrl, long nrh, long ncl, long nch, long ndl, long ndh);
unsigned char*** c3tensor(long nrl, long nrh, long ncl, long nch, long ndl, long ndh);
void free_f3tensor(float*** t, long nrl, long nrh, long ncl, long nch, long ndl, long ndh);
void free_c3tensor(unsigned char*** t, long nrl, long nrh, long ncl, long nch, long ndl, long ndh);

// Row-pointer views over storage the caller owns; only the pointer array is allocated and
// released.
// convert_matrix: m[nrl..nrh][ncl..nch] over the row-major block a of nrow x ncol floats.
float** convert_matrix(float* a, long nrl, long nrh, long ncl, long nch);
// submatrix: rows fromRow..toRow, columns from fromCol, of a, answering to indices from newRow
// and newCol (toCol is not read).
float** submatrix(float** a, long fromRow, long toRow, long fromCol, long toCol, long newRow,
                  long newCol);
void free_convert_matrix(float** b, long nrl, long nrh, long ncl, long nch);
void free_submatrix(float** b, long nrl, long nrh, long ncl, long nch);

#if defined(ZR_NUMERICS_VARIANT_A)
// Plain 0-based n x m float matrix, each row a separate new[] block.
float** create2dArray(int n, int m);
// Releases the rows 0..n-1 that are not null, then the pointer array; m is not read.
void delete2dArray(float** a, int n, int m);
#endif

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
