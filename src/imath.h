// The math library: type-preserving integer and float functions, the floating-point library, and an
// integer-only fixed-point family built on a 1024-step circle with a sine amplitude of 32767.  Every
// handler fills the result slot from the argument chain; a missing argument is
// FORMULA_LESS_PARAMETER, an argument of a type the function does not read is VALUE_INVALID_TYPE, and
// on either error the results of earlier arguments are dropped.  Arithmetic itself never fails.
#pragma once

#include <cmath>

#include "function.h"
#include "qeltypes.h"

constexpr double math_pi = 3.14159265358979323846;
constexpr double math_radian = 0.017453292519943295;  // pi / 180
constexpr double math_degree = 57.29577951308232;     // 180 / pi

// The floating-point functions of one number, by row: their handlers apply them per argument, and the
// evaluator calls them directly for a single number argument.  Null for every other row.
constexpr double (*math_unary(function_type_t type))(double)
{
    switch (type) {
    case FUNCTION_TYPE_PI: return [](double x) { return x * math_pi; };
    case FUNCTION_TYPE_RADIAN: return [](double x) { return x * math_radian; };
    case FUNCTION_TYPE_DEGREE: return [](double x) { return x * math_degree; };
    case FUNCTION_TYPE_SIN: return [](double x) { return std::sin(x); };
    case FUNCTION_TYPE_COS: return [](double x) { return std::cos(x); };
    case FUNCTION_TYPE_TAN: return [](double x) { return std::tan(x); };
    case FUNCTION_TYPE_ASIN: return [](double x) { return std::asin(x); };
    case FUNCTION_TYPE_ACOS: return [](double x) { return std::acos(x); };
    case FUNCTION_TYPE_ATAN: return [](double x) { return std::atan(x); };
    case FUNCTION_TYPE_SINH: return [](double x) { return std::sinh(x); };
    case FUNCTION_TYPE_COSH: return [](double x) { return std::cosh(x); };
    case FUNCTION_TYPE_TANH: return [](double x) { return std::tanh(x); };
    case FUNCTION_TYPE_EXP: return [](double x) { return std::exp(x); };
    case FUNCTION_TYPE_LOG: return [](double x) { return std::log(x); };
    case FUNCTION_TYPE_LOG10: return [](double x) { return std::log10(x); };
    case FUNCTION_TYPE_SQRT: return [](double x) { return std::sqrt(x); };
    default: return nullptr;
    }
}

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
