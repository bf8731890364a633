// State records of the utility library's rate calculators. Zeroing a record
// restarts its measurement.
#pragma once

#include <cstdint>

#include "layout_check.h"

struct FpsCalcState {
  uint32_t counter = 0;
  alignas(8) int64_t time = 0;
};
VELDRA_CHECK_SIZE(FpsCalcState, 16);
VELDRA_CHECK_OFFSET(FpsCalcState, counter, 0);
VELDRA_CHECK_OFFSET(FpsCalcState, time, 8);

struct PerTimeCalcState {
  uint32_t counter = 0;
  alignas(8) int64_t time = 0;
  alignas(8) int64_t accumulated_ms = 0;
};
VELDRA_CHECK_SIZE(PerTimeCalcState, 24);
VELDRA_CHECK_OFFSET(PerTimeCalcState, counter, 0);
VELDRA_CHECK_OFFSET(PerTimeCalcState, time, 8);
VELDRA_CHECK_OFFSET(PerTimeCalcState, accumulated_ms, 16);
