// The constants libmorvane_v10 exports, read from the built module by name, against a table
// typed here: value and width of each (an int, a 64-bit integer, a double, a float or a
// NUL-terminated text).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "zrsim/module.h"

namespace {

// The value's C type decides how the symbol's bytes are read.
struct Int64 {
  // The wrapper keeps a 64-bit expectation apart from `int` in the variant, so an entry written
  // `Int64{...}` is checked against an 8-byte symbol, while a plain integer literal selects `int`
  // and a 4-byte check.
  std::int64_t value;
};
using Expected = std::variant<int, Int64, double, float, const char*>;

// One table row: the exported symbol's name and the expected value, whose variant alternative
// decides the width and the C type the symbol's bytes are read as.
struct Constant {
  const char* name;
  Expected value;
};

// clang-format off
const Constant kConstants[] = {
    {"FILE_STAGE_NOT_SET", 0}, {"FILE_STAGE_PHASE_UNWRAP", 1}, {"FILE_STAGE_PHASE_COMPUTE_B0", 2},
    {"FILE_STAGE_PHASE_COMPUTE_PIXSH", 3}, {"FILE_STAGE_EPI_UNDISTORT", 4},
    {"FILE_STAGE_EPI_REQUIRED", 5},
    {"COORDSYS_UNKNOWN", 0}, {"COORDSYS_TL_INTERNAL", 1}, {"COORDSYS_TL_SYSTEM", 2},
    {"COORDSYS_TL_AXIAL", 3}, {"COORDSYS_TALAIRACH", 4}, {"COORDSYS_ANALYZE", 5},
    {"COORDSYS_NIFTI", 6}, {"COORDSYS_DICOM", 7}, {"COORDSYS_DICOM_TL", 8},
    {"COORDSYS_DICOM_TL_SUBSPACE", 9}, {"COORDSYS_MNI", 10}, {"COORDSYS_NIFTI2", 11},
    {"COORDSYS_IDENTITY", 100},
    {"DATA_REPRESENTATION_NA", 0}, {"DATA_REPRESENTATION_T_X_Y_Z", 3},
    {"DATA_REPRESENTATION_X_Y_Z_T", 4}, {"DATA_REPRESENTATION_TIME_SPACE", 5},
    {"DATA_STATUS_UNLOADED", Int64{0}}, {"DATA_STATUS_NATIVE", Int64{1}},
    {"DATA_STATUS_FLOAT", Int64{2}},
    {"DATA_TYPE_INT16", 1}, {"DATA_TYPE_FLOAT32", 2},
    {"DOCTYPE_FMR", 1}, {"DOCTYPE_DMR", 2}, {"DOCTYPE_VMR", 3}, {"DOCTYPE_SRF", 4},
    {"BYTEORDER_IEEE_LE", Int64{1}}, {"BYTEORDER_IEEE_BE", Int64{2}},
    {"OPTIM_LLVBE", 1}, {"OPTIM_LLVME", 2}, {"OPTIM_FMG", 3}, {"OPTIM_CGS", 4}, {"OPTIM_RSZ", 5},
    {"TEXT_STYLE_CMD", Int64{1}}, {"TEXT_STYLE_HTML", Int64{2}},
    {"VERBOSE_LEVEL_0", 0}, {"VERBOSE_LEVEL_1", 1}, {"VERBOSE_LEVEL_2", 2},
    {"CURRENT_VERBOSE_LEVEL", 1}, {"DEBUG_STATUS", 0},
    {"MAXIMUM_COLOR_INTENSITY_VMR", 255}, {"MAXIMUM_BW_INTENSITY_VMR", 225},
    {"MAXIMUM_INTENSITY_SHORT", 16384},
    {"EPS", 1e-6}, {"SI2MM", 1000.0}, {"SI2MSEC", 1000.0}, {"LARMOR_FREQUENCY_1H", 42.576f},
    {"VMR", "vmr"}, {"FMR", "fmr"}, {"AMR", "amr"}, {"STC", "stc"}, {"VTC", "vtc"},
    {"MTC", "mtc"}, {"MAP", "map"}, {"VMP", "vmp"}, {"SMP", "smp"}, {"GLM", "glm"},
    {"ICA", "ica"}, {"AVA", "ava"}, {"SRF", "srf"}, {"GZ", "gz"}, {"NII", "nii"},
    {"HDR", "hdr"}, {"IMG", "img"}, {"ROI", "roi"}, {"VOI", "voi"}, {"POI", "poi"},
    {"TRF", "trf"}, {"POS", "pos"}, {"RTC", "rtc"}, {"PRT", "prt"}, {"DMR", "dmr"},
    {"DWI", "dwi"}, {"BMP", "bmp"},
};
// clang-format on

// The size the module's symbol table gives the object at `address`.
std::size_t symbolSize(const void* address) {
  // `dladdr1` with `RTLD_DL_SYMENT` points `entry` at the ELF symbol table entry of the symbol at
  // `address`, and `st_size` is that object's byte size. A failed lookup returns 0, so the size
  // checks then fail instead of reading a null entry.
  Dl_info info;
  void* entry = nullptr;
  if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr) return 0;
  return static_cast<const ElfW(Sym)*>(entry)->st_size;
}

TEST(MorvaneConstants, ExportedWithTheirValuesAndWidths) {
  std::string error;
  // `ZR_MODULES_DIR` is a string literal joined to the file name at compile time; a failed load
  // gives a null module and fills `error` for the message.
  const auto module = zrsim::Module::load(ZR_MODULES_DIR "/libmorvane_v10.so", &error);
  ASSERT_TRUE(module) << error;
  for (const auto& constant : kConstants) {
    SCOPED_TRACE(constant.name);
    // A null address means the name is not exported, and the assert ends the test at the first
    // such name.
    const void* address = module->symbol(constant.name);
    ASSERT_NE(address, nullptr) << "not exported";
    const std::size_t size = symbolSize(address);
    std::visit(
        [&](const auto& expected) {
          using T = std::decay_t<decltype(expected)>;
          // A text constant is the character array itself, not a pointer to it, so its address is
          // read as the string; its size counts the terminating NUL, e.g. "vmr" gives 4.
          if constexpr (std::is_same_v<T, const char*>) {
            EXPECT_STREQ(static_cast<const char*>(address), expected);
            EXPECT_EQ(size, std::strlen(expected) + 1);
          } else if constexpr (std::is_same_v<T, Int64>) {
            EXPECT_EQ(size, 8u);
            EXPECT_EQ(*static_cast<const std::int64_t*>(address), expected.value);
          } else {
            // Covers `int`, `double` and `float`: `LARMOR_FREQUENCY_1H` must be a 4-byte float
            // equal to `42.576f` bit for bit, and `EPS` an 8-byte double equal to `1e-6`.
            EXPECT_EQ(size, sizeof(T));
            EXPECT_EQ(*static_cast<const T*>(address), expected);
          }
        },
        constant.value);
  }
}

}  // namespace
