// The math library: type-preserving integer and float functions, the floating-point library, and an
// integer-only fixed-point family built on a 1024-step circle with a sine amplitude of 32767.  Every
// handler fills the result slot from the argument chain; a missing argument is
// FORMULA_LESS_PARAMETER, an argument of a type the function does not read is VALUE_INVALID_TYPE, and
// on either error the results of earlier arguments are dropped.  Arithmetic itself never fails.
#pragma once

#include "qeltypes.h"

// Table sine of d steps of a 1024-step circle, amplitude 32767 (shared with the synthesizer).
integer_t imath_isin(integer_t d);

// Type-preserving functions: INTEGER arguments give INTEGER results, FLOAT arguments FLOAT results.
[[nodiscard]] int function_int(value_t* valuep, value_t args);      // per argument: rounded down
[[nodiscard]] int function_abs(value_t* valuep, value_t args);      // per argument: the magnitude
[[nodiscard]] int function_sign(value_t* valuep, value_t args);     // per argument: -1, 0 or 1
[[nodiscard]] int function_max(value_t* valuep, value_t args);      // one result: the largest
[[nodiscard]] int function_min(value_t* valuep, value_t args);      // one result: the smallest
[[nodiscard]] int function_abs2sum(value_t* valuep, value_t args);  // one result: the sum of squares

// Fixed-point family: arguments read as integers (floats cut toward zero), INTEGER results.
[[nodiscard]] int function_idegree(value_t* valuep, value_t args);  // x * 1024; 1024 without arguments
[[nodiscard]] int function_isinmax(value_t* valuep, value_t args);  // x * 32767; 32767 without arguments
[[nodiscard]] int function_isin(value_t* valuep, value_t args);     // table sine of x steps
[[nodiscard]] int function_icos(value_t* valuep, value_t args);     // table sine of x + 256 steps
[[nodiscard]] int function_isqrt(value_t* valuep, value_t args);    // floor square root, -1 past 46340^2
[[nodiscard]] int function_ipow(value_t* valuep, value_t args);     // b to the power n, wrapping
[[nodiscard]] int function_ilog(value_t* valuep, value_t args);     // integer logarithm of v to base b

// Floating-point family: arguments read as floats (integers converted), FLOAT results.
[[nodiscard]] int function_pi(value_t* valuep, value_t args);  // x * pi; pi without arguments
[[nodiscard]] int function_radian(value_t* valuep, value_t args);
[[nodiscard]] int function_degree(value_t* valuep, value_t args);
[[nodiscard]] int function_sin(value_t* valuep, value_t args);
[[nodiscard]] int function_cos(value_t* valuep, value_t args);
[[nodiscard]] int function_tan(value_t* valuep, value_t args);
[[nodiscard]] int function_asin(value_t* valuep, value_t args);
[[nodiscard]] int function_acos(value_t* valuep, value_t args);
[[nodiscard]] int function_atan(value_t* valuep, value_t args);
[[nodiscard]] int function_sinh(value_t* valuep, value_t args);
[[nodiscard]] int function_cosh(value_t* valuep, value_t args);
[[nodiscard]] int function_tanh(value_t* valuep, value_t args);
[[nodiscard]] int function_exp(value_t* valuep, value_t args);
[[nodiscard]] int function_log(value_t* valuep, value_t args);
[[nodiscard]] int function_log10(value_t* valuep, value_t args);
[[nodiscard]] int function_sqrt(value_t* valuep, value_t args);
[[nodiscard]] int function_atan2(value_t* valuep, value_t args);  // one result from y, x
[[nodiscard]] int function_pow(value_t* valuep, value_t args);    // one result from x, y
[[nodiscard]] int function_fmod(value_t* valuep, value_t args);   // one result from x, y
// Constants, once per argument (the arguments are not read) or once without arguments.
[[nodiscard]] int function_infinity(value_t* valuep, value_t args);
[[nodiscard]] int function_nan(value_t* valuep, value_t args);

// Classification: arguments read as floats, INTEGER results 1 or 0.
[[nodiscard]] int function_isfinite(value_t* valuep, value_t args);
[[nodiscard]] int function_isinf(value_t* valuep, value_t args);
[[nodiscard]] int function_isnan(value_t* valuep, value_t args);
[[nodiscard]] int function_isnormal(value_t* valuep, value_t args);
