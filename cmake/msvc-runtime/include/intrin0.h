// Stands in for MSVC's <intrin0.h>, the small set of compiler intrinsics
// (bit scans, interlocked operations, barriers) that Microsoft's C++
// library includes instead of the whole <intrin.h>. clang-cl's own
// <intrin.h> declares all of them.
#pragma once
#include <intrin.h>
