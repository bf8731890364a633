// Over wine's <math.h>, where the Universal CRT's differs from it for C++:
// wine's i386 header makes the classification functions (fpclassify,
// isnan, signbit, ...) macros, which <cmath> cannot name as std::
// functions, and lacks the C99 functions that the Universal CRT declares
// (erfc, fma, nan, nexttoward, the float forms of some) and the long
// double forms, which in the Universal CRT are the double functions
// (long double is double in the Microsoft ABI).
#pragma once
#ifndef _VELDRA_UCRT_MATH_H
#define _VELDRA_UCRT_MATH_H

#include_next <math.h>

#undef fpclassify
#undef signbit
#undef isinf
#undef isnan
#undef isnormal
#undef isfinite

#ifdef __cplusplus
extern "C" {
#endif

// Both are the plain types, so a value kept in float_t or double_t has exactly the range and
// precision of float or double.
typedef float float_t;
typedef double double_t;

// These have to be declared ahead of the long double forms below, since erfcl, fmal, nanl and
// nexttowardl call them.
_ACRTIMP double __cdecl erfc(double);
_ACRTIMP float __cdecl erfcf(float);
_ACRTIMP double __cdecl fma(double, double, double);
_ACRTIMP float __cdecl fmaf(float, float, float);
_ACRTIMP double __cdecl nan(char const*);
_ACRTIMP float __cdecl nanf(char const*);
_ACRTIMP double __cdecl nexttoward(double, long double);
_ACRTIMP float __cdecl nexttowardf(float, long double);
// The class and sign queries for long double, which the long double overloads of fpclassify and
// signbit below rest on.
_ACRTIMP short __cdecl _ldclass(long double);
_ACRTIMP int __cdecl _ldsign(long double);

// wine declares these only outside strict ISO mode.
#if defined(__STRICT_ANSI__) && !defined(_POSIX_C_SOURCE) && !defined(_POSIX_SOURCE) && \
    !defined(_XOPEN_SOURCE) && !defined(_GNU_SOURCE) && !defined(_BSD_SOURCE) && !defined(_USE_MATH_DEFINES)
__inline double __CRTDECL hypot(double _X, double _Y) { return _hypot(_X, _Y); }
__inline float __CRTDECL hypotf(float _X, float _Y) { return _hypotf(_X, _Y); }
#endif

// In these forms the cast loses nothing, as both types have the same 53-bit precision. It also
// pins the call to the double function: with a C++ overload for long double in scope that forwards
// to acosl, an uncast argument would select it and recurse.
__inline long double __CRTDECL acosl(long double _X) { return acos((double)_X); }
__inline long double __CRTDECL asinl(long double _X) { return asin((double)_X); }
__inline long double __CRTDECL atanl(long double _X) { return atan((double)_X); }
__inline long double __CRTDECL ceill(long double _X) { return ceil((double)_X); }
__inline long double __CRTDECL cosl(long double _X) { return cos((double)_X); }
__inline long double __CRTDECL coshl(long double _X) { return cosh((double)_X); }
__inline long double __CRTDECL expl(long double _X) { return exp((double)_X); }
__inline long double __CRTDECL fabsl(long double _X) { return fabs((double)_X); }
__inline long double __CRTDECL floorl(long double _X) { return floor((double)_X); }
__inline long double __CRTDECL logl(long double _X) { return log((double)_X); }
__inline long double __CRTDECL log10l(long double _X) { return log10((double)_X); }
__inline long double __CRTDECL sinl(long double _X) { return sin((double)_X); }
__inline long double __CRTDECL sinhl(long double _X) { return sinh((double)_X); }
__inline long double __CRTDECL sqrtl(long double _X) { return sqrt((double)_X); }
__inline long double __CRTDECL tanl(long double _X) { return tan((double)_X); }
__inline long double __CRTDECL tanhl(long double _X) { return tanh((double)_X); }
__inline long double __CRTDECL acoshl(long double _X) { return acosh((double)_X); }
__inline long double __CRTDECL asinhl(long double _X) { return asinh((double)_X); }
__inline long double __CRTDECL atanhl(long double _X) { return atanh((double)_X); }
__inline long double __CRTDECL cbrtl(long double _X) { return cbrt((double)_X); }
__inline long double __CRTDECL erfl(long double _X) { return erf((double)_X); }
__inline long double __CRTDECL erfcl(long double _X) { return erfc((double)_X); }
__inline long double __CRTDECL expm1l(long double _X) { return expm1((double)_X); }
__inline long double __CRTDECL exp2l(long double _X) { return exp2((double)_X); }
__inline long double __CRTDECL lgammal(long double _X) { return lgamma((double)_X); }
__inline long double __CRTDECL log1pl(long double _X) { return log1p((double)_X); }
__inline long double __CRTDECL log2l(long double _X) { return log2((double)_X); }
__inline long double __CRTDECL logbl(long double _X) { return logb((double)_X); }
__inline long double __CRTDECL nearbyintl(long double _X) { return nearbyint((double)_X); }
__inline long double __CRTDECL rintl(long double _X) { return rint((double)_X); }
__inline long double __CRTDECL roundl(long double _X) { return round((double)_X); }
__inline long double __CRTDECL truncl(long double _X) { return trunc((double)_X); }
__inline long double __CRTDECL tgammal(long double _X) { return tgamma((double)_X); }
// The arguments keep atan2's order, so _X is the ordinate and _Y the abscissa, despite their
// names: atan2l(1, 0) is pi/2, atan2l(0, 1) is 0.
__inline long double __CRTDECL atan2l(long double _X, long double _Y) { return atan2((double)_X, (double)_Y); }
__inline long double __CRTDECL fmodl(long double _X, long double _Y) { return fmod((double)_X, (double)_Y); }
__inline long double __CRTDECL powl(long double _X, long double _Y) { return pow((double)_X, (double)_Y); }
// In strict ISO mode the hypot called here is the inline one defined above, so that block has to
// stay ahead of this line.
__inline long double __CRTDECL hypotl(long double _X, long double _Y) { return hypot((double)_X, (double)_Y); }
__inline long double __CRTDECL fdiml(long double _X, long double _Y) { return fdim((double)_X, (double)_Y); }
__inline long double __CRTDECL fmaxl(long double _X, long double _Y) { return fmax((double)_X, (double)_Y); }
__inline long double __CRTDECL fminl(long double _X, long double _Y) { return fmin((double)_X, (double)_Y); }
// Not interchangeable with fmodl: remainder rounds the quotient to nearest, fmod truncates it. For
// 5 and 3, remainderl gives -1 and fmodl gives 2.
__inline long double __CRTDECL remainderl(long double _X, long double _Y) { return remainder((double)_X, (double)_Y); }
__inline long double __CRTDECL copysignl(long double _X, long double _Y) { return copysign((double)_X, (double)_Y); }
// The step is that of a double: from 1.0 upwards the next value is 1.0 + 2^-52.
__inline long double __CRTDECL nextafterl(long double _X, long double _Y) { return nextafter((double)_X, (double)_Y); }
__inline long double __CRTDECL frexpl(long double _X, int* _Y) { return frexp((double)_X, _Y); }
__inline long double __CRTDECL ldexpl(long double _X, int _Y) { return ldexp((double)_X, _Y); }
// A long double* does not convert to double*, although the two have the same layout, so the whole
// part goes through a local. For -3.25 it returns -0.25 and stores -3.0; _Y is written
// unconditionally and must not be null.
__inline long double __CRTDECL modfl(long double _X, long double* _Y) { double _F; double _R = modf((double)_X, &_F); *_Y = _F; return _R; }
__inline long double __CRTDECL fmal(long double _X, long double _Y, long double _Z) { return fma((double)_X, (double)_Y, (double)_Z); }
__inline long double __CRTDECL remquol(long double _X, long double _Y, int* _Z) { return remquo((double)_X, (double)_Y, _Z); }
__inline long double __CRTDECL nanl(char const* _Tag) { return nan(_Tag); }
// Only the first argument is cast: nexttoward itself takes its direction as long double.
__inline long double __CRTDECL nexttowardl(long double _X, long double _Y) { return nexttoward((double)_X, _Y); }
__inline long double __CRTDECL scalbnl(long double _X, int _Y) { return scalbn((double)_X, _Y); }
__inline long double __CRTDECL scalblnl(long double _X, long _Y) { return scalbln((double)_X, _Y); }
__inline int __CRTDECL ilogbl(long double _X) { return ilogb((double)_X); }
// The rint forms follow the current rounding mode, by default ties to even, so 2.5 gives 2; the
// round forms below take ties away from zero, so 2.5 gives 3. long has 32 bits on Windows, so
// larger results need the long long forms.
__inline long __CRTDECL lrintl(long double _X) { return lrint((double)_X); }
__inline long long __CRTDECL llrintl(long double _X) { return llrint((double)_X); }
__inline long __CRTDECL lroundl(long double _X) { return lround((double)_X); }
__inline long long __CRTDECL llroundl(long double _X) { return llround((double)_X); }
#ifdef __cplusplus
}  // extern "C"

// The classification and comparison functions, as the Universal CRT
// declares them for C++: functions for each floating type, and templates
// that take any arithmetic type as double.
extern "C++" {
// The class codes are the FP_ values themselves, so no translation is needed. float needs its own
// overload: 1e-40f is subnormal as a float but would be normal once widened to double.
inline int __CRTDECL fpclassify(float _X) noexcept { return _fdclass(_X); }
inline int __CRTDECL fpclassify(double _X) noexcept { return _dclass(_X); }
inline int __CRTDECL fpclassify(long double _X) noexcept { return _ldclass(_X); }
// Tests the sign bit, not the value: signbit(-0.0f) is true although -0.0f < 0 is false. The
// helper promises only a nonzero result, hence the comparison.
inline bool __CRTDECL signbit(float _X) noexcept { return _fdsign(_X) != 0; }
inline bool __CRTDECL signbit(double _X) noexcept { return _dsign(_X) != 0; }
inline bool __CRTDECL signbit(long double _X) noexcept { return _ldsign(_X) != 0; }

// An exact match prefers the overloads above, so this serves the other types, mainly integers. The
// cast selects the double overload, which keeps the template from calling itself: fpclassify(3)
// classifies 3.0.
template <class _Ty>
inline int __CRTDECL fpclassify(_Ty _X) noexcept { return fpclassify(static_cast<double>(_X)); }
template <class _Ty>
inline bool __CRTDECL signbit(_Ty _X) noexcept { return signbit(static_cast<double>(_X)); }
// Relies on the numbering of the classes: zero is 0, normal and subnormal are negative, infinity
// and NaN positive. _X is passed on in its own type, so a float is still classified as a float.
template <class _Ty>
inline bool __CRTDECL isfinite(_Ty _X) noexcept { return fpclassify(_X) <= 0; }
template <class _Ty>
inline bool __CRTDECL isinf(_Ty _X) noexcept { return fpclassify(_X) == FP_INFINITE; }
template <class _Ty>
inline bool __CRTDECL isnan(_Ty _X) noexcept { return fpclassify(_X) == FP_NAN; }
// False for zero and for subnormals as well as for infinity and NaN, so it is not the same test as
// isfinite.
template <class _Ty>
inline bool __CRTDECL isnormal(_Ty _X) noexcept { return fpclassify(_X) == FP_NORMAL; }

// Unlike the plain operators, these comparisons raise no invalid-operation exception for a quiet
// NaN; they are just false. Hence !isless(x, y) cannot stand in for isgreaterequal(x, y). Two type
// parameters let the operands differ in type.
template <class _Ty1, class _Ty2>
inline bool __CRTDECL isgreater(_Ty1 _X, _Ty2 _Y) noexcept { return __builtin_isgreater(_X, _Y); }
template <class _Ty1, class _Ty2>
inline bool __CRTDECL isgreaterequal(_Ty1 _X, _Ty2 _Y) noexcept { return __builtin_isgreaterequal(_X, _Y); }
template <class _Ty1, class _Ty2>
inline bool __CRTDECL isless(_Ty1 _X, _Ty2 _Y) noexcept { return __builtin_isless(_X, _Y); }
template <class _Ty1, class _Ty2>
inline bool __CRTDECL islessequal(_Ty1 _X, _Ty2 _Y) noexcept { return __builtin_islessequal(_X, _Y); }
// Not the same as !=: with a NaN operand this is false, while != is true.
template <class _Ty1, class _Ty2>
inline bool __CRTDECL islessgreater(_Ty1 _X, _Ty2 _Y) noexcept { return __builtin_islessgreater(_X, _Y); }
template <class _Ty1, class _Ty2>
inline bool __CRTDECL isunordered(_Ty1 _X, _Ty2 _Y) noexcept { return __builtin_isunordered(_X, _Y); }
}  // extern "C++"
#else
// C has no overloads, so the size picks the helper; long double has the size of double and takes
// the second branch. sizeof does not evaluate its operand, so x is evaluated once.
#define fpclassify(x) (sizeof(x) == sizeof(float) ? _fdclass(x) : _dclass(x))
// Yields the helper's nonzero value rather than 1, so test it against 0 only.
#define signbit(x) (sizeof(x) == sizeof(float) ? _fdsign(x) : _dsign(x))
#define isinf(x) (fpclassify(x) == FP_INFINITE)
#define isnan(x) (fpclassify(x) == FP_NAN)
#define isnormal(x) (fpclassify(x) == FP_NORMAL)
#define isfinite(x) (fpclassify(x) <= 0)
#endif  // __cplusplus

#endif  // _VELDRA_UCRT_MATH_H
