// Matrix, vector, design-matrix and voxel-list files.
//
// Text writers format every number as the standard stream does by default ("%g", six
// significant digits) right-aligned in a field of the stated width (wider numbers take the room
// they need), and end every line with a single line feed. They create or replace the file and
// return false when it cannot be opened or any write or the close fails. Counts of 0 or less
// give an empty file.
//
// Every writer leaves its file whole or not at all (a file that stood under the name stays as
// it was). When the file cannot be written and `problem` is given, that holds the file's name
// and the system's reason ("<file>: No space left on device"); a null name answers false and
// leaves it as it was.
//
// Readers take files from outside: they return false (leaving the destination partly filled)
// on a missing, short or malformed file and never read or write past the caller's bounds.
#pragma once

#include <string>

#include "numerics/variant.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {

// Matrix rows one per line, each value followed by one blank.
// Rows 0..n-1, columns 0..c-1; widths 5 (float) and 10 (double).
bool WriteFloatMatrix2File(char* file, float** m, int n, int c, std::string* problem = nullptr);
bool WriteFloatMatrix2File_d(char* file, double** m, int n, int c, std::string* problem = nullptr);
// Rows off..off+n-1, columns off..off+c-1, width 5.
bool WriteFloatMatrix2Txt(char* file, float** m, int n, int c, int off,
                          std::string* problem = nullptr);
// Rows 1..n, columns 1..c, width 10.
bool WriteFloatMatrix2Txt_d(char* file, double** m, int n, int c, std::string* problem = nullptr);

// One value per line, nothing after it.
// v[0..n-1], width 5 (also for the doubles).
bool WriteFloatVector2File(char* file, float* v, int n, std::string* problem = nullptr);
bool WriteFloatVector2File_d(char* file, double* v, int n, std::string* problem = nullptr);
// v[1..n], width 5.
bool WriteFloatVector2FileOneBased(char* file, float* v, int n, std::string* problem = nullptr);
// v[off..off+n-1], width 5.
bool WriteFloatVector2Txt(char* file, float* v, int n, int off, std::string* problem = nullptr);
// v[1..n], width 10.
bool WriteFloatVector2Txt_d(char* file, double* v, int n, std::string* problem = nullptr);

// RTC design-matrix text of m[0..rows-1][0..cols-1]: four "Keyword:" lines padded to 17
// characters (FileVersion 2, Type DesignMatrix, NrOfPredictors cols, NrOfDataPoints rows), an
// empty line, the quoted predictor names "TC1" .. "TCcols", then one row per line (width 5).
bool WriteFloatMatrix2Rtc(char* file, float** m, int rows, int cols,
                          std::string* problem = nullptr);

// Reads the fixed-column RTC layout into m[0..rows-1][0..cols-1]: ten header lines, the
// column count k as the single digit at offset 17 of the fourth; then one line per row of k
// fields "[sign]d.dddddd" separated by one character (a first character below '0' marks the
// field negative). Columns k..cols-1 are set to 0. Lines are at most 254 characters. False
// when the file cannot be opened, k is not a digit or exceeds cols, a line is missing or too
// long, or a field is malformed. This is not the layout WriteFloatMatrix2Rtc writes.
bool ReadFloatMatrixFromRtc(char* file, float** m, int rows, int cols);

// VOX voxel list of the int rows 1..n, columns 1..c: line 1 holds m[1][1] alone (width 6),
// lines 2..n the rows (width 5); each value followed by one blank.
bool WriteVoxMatrix2File(char* file, int** m, int n, int c, std::string* problem = nullptr);

// Reads (n+1)(c+1) whitespace-separated numbers into m[0..n][0..c], row by row. False when the
// file cannot be opened, n or c is negative, or a number is missing or malformed.
bool ReadMatrixFromTxt(char* file, double** m, int n, int c);

// Binary eigen file: eval[1..n] then evec[1..n][1..n] row by row, native 8-byte doubles, no
// header; 8 n (n+1) bytes. The reader refuses n < 1 and a file of any other size.
bool saveBinaryEigvalEigVec(char* file, double* eval, double** evec, int n,
                            std::string* problem = nullptr);
bool readBinaryEigvalEigVec(char* file, double* eval, double** evec, int n);

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
