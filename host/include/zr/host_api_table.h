// The Talvoro ZR host API: every function the host exports to plug-ins, once, in the
// host's binding order. Both sides are generated from this list: the plug-in side builds
// its pointer table, binder and call-through functions from it, and the stand-in host
// builds its exports from it, so a signature cannot differ between the two.
//
// ZR_HOST_API(X, U) expands
//   X(row, name, set, result, (parameters), (arguments), neutral)
//     for a function whose parameters the callers fix. `neutral` is what a call-through
//     returns when the host lacks the function: 0, null, "" (also written into an output
//     text), or a cancelled dialog;
//   U(row, name, set)
//     for a function that is looked up but never called, whose parameters nothing fixes.
// `set` is the smallest name set holding the row: A, AP (A+), B or C; each set contains the
// ones before it.
//
// Texts the host reads are `const char*` (the host never writes them); texts the host
// writes are caller buffers of at least ZR_MAX_TEXT bytes.
#pragma once

#include <climits>
#include <cstddef>

// Bound on every text the host writes into a caller's buffer, NUL included. A string
// parameter may carry a newline-separated list of file paths, hence the size.
inline constexpr std::size_t ZR_MAX_TEXT = 16384;

// Each record is only declared here because every row of the table passes it by pointer, and an
// incomplete type is enough for that. The full layouts, with every size and field offset checked
// at compile time, are in host_records.h under these same global names. FMR_Header is the record
// read and written by rows 47 and 48, the header of the current FMR.
struct FMR_Header;
// Filled by row 54 and written back by row 55. It is also the first input of zrCalculateIAMatrix
// (row 45).
struct FMR_ScannerPosition_Header;
// The main header of the current VMR, exchanged by rows 71 and 72.
struct VMR_Header;
// This record and the next are exchanged by rows 73 to 76 and passed to zrCalculateIAMatrix (row
// 45). host_records.h gives each one only an 8-aligned, 1024-byte reserved block, so a plug-in
// passes them to the host without reading any field.
struct VMR_ScannerPosition_Header;
struct VMR_PastTransformations_Header;
// Exchanged by rows 56 and 57. Like the scanner-position records, it is laid out as an opaque
// 1024-byte block.
struct DMR_Header;
// Describes the whole set of volume maps: filled by row 79, supplied when creating maps (row 85)
// and when setting the display range (row 88). The per-map record below is instead addressed by an
// int map index (rows 80 and 81).
struct NR_VMPs_Header;
struct NR_VMP_Header;
// The AR counterpart of the set/map pair above: the set comes from row 89 and is passed to row 94,
// and one map comes from rows 90 and 91 by index.
struct AR_VMPs_Header;
struct AR_VMP_Header;
// Used to create (row 97), read (rows 98 and 100) and write (rows 99 and 103) the VTC linked to
// the current VMR.
struct VTC_Header;
// Filled by zrGetGLMOfCurrentVMR (row 111). Its DesignMatrix and InverseXtX pointers lead into
// host memory.
struct GLM_Header;
// Only zrGetGLMContrastsOfCurrentVMR (row 112) uses it, and that row is in set C.
struct GLMContrasts_Header;
// Filled by zrGetScene (row 115).
struct SCENE_Header;
// Filled by zrGetCurrentSRF (row 119). Its FileName is a pointer to host text rather than an
// inline array.
struct SRF_Header;
// The surface-map set comes from row 132. One map and its float data come from row 133, and its
// parameters are set by row 134; both use an int map index.
struct SMPs_Header;
struct SMP_Header;
// Exchanged by rows 124 and 125. It is an opaque 1024-byte block on the record side.
struct MTC_Header;
// Filled by row 140. It is an opaque 1024-byte block on the record side.
struct SSM_Header;
// Exchanged by rows 64 and 65. Row 64 returns the map's data as a float** holding one array per
// slice, DimZ of them.
struct MAP_Header;
// Read by row 148 and written by row 149. The record is 600 bytes because that is what callers
// reserve.
struct Protocol_Header;
// One condition is read by index (row 150) or appended (row 151). Its interval arrays are host
// memory.
struct ProtocolCondition_Header;
// The set comes from row 167. Row 168 returns one VOI's voxels as an int* of x, y, z triplets,
// NrOfVoxels of them.
struct VOIs_Header;
struct VOI_Header;
// The set comes from row 171. Row 172 returns one POI's vertices as an int* list.
struct POIs_Header;
struct POI_Header;

// Opaque handle of a plot window, returned by the plot-creating functions.
typedef void* ZRPlot;

namespace zr::neutral {
// Output text of a missing host function: the empty text.
inline int emptyText(const char* buffer) {
  // The parameter is const char* so that both the char* outputs and row 179's const-declared value
  // bind to this one function. The cast writes a NUL into the first byte of the caller's buffer,
  // which the header describes as writable, so the buffer reads as empty. A null buffer is left
  // alone.
  if (buffer != nullptr) *const_cast<char*>(buffer) = '\0';
  // 0 matches the int result of every row that uses this neutral (rows 2, 3, 11, 12, 13, 173 and
  // 179).
  return 0;
}
// A cancelled numeric input answers below its minimum.
inline int belowMinimum(int minimum) {
  // A cancelled zrGetIntegerInput (row 9) must answer with a value no real input can take. For
  // example, minimum 1 gives 0. Subtracting at INT_MIN would overflow, so there the answer is
  // INT_MIN itself, which equals the minimum rather than lying below it.
  return minimum > INT_MIN ? minimum - 1 : INT_MIN;
}
// This overload is picked by zrGetFloatInput (row 10), whose minimum parameter is a float.
inline float belowMinimum(float minimum) {
  // For example, minimum 0.5f gives -0.5f. Where the float spacing exceeds 1, the subtraction
  // rounds back to the minimum: 1e9f minus 1.0f is still 1e9f, since neighbouring floats there are
  // 64 apart.
  return minimum - 1.0f;
}
}  // namespace zr::neutral

// clang-format off
#define ZR_HOST_API(X, U) \
  /* Host version and paths */ \
  X(1, zrGetVersionOfTalvoroZR, A, int, (int* major, int* minor, int* subVersion), (major, minor, subVersion), 0) \
  X(2, zrGetTalvoroZRPath, A, int, (char* path), (path), zr::neutral::emptyText(path)) \
  X(3, zrGetPluginsPath, A, int, (char* path), (path), zr::neutral::emptyText(path)) \
  /* Log, message boxes, input and file dialogs, busy cursor */ \
  X(4, zrShowLogPane, A, void, (), (), void()) \
  X(5, zrShowLogTab, A, void, (), (), void()) \
  X(6, zrLogText, A, void, (const char* text), (text), void()) \
  X(7, zrMessageBox, A, void, (const char* text), (text), void()) \
  X(8, zrYesNoMessageBox, A, int, (const char* text), (text), 0) \
  X(9, zrGetIntegerInput, A, int, (const char* prompt, int defaultValue, int minimum, int maximum), (prompt, defaultValue, minimum, maximum), zr::neutral::belowMinimum(minimum)) \
  X(10, zrGetFloatInput, A, float, (const char* prompt, float defaultValue, float minimum, float maximum), (prompt, defaultValue, minimum, maximum), zr::neutral::belowMinimum(minimum)) \
  X(11, zrGetTextInput, A, int, (const char* prompt, const char* defaultText, char* text), (prompt, defaultText, text), zr::neutral::emptyText(text)) \
  X(12, zrGetOpenFileName, A, int, (const char* caption, const char* initialName, const char* filter, char* path), (caption, initialName, filter, path), zr::neutral::emptyText(path)) \
  X(13, zrGetSaveFileName, A, int, (const char* caption, const char* initialName, const char* filter, char* path), (caption, initialName, filter, path), zr::neutral::emptyText(path)) \
  X(14, zrUpdateActiveWindow, A, void, (), (), void()) \
  X(15, zrShowBusyCursor, A, void, (), (), void()) \
  X(16, zrStopBusyCursor, A, void, (), (), void()) \
  /* Plots */ \
  U(17, zrCloseAllPlots, C) \
  X(18, zrPlotPoints, C, ZRPlot, (int n, float* x, float* y, const char* seriesName), (n, x, y, seriesName), nullptr) \
  X(19, zrAddPointsToPlot, C, int, (ZRPlot plot, int n, float* x, float* y, const char* seriesName), (plot, n, x, y, seriesName), 0) \
  X(20, zrPlotLine, B, ZRPlot, (int n, float* x, float* y, const char* seriesName), (n, x, y, seriesName), nullptr) \
  U(21, zrAddLineToPlot, B) \
  X(22, zrPlotBars, C, ZRPlot, (int n, float* values, const char* seriesName), (n, values, seriesName), nullptr) \
  X(23, zrAddBarsToPlot, C, int, (ZRPlot plot, int n, float* values, const char* seriesName), (plot, n, values, seriesName), 0) \
  X(24, zrShowPlotAtPosition, C, int, (ZRPlot plot, int x, int y), (plot, x, y), 0) \
  X(25, zrResizePlot, C, int, (ZRPlot plot, int width, int height), (plot, width, height), 0) \
  X(26, zrSetBarPlotXAxisCategories, C, int, (ZRPlot plot, int n, char** categories), (plot, n, categories), 0) \
  X(27, zrSetPlotXAxisRange, C, int, (ZRPlot plot, float minimum, float maximum), (plot, minimum, maximum), 0) \
  X(28, zrSetPlotYAxisRange, C, int, (ZRPlot plot, float minimum, float maximum), (plot, minimum, maximum), 0) \
  U(29, zrSetPlotXAxisTitle, C) \
  U(30, zrSetPlotYAxisTitle, C) \
  U(31, zrSetPlotXAxisProperties, C) \
  U(32, zrSetPlotYAxisProperties, C) \
  X(33, zrSetPlotTitle, B, int, (ZRPlot plot, const char* title), (plot, title), 0) \
  X(34, zrSetPlotMarkerSizeAndColor, C, int, (ZRPlot plot, int series, int s1, int s2, int s3, int s4, int s5, int s6, int s7, int s8), (plot, series, s1, s2, s3, s4, s5, s6, s7, s8), 0) \
  X(35, zrSetPlotLineSizeAndColor, C, int, (ZRPlot plot, int series, int s1, int s2, int s3, int s4, int s5), (plot, series, s1, s2, s3, s4, s5), 0) \
  X(36, zrSetPlotBarColors, C, int, (ZRPlot plot, int series, int s1, int s2, int s3, int s4, int s5, int s6), (plot, series, s1, s2, s3, s4, s5, s6), 0) \
  X(37, zrSetPlotFontSizes, C, int, (ZRPlot plot, int titleSize, int axisTitleSize, int labelSize), (plot, titleSize, axisTitleSize, labelSize), 0) \
  X(38, zrShowPlotLegend, B, int, (ZRPlot plot, int show, int position), (plot, show, position), 0) \
  X(39, zrSetPlotColorTheme, C, int, (ZRPlot plot, int theme), (plot, theme), 0) \
  /* Workspace documents */ \
  X(40, zrGetNumberOfDocsInWorkspace, A, int, (), (), 0) \
  X(41, zrGetDocumentType, A, int, (int document), (document), 0) \
  X(42, zrGetDocumentTypeName, A, const char*, (int document), (document), "") \
  X(43, zrGetIDOfCurrentDocument, A, int, (), (), -1) \
  X(44, zrSetAsCurrentDocument, A, int, (int document), (document), 0) \
  /* Coregistration computations */ \
  X(45, zrCalculateIAMatrix, A, int, (FMR_ScannerPosition_Header* fmrPosition, VMR_ScannerPosition_Header* vmrPosition, VMR_PastTransformations_Header* pastTransformations, float* p1, float* p2, float* p3, float* p4, float* p5, float* p6, float* p7, float* p8), (fmrPosition, vmrPosition, pastTransformations, p1, p2, p3, p4, p5, p6, p7, p8), 0) \
  X(46, zrGetTRFParametersFromVolumeToolsDlg, A, int, (float* p1, float* p2, float* p3, float* p4, float* p5, float* p6, float* p7, float* p8, float* p9), (p1, p2, p3, p4, p5, p6, p7, p8, p9), 0) \
  /* FMR document and its STC data */ \
  X(47, zrGetHeaderOfCurrentFMR, A, int, (FMR_Header* header), (header), 0) \
  X(48, zrSetHeaderOfCurrentFMR, A, int, (FMR_Header* header), (header), 0) \
  X(49, zrGetSTCFloatDataOfCurrentFMR, A, float**, (), (), nullptr) \
  X(50, zrGetSTCIntDataOfCurrentFMR, A, short**, (), (), nullptr) \
  X(51, zrGetSTCDataOfCurrentFMR, A, void**, (), (), nullptr) \
  X(52, zrSaveFMR, A, int, (const char* path), (path), 0) \
  X(53, zrSaveFMRAndSTC, A, int, (const char* fmrPath, const char* stcPath), (fmrPath, stcPath), 0) \
  X(54, zrGetScannerPositionHeaderOfCurrentFMR, A, int, (FMR_ScannerPosition_Header* header), (header), 0) \
  X(55, zrSetScannerPositionHeaderOfCurrentFMR, A, int, (FMR_ScannerPosition_Header* header), (header), 0) \
  /* DMR document and its DWI data */ \
  X(56, zrGetHeaderOfCurrentDMR, A, int, (DMR_Header* header), (header), 0) \
  X(57, zrSetHeaderOfCurrentDMR, A, int, (DMR_Header* header), (header), 0) \
  X(58, zrGetDWIFloatDataOfCurrentDMR, A, float**, (), (), nullptr) \
  X(59, zrGetDWIIntDataOfCurrentDMR, A, short**, (), (), nullptr) \
  X(60, zrGetDWIDataOfCurrentDMR, A, void**, (), (), nullptr) \
  X(61, zrConvertDWIFormatOfCurrentDMR, A, int, (int from, int to), (from, to), 0) \
  X(62, zrSaveDMR, A, int, (const char* path), (path), 0) \
  X(63, zrSaveDMRAndDWI, A, int, (const char* dmrPath, const char* dwiPath), (dmrPath, dwiPath), 0) \
  /* FMR maps */ \
  X(64, zrGetMAPOfCurrentFMR, B, float**, (MAP_Header* header), (header), nullptr) \
  X(65, zrSetMAPParametersOfCurrentFMR, B, int, (MAP_Header* header), (header), 0) \
  X(66, zrDeleteMAPsOfCurrentFMR, B, int, (), (), 0) \
  X(67, zrLoadMAPsToCurrentFMR, B, int, (const char* path), (path), 0) \
  X(68, zrSaveMAPsOfCurrentFMR, B, int, (const char* path), (path), 0) \
  X(69, zrCreateMAPForCurrentFMR, B, int, (), (), 0) \
  /* VMR document */ \
  X(70, zrGetCurrentVMR, A, unsigned char*, (int* dimX, int* dimY, int* dimZ), (dimX, dimY, dimZ), nullptr) \
  X(71, zrGetMainHeaderOfCurrentVMR, A, int, (VMR_Header* header), (header), 0) \
  X(72, zrSetMainHeaderOfCurrentVMR, A, int, (VMR_Header* header), (header), 0) \
  X(73, zrGetScannerPositionHeaderOfCurrentVMR, A, int, (VMR_ScannerPosition_Header* header), (header), 0) \
  X(74, zrSetScannerPositionHeaderOfCurrentVMR, A, int, (VMR_ScannerPosition_Header* header), (header), 0) \
  X(75, zrGetPastTransformationsHeaderOfCurrentVMR, A, int, (VMR_PastTransformations_Header* header), (header), 0) \
  X(76, zrSetPastTransformationsHeaderOfCurrentVMR, A, int, (VMR_PastTransformations_Header* header), (header), 0) \
  X(77, zrReframeCurrentVMR, A, int, (int dimX, int dimY, int dimZ), (dimX, dimY, dimZ), 0) \
  X(78, zrGetCrossPositionOfCurrentVMR, A, int, (int* x, int* y, int* z), (x, y, z), 0) \
  /* Volume maps of the VMR */ \
  X(79, zrGetNRVMPsOfCurrentVMR, A, void*, (NR_VMPs_Header* header), (header), nullptr) \
  X(80, zrGetNRVMPOfCurrentVMR, A, float*, (int map, NR_VMP_Header* header), (map, header), nullptr) \
  X(81, zrSetNRVMPParametersOfCurrentVMR, A, int, (int map, NR_VMP_Header* header), (map, header), 0) \
  X(82, zrLoadNRVMPsToCurrentVMR, A, int, (const char* path), (path), 0) \
  X(83, zrAddNRVMPsToCurrentVMR, AP, int, (const char* path), (path), 0) \
  X(84, zrSaveNRVMPsOfCurrentVMR, A, int, (const char* path), (path), 0) \
  X(85, zrCreateNRVMPsForCurrentVMR, A, int, (int nrOfMaps, int second, int third, NR_VMPs_Header* header), (nrOfMaps, second, third, header), 0) \
  X(86, zrDeleteNRVMPsOfCurrentVMR, A, int, (), (), 0) \
  X(87, zrDeleteNRVMPMap, AP, int, (int map), (map), 0) \
  X(88, zrSetNRVMPsParamsDisplayRange, A, int, (NR_VMPs_Header* header), (header), 0) \
  /* AR volume maps of the VMR */ \
  X(89, zrGetARVMPsOfCurrentVMR, A, int, (AR_VMPs_Header* header), (header), 0) \
  X(90, zrGetARVMPOfCurrentVMR, A, float*, (int map, AR_VMP_Header* header), (map, header), nullptr) \
  X(91, zrSetARVMPParametersOfCurrentVMR, A, int, (int map, AR_VMP_Header* header), (map, header), 0) \
  X(92, zrLoadARVMPsToCurrentVMR, A, int, (const char* path), (path), 0) \
  X(93, zrSaveARVMPsOfCurrentVMR, A, int, (const char* path), (path), 0) \
  X(94, zrCreateARVMPsForCurrentVMR, A, int, (int nrOfMaps, AR_VMPs_Header* header), (nrOfMaps, header), 0) \
  X(95, zrDeleteARVMPsOfCurrentVMR, A, int, (), (), 0) \
  /* VTC and multi-VTC */ \
  X(96, zrLinkVTCToCurrentVMR, A, int, (const char* path, int mode), (path, mode), 0) \
  X(97, zrCreateVTCForCurrentVMR, A, int, (int nrOfVolumes, VTC_Header* header), (nrOfVolumes, header), 0) \
  X(98, zrGetHeaderOfVTCOfCurrentVMR, A, int, (VTC_Header* header), (header), 0) \
  X(99, zrSetHeaderOfVTCOfCurrentVMR, A, int, (VTC_Header* header), (header), 0) \
  X(100, zrGetVTCOfCurrentVMR, A, int, (VTC_Header* header), (header), 0) \
  X(101, zrGetVTCFloatDataOfCurrentVMR, A, float*, (), (), nullptr) \
  X(102, zrGetVTCIntDataOfCurrentVMR, A, short*, (), (), nullptr) \
  X(103, zrSetVTCParametersOfCurrentVMR, A, int, (VTC_Header* header), (header), 0) \
  X(104, zrSaveVTCOfCurrentVMR, A, int, (const char* path), (path), 0) \
  X(105, zrClearMultiVTCAnalysis, A, int, (), (), 0) \
  X(106, zrAddVTCRefForMultiVTCAnalysis, A, int, (const char* path), (path), 0) \
  X(107, zrGetVoxelTimeCourseOfVTC, A, int, (int vtc, int voxel, float* timeCourse), (vtc, voxel, timeCourse), 0) \
  X(108, zrGetVoxelTimeCourseOfVTCs, A, int, (int voxel, float* timeCourse), (voxel, timeCourse), 0) \
  X(109, zrGetVoxelCoordsTimeCourseOfVTC, A, int, (int vtc, int x, int y, int z, float* timeCourse), (vtc, x, y, z, timeCourse), 0) \
  X(110, zrGetVoxelCoordsTimeCourseOfVTCs, A, int, (int x, int y, int z, float* timeCourse), (x, y, z, timeCourse), 0) \
  /* GLM and masks */ \
  X(111, zrGetGLMOfCurrentVMR, A, void*, (GLM_Header* header), (header), nullptr) \
  X(112, zrGetGLMContrastsOfCurrentVMR, C, int, (GLMContrasts_Header* header), (header), 0) \
  X(113, zrLoadMaskToCurrentVMR, A, int, (const char* path), (path), 0) \
  X(114, zrGetMaskOfCurrentVMR, A, unsigned char*, (), (), nullptr) \
  /* Scene, surfaces, mesh time courses, surface maps, sphere mappings */ \
  X(115, zrGetScene, A, int, (SCENE_Header* header), (header), 0) \
  U(116, zrLoadSRF, B) \
  U(117, zrAddSRF, B) \
  U(118, zrRemoveCurrentSRF, B) \
  X(119, zrGetCurrentSRF, A, int, (SRF_Header* header), (header), 0) \
  U(120, zrReleaseSRFAccess, A) \
  X(121, zrSaveCurrentSRF, A, int, (const char* path), (path), 0) \
  X(122, zrSetCurrentSRF, A, int, (int surface), (surface), 0) \
  X(123, zrLinkMTCToCurrentSRF, A, int, (const char* path, int mode), (path, mode), 0) \
  X(124, zrGetMTCOfCurrentSRF, A, int, (MTC_Header* header), (header), 0) \
  X(125, zrSetMTCParametersOfCurrentSRF, A, int, (MTC_Header* header), (header), 0) \
  X(126, zrCreateMTCForCurrentSRF, A, int, (int nrOfTimePoints), (nrOfTimePoints), 0) \
  X(127, zrSaveMTCOfCurrentSRF, A, int, (const char* path), (path), 0) \
  X(128, zrClearMultiMTCRefsOfCurrentSRF, A, int, (), (), 0) \
  X(129, zrAddMultiMTCRefToCurrentSRF, A, int, (const char* path), (path), 0) \
  X(130, zrGetVertexTimeCourseOfMTC, A, int, (int mtc, int vertex, float* timeCourse), (mtc, vertex, timeCourse), 0) \
  X(131, zrGetVertexTimeCourseOfAllMTCs, A, int, (int vertex, float* timeCourse), (vertex, timeCourse), 0) \
  X(132, zrGetSMPsOfCurrentSRF, A, int, (SMPs_Header* header), (header), 0) \
  X(133, zrGetSMPOfCurrentSRF, A, float*, (int map, SMP_Header* header), (map, header), nullptr) \
  X(134, zrSetSMPParametersOfCurrentSRF, A, int, (int map, SMP_Header* header), (map, header), 0) \
  X(135, zrLoadSMPsToCurrentSRF, A, int, (const char* path), (path), 0) \
  X(136, zrSaveSMPsOfCurrentSRF, A, int, (const char* path), (path), 0) \
  X(137, zrCreateSMPForCurrentSRF, A, int, (), (), 0) \
  X(138, zrDeleteSMPsOfCurrentSRF, A, int, (), (), 0) \
  X(139, zrOverlaySMPsOnSRF, A, int, (), (), 0) \
  X(140, zrGetSSMOfCurrentSRF, A, int, (SSM_Header* header), (header), 0) \
  X(141, zrLoadSSMToCurrentSRF, A, int, (const char* path), (path), 0) \
  X(142, zrSaveSSMOfCurrentSRF, A, int, (const char* path), (path), 0) \
  X(143, zrCreateSSMForCurrentSRF, A, int, (), (), 0) \
  X(144, zrDeleteSSMOfCurrentSRF, A, int, (), (), 0) \
  /* Protocol */ \
  X(145, zrClearProtocol, A, int, (), (), 0) \
  X(146, zrLoadProtocol, A, int, (const char* path), (path), 0) \
  X(147, zrSaveProtocol, A, int, (const char* path), (path), 0) \
  X(148, zrGetProtocol, A, int, (Protocol_Header* header), (header), 0) \
  X(149, zrSetProtocol, A, int, (Protocol_Header* header), (header), 0) \
  X(150, zrGetProtocolCondition, A, int, (int condition, ProtocolCondition_Header* header), (condition, header), 0) \
  X(151, zrAddProtocolCondition, A, int, (ProtocolCondition_Header* header), (header), 0) \
  X(152, zrAddProtocolConditionInterval, A, int, (int condition, int start, int end), (condition, start, end), 0) \
  /* Design matrix and haemodynamic response */ \
  X(153, zrClearDesignMatrix, A, int, (), (), 0) \
  X(154, zrAddPredictor, A, int, (const char* name), (name), 0) \
  X(155, zrSetPredictorValuesFromCondition, A, int, (const char* predictor, int condition, float value), (predictor, condition, value), 0) \
  X(156, zrSetPredictorValuesFromConditionName, A, int, (const char* predictor, const char* condition, float value), (predictor, condition, value), 0) \
  X(157, zrApplyTwoGammaHRFToPredictor, A, int, (int predictor), (predictor), 0) \
  X(158, zrApplyTwoGammaHRFToPredictorWithName, A, int, (const char* predictor), (predictor), 0) \
  X(159, zrApplyBoyntonHRFToPredictor, A, int, (int predictor), (predictor), 0) \
  X(160, zrApplyBoyntonHRFToPredictorWithName, A, int, (const char* predictor), (predictor), 0) \
  X(161, zrGetPredictor, A, float*, (int predictor), (predictor), nullptr) \
  X(162, zrGetPredictorByName, A, float*, (const char* predictor), (predictor), nullptr) \
  X(163, zrLoadSingleStudyGLMDesignMatrix, A, int, (const char* path), (path), 0) \
  X(164, zrSaveSingleStudyGLMDesignMatrix, A, int, (const char* path), (path), 0) \
  /* VOIs and POIs */ \
  X(165, zrLoadVOIs, A, int, (const char* path), (path), 0) \
  X(166, zrSaveVOIs, A, int, (const char* path), (path), 0) \
  X(167, zrGetVOIs, A, int, (VOIs_Header* header), (header), 0) \
  X(168, zrGetVOI, A, int*, (int voi, VOI_Header* header), (voi, header), nullptr) \
  X(169, zrLoadPOIs, A, int, (const char* path), (path), 0) \
  X(170, zrSavePOIs, A, int, (const char* path), (path), 0) \
  X(171, zrGetPOIs, A, int, (POIs_Header* header), (header), 0) \
  X(172, zrGetPOI, A, int*, (int poi, POI_Header* header), (poi, header), nullptr) \
  /* Named GUI-script parameters */ \
  X(173, zrGetStringParameter, A, int, (const char* name, char* value), (name, value), zr::neutral::emptyText(value)) \
  X(174, zrGetIntParameter, A, int, (const char* name), (name), 0) \
  X(175, zrGetFloatParameter, A, float, (const char* name), (name), 0.0f) \
  X(176, zrSetStringParameter, A, int, (const char* name, const char* value), (name, value), 0) \
  X(177, zrSetIntParameter, A, int, (const char* name, int value), (name, value), 0) \
  X(178, zrSetFloatParameter, A, int, (const char* name, float value), (name, value), 0) \
  /* Indexed dialog parameters: unset ones read as -1, -1.0 and "" */ \
  X(179, zrGetDlgStringParameter, A, int, (int index, const char* value), (index, value), zr::neutral::emptyText(value)) \
  X(180, zrGetDlgIntegerParameter, A, int, (int index), (index), -1) \
  X(181, zrGetDlgFloatParameter, A, float, (int index), (index), -1.0f) \
  X(182, zrSetDlgStringOutputParameter, A, int, (int index, const char* value), (index, value), 0) \
  X(183, zrSetDlgIntegerOutputParameter, A, int, (int index, int value), (index, value), 0) \
  X(184, zrSetDlgFloatOutputParameter, A, int, (int index, float value), (index, value), 0) \
  /* ICA dialog */ \
  X(185, zrLaunchICADialog, A, int, (), (), 0)
// clang-format on
