// Everything the numerics library offers to its variant's consumers.
#pragma once

#include "numerics/arrays.h"
#include "numerics/eigen.h"
#include "numerics/error.h"
#include "numerics/fourier.h"
#include "numerics/products.h"
#include "numerics/random.h"
#include "numerics/sorting.h"
#include "numerics/special.h"
#include "numerics/svd.h"
#include "numerics/variant.h"
#include "numerics/files.h"
#include "numerics/fitting.h"
#include "numerics/splines.h"
#include "numerics/response.h"
#include "numerics/statistics.h"
#include "numerics/conversions.h"
