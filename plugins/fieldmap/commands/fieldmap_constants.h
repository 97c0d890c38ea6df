// The constants the fieldmap module exports under their plain C names, read by the plug-in's
// code from here. Widths are part of the exported interface: int unless marked 64-bit, doubles
// for the physics group except the float Larmor frequency, NUL-terminated file extensions.
#pragma once

#include <cstdint>

extern "C" {
// File stages of the driver's GetFiles command.
extern const int FILE_STAGE_NOT_SET;
extern const int FILE_STAGE_PHASE_UNWRAP;
extern const int FILE_STAGE_PHASE_COMPUTE_B0;
extern const int FILE_STAGE_PHASE_COMPUTE_PIXSH;
extern const int FILE_STAGE_EPI_UNDISTORT;
extern const int FILE_STAGE_EPI_REQUIRED;

// Coordinate systems of an image position.
extern const int COORDSYS_UNKNOWN;
extern const int COORDSYS_TL_INTERNAL;
extern const int COORDSYS_TL_SYSTEM;
extern const int COORDSYS_TL_AXIAL;
extern const int COORDSYS_TALAIRACH;
extern const int COORDSYS_ANALYZE;
extern const int COORDSYS_NIFTI;
extern const int COORDSYS_DICOM;
extern const int COORDSYS_DICOM_TL;
extern const int COORDSYS_DICOM_TL_SUBSPACE;
extern const int COORDSYS_MNI;
extern const int COORDSYS_NIFTI2;
extern const int COORDSYS_IDENTITY;

// Layout of 16-bit data.
extern const int DATA_REPRESENTATION_NA;
extern const int DATA_REPRESENTATION_T_X_Y_Z;
extern const int DATA_REPRESENTATION_X_Y_Z_T;
extern const int DATA_REPRESENTATION_TIME_SPACE;

extern const std::int64_t DATA_STATUS_UNLOADED;
extern const std::int64_t DATA_STATUS_NATIVE;
extern const std::int64_t DATA_STATUS_FLOAT;

// FMR data types.
extern const int DATA_TYPE_INT16;
extern const int DATA_TYPE_FLOAT32;

// Host document types.
extern const int DOCTYPE_FMR;
extern const int DOCTYPE_DMR;
extern const int DOCTYPE_VMR;
extern const int DOCTYPE_SRF;

extern const std::int64_t BYTEORDER_IEEE_LE;
extern const std::int64_t BYTEORDER_IEEE_BE;

// Optimiser ids.
extern const int OPTIM_LLVBE;
extern const int OPTIM_LLVME;
extern const int OPTIM_FMG;
extern const int OPTIM_CGS;
extern const int OPTIM_RSZ;

extern const std::int64_t TEXT_STYLE_CMD;
extern const std::int64_t TEXT_STYLE_HTML;

extern const int VERBOSE_LEVEL_0;
extern const int VERBOSE_LEVEL_1;
extern const int VERBOSE_LEVEL_2;
extern const int CURRENT_VERBOSE_LEVEL;
extern const int DEBUG_STATUS;

extern const int MAXIMUM_COLOR_INTENSITY_VMR;
extern const int MAXIMUM_BW_INTENSITY_VMR;
extern const int MAXIMUM_INTENSITY_SHORT;

extern const double EPS;
extern const double SI2MM;
extern const double SI2MSEC;
extern const float LARMOR_FREQUENCY_1H;  // MHz/T

// File extensions, without the dot.
extern const char VMR[];
extern const char FMR[];
extern const char AMR[];
extern const char STC[];
extern const char VTC[];
extern const char MTC[];
extern const char MAP[];
extern const char VMP[];
extern const char SMP[];
extern const char GLM[];
extern const char ICA[];
extern const char AVA[];
extern const char SRF[];
extern const char GZ[];
extern const char NII[];
extern const char HDR[];
extern const char IMG[];
extern const char ROI[];
extern const char VOI[];
extern const char POI[];
extern const char TRF[];
extern const char POS[];
extern const char RTC[];
extern const char PRT[];
extern const char DMR[];
extern const char DWI[];
extern const char BMP[];
}
