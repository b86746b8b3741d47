#include "imath.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "function.h"
#include "qellib.h"
#include "value.h"

namespace {


// Steps of a full circle and amplitude of the table sine.
constexpr integer_t math_circle = 1024;
constexpr integer_t math_sin_max = 32767;

// A quarter wave: entry i is 32767 * sin(i * pi / 512) rounded to the nearest integer, so that the
// table sine is exact at the quadrant ends and symmetric without any floating-point work at run time.
constexpr integer_t sin_val[257] = {
    0, 201, 402, 603, 804, 1005, 1206, 1407, 1608, 1809, 2009, 2210,
    2410, 2611, 2811, 3012, 3212, 3412, 3612, 3811, 4011, 4210, 4410, 4609,
    4808, 5007, 5205, 5404, 5602, 5800, 5998, 6195, 6393, 6590, 6786, 6983,
    7179, 7375, 7571, 7767, 7962, 8157, 8351, 8545, 8739, 8933, 9126, 9319,
    9512, 9704, 9896, 10087, 10278, 10469, 10659, 10849, 11039, 11228, 11417, 11605,
    11793, 11980, 12167, 12353, 12539, 12725, 12910, 13094, 13279, 13462, 13645, 13828,
    14010, 14191, 14372, 14553, 14732, 14912, 15090, 15269, 15446, 15623, 15800, 15976,
    16151, 16325, 16499, 16673, 16846, 17018, 17189, 17360, 17530, 17700, 17869, 18037,
    18204, 18371, 18537, 18703, 18868, 19032, 19195, 19357, 19519, 19680, 19841, 20000,
    20159, 20317, 20475, 20631, 20787, 20942, 21096, 21250, 21403, 21554, 21705, 21856,
    22005, 22154, 22301, 22448, 22594, 22739, 22884, 23027, 23170, 23311, 23452, 23592,
    23731, 23870, 24007, 24143, 24279, 24413, 24547, 24680, 24811, 24942, 25072, 25201,
    25329, 25456, 25582, 25708, 25832, 25955, 26077, 26198, 26319, 26438, 26556, 26674,
    26790, 26905, 27019, 27133, 27245, 27356, 27466, 27575, 27683, 27790, 27896, 28001,
    28105, 28208, 28310, 28411, 28510, 28609, 28706, 28803, 28898, 28992, 29085, 29177,
    29268, 29358, 29447, 29534, 29621, 29706, 29791, 29874, 29956, 30037, 30117, 30195,
    30273, 30349, 30424, 30498, 30571, 30643, 30714, 30783, 30852, 30919, 30985, 31050,
    31113, 31176, 31237, 31297, 31356, 31414, 31470, 31526, 31580, 31633, 31685, 31736,
    31785, 31833, 31880, 31926, 31971, 32014, 32057, 32098, 32137, 32176, 32213, 32250,
    32285, 32318, 32351, 32382, 32412, 32441, 32469, 32495, 32521, 32545, 32567, 32589,
    32609, 32628, 32646, 32663, 32678, 32692, 32705, 32717, 32728, 32737, 32745, 32752,
    32757, 32761, 32765, 32766, 32767,
};
static_assert(sin_val[0] == 0 && sin_val[128] == 23170 && sin_val[256] == math_sin_max);

// The largest value whose integer square root can be found: 46341 squared no longer fits 32 bits.
constexpr integer_t isqrt_root_max = 46340;
constexpr integer_t isqrt_limit = isqrt_root_max * isqrt_root_max;

// An argument read exactly as INTEGER or FLOAT, whichever it holds.
struct number {
    bool is_float = false;
    integer_t integer = 0;
    double floating = 0.0;
};

// Reads an INTEGER first, then a FLOAT; anything else is the float getter's VALUE_INVALID_TYPE.
[[nodiscard]] int read_number(value_t arg, number* nump)
{
    if (value_get_type(arg) == VALUE_TYPE_INTEGER) {
        nump->is_float = false;
        return value_get_integer(arg, &nump->integer);
    }
    nump->is_float = true;
    return value_get_float(arg, &nump->floating);
}

// Largest integer not above x; values whose floor lies outside 32 bits, and NaN, give the smallest
// integer, as the float-to-integer reading does, instead of stepping down through the range.
integer_t math_floor(double x)
{
    const double d = std::floor(x);
    if (!(d >= -2147483648.0 && d <= 2147483647.0))
        return INT32_MIN;
    return static_cast<integer_t>(d);
}

// Table sine of d steps of a 1024-step circle.
integer_t math_isin(integer_t d)
{
    // The remainder keeps the sign of d; one circle more makes it the angle's place in [0, 1024).
    d %= math_circle;
    if (d < 0)
        d += math_circle;
    if (d > 511)
        return -(d - 512 > 256 ? sin_val[1024 - d] : sin_val[d - 512]);
    if (d > 256)
        return sin_val[512 - d];
    return sin_val[d];
}

// Integer square root of v: 0 for v <= 0, -1 once the next square would not fit 32 bits.
integer_t math_isqrt(integer_t v)
{
    if (v <= 0)
        return 0;
    if (v >= isqrt_limit)
        return -1;
    // The double estimate is within one of the answer for every 32-bit v; the two loops settle it.
    auto r = static_cast<integer_t>(std::sqrt(static_cast<double>(v)));
    while (r * r > v)
        --r;
    while ((r + 1) * (r + 1) <= v)
        ++r;
    return r;
}

// b to the power n in 32-bit arithmetic; 1 for n <= 0.  Squaring keeps the cost logarithmic, and
// wrapping products are the same whichever way they are grouped.
integer_t math_ipow(integer_t b, integer_t n)
{
    std::uint32_t result = 1;
    if (n <= 0)
        return 1;
    auto base = static_cast<std::uint32_t>(b);
    for (auto e = static_cast<std::uint32_t>(n); e != 0; e >>= 1) {
        if ((e & 1u) != 0)
            result *= base;
        base *= base;
    }
    return static_cast<integer_t>(result);
}

// Integer logarithm of v to base b: the number of times b fits as a factor of a power not above v;
// -1 for a base below 2 or when the next power wraps.
integer_t math_ilog(integer_t b, integer_t v)
{
    if (b < 2)
        return -1;
    if (v < b)
        return 0;
    // Without a wrap each power is strictly greater than the last and none exceeds v, so this ends.
    integer_t power = b;
    for (integer_t count = 1;; ++count) {
        const integer_t next = integer_mul_wrap(b, power);
        if (next < power)
            return -1;
        if (next > v)
            return count;
        power = next;
    }
}

// A single result.
int one_integer(value_t* valuep, integer_t n)
{
    result_chain result(valuep);
    return result.close(result.append_integer(n));
}

int one_float(value_t* valuep, double d)
{
    result_chain result(valuep);
    return result.close(result.append_float(d));
}

// One INTEGER or FLOAT result per argument, the type of each kept.
template <typename IntOp, typename FloatOp>
int per_number(value_t* valuep, value_t args, IntOp int_op, FloatOp float_op)
{
    return function_per_argument(valuep, args, [&](value_t a, result_chain& result) {
        number n;
        QEL_TRY(read_number(a, &n));
        return n.is_float ? result.append_float(float_op(n.floating)) : result.append_integer(int_op(n.integer));
    });
}

// One FLOAT result per argument read as float or integer; `none` names the result of a call without
// arguments, which is otherwise an error.
template <typename Op>
int per_float(value_t* valuep, value_t args, Op op, const double* none = nullptr)
{
    if (args == nullptr && none != nullptr)
        return one_float(valuep, *none);
    // The usual call, SIN(x) of one number into the result record of the previous call, by a plain
    // store; anything else takes the walk below.
    if (args != nullptr && args->next == nullptr && *valuep != nullptr && (*valuep)->next == nullptr &&
        value_takes_number(*valuep)) {
        value_t a = value_entity(args);
        if (a != nullptr && (a->type == VALUE_TYPE_FLOAT || a->type == VALUE_TYPE_INTEGER)) {
            const double x = a->type == VALUE_TYPE_FLOAT ? a->val.floating : a->val.integer;
            (*valuep)->type = VALUE_TYPE_FLOAT;
            (*valuep)->val.floating = op(x);
            return 0;
        }
    }
    return function_per_argument(valuep, args, [&](value_t a, result_chain& result) {
        double x = 0.0;
        QEL_TRY(value_get_float_integer(a, &x));
        return result.append_float(op(x));
    });
}

// One INTEGER 1 or 0 per argument read as float or integer.
template <typename Test>
int per_class(value_t* valuep, value_t args, Test test)
{
    return function_per_argument(valuep, args, [&](value_t a, result_chain& result) {
        double x = 0.0;
        QEL_TRY(value_get_float_integer(a, &x));
        return result.append_integer(test(x) ? 1 : 0);
    });
}

// One INTEGER result per argument read as integer (floats cut toward zero); `none` names the result
// of a call without arguments, which is otherwise an error.
template <typename Op>
int per_integer(value_t* valuep, value_t args, Op op, const integer_t* none = nullptr)
{
    if (args == nullptr && none != nullptr)
        return one_integer(valuep, *none);
    return function_per_argument(valuep, args, [&](value_t a, result_chain& result) {
        integer_t x = 0;
        QEL_TRY(value_get_integer_float(a, &x));
        return result.append_integer(op(x));
    });
}

// One FLOAT result from the first two arguments, both read as float or integer; further ones ignored.
template <typename Op>
int two_floats(value_t* valuep, value_t args, Op op)
{
    double x = 0.0;
    double y = 0.0;
    if (args == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    QEL_TRY(value_get_float_integer(args, &x));
    if (args->next == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    QEL_TRY(value_get_float_integer(args->next, &y));
    return one_float(valuep, op(x, y));
}

// One INTEGER result from the first two arguments, both read as integers; further ones ignored.
template <typename Op>
int two_integers(value_t* valuep, value_t args, Op op)
{
    integer_t x = 0;
    integer_t y = 0;
    if (args == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    QEL_TRY(value_get_integer_float(args, &x));
    if (args->next == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    QEL_TRY(value_get_integer_float(args->next, &y));
    return one_integer(valuep, op(x, y));
}

// One FLOAT constant per argument, whatever the arguments hold, or one without arguments.
int float_constant(value_t* valuep, value_t args, double d)
{
    if (args == nullptr)
        return one_float(valuep, d);
    return function_per_argument(valuep, args, [d](value_t, result_chain& result) { return result.append_float(d); });
}

// Which extreme MIN and MAX look for.
enum class extreme_t { SMALLEST, LARGEST };

// MIN and MAX: the extreme INTEGER and the extreme FLOAT are held apart; the result is the integer
// when no float came, else a FLOAT: the held float unless the held integer lies beyond it.  A NaN is
// held only when it is the first float, since no comparison with it holds.
int extreme(value_t* valuep, value_t args, extreme_t which)
{
    const auto beyond = [which](auto candidate, auto held) {
        return which == extreme_t::SMALLEST ? candidate < held : candidate > held;
    };
    bool have_integer = false;
    bool have_float = false;
    integer_t held_integer = 0;
    double held_float = 0.0;
    for (value_t a = args; a != nullptr; a = a->next) {
        number n;
        QEL_TRY(read_number(a, &n));
        if (n.is_float) {
            if (!have_float || beyond(n.floating, held_float))
                held_float = n.floating;
            have_float = true;
        } else {
            if (!have_integer || beyond(n.integer, held_integer))
                held_integer = n.integer;
            have_integer = true;
        }
    }
    if (!have_float)
        return one_integer(valuep, held_integer);
    if (have_integer && beyond(static_cast<double>(held_integer), held_float))
        held_float = held_integer;
    return one_float(valuep, held_float);
}

}  // namespace

integer_t imath_isin(integer_t d)
{
    return math_isin(d);
}

// INT(x, ...): per argument, an INTEGER unchanged or a FLOAT rounded down to an INTEGER.
int function_int(value_t* valuep, value_t args)
{
    return function_per_argument(valuep, args, [](value_t a, result_chain& result) {
        number n;
        QEL_TRY(read_number(a, &n));
        return result.append_integer(n.is_float ? math_floor(n.floating) : n.integer);
    });
}

// ABS(x, ...): per argument its magnitude in its own type; the smallest integer and -0.0 stay as they are.
int function_abs(value_t* valuep, value_t args)
{
    return per_number(
        valuep, args, [](integer_t x) { return x < 0 ? integer_neg_wrap(x) : x; },
        [](double x) { return x < 0.0 ? -x : x; });
}

// SIGN(x, ...) (alias SGN): per argument -1, 0 or 1 in its own type; a NaN gives 0.0.
int function_sign(value_t* valuep, value_t args)
{
    return per_number(
        valuep, args, [](integer_t x) -> integer_t { return x < 0 ? -1 : (x > 0 ? 1 : 0); },
        [](double x) { return x < 0.0 ? -1.0 : (x > 0.0 ? 1.0 : 0.0); });
}

// MAX(x, ...): the largest argument; the INTEGER 0 without arguments.
int function_max(value_t* valuep, value_t args)
{
    return extreme(valuep, args, extreme_t::LARGEST);
}

// MIN(x, ...): the smallest argument; the INTEGER 0 without arguments.
int function_min(value_t* valuep, value_t args)
{
    return extreme(valuep, args, extreme_t::SMALLEST);
}

// ABS2SUM(x, ...): the sum of the squares, an INTEGER (wrapping) unless a FLOAT is among the arguments.
int function_abs2sum(value_t* valuep, value_t args)
{
    bool have_float = false;
    integer_t integer_sum = 0;
    double float_sum = 0.0;
    for (value_t a = args; a != nullptr; a = a->next) {
        number n;
        QEL_TRY(read_number(a, &n));
        if (n.is_float) {
            float_sum += n.floating * n.floating;
            have_float = true;
        } else {
            integer_sum = integer_add_wrap(integer_sum, integer_mul_wrap(n.integer, n.integer));
        }
    }
    if (!have_float)
        return one_integer(valuep, integer_sum);
    return one_float(valuep, float_sum + integer_sum);
}

// IDEGREE(x, ...): per argument x * 1024 (wrapping); 1024, the steps of a circle, without arguments.
int function_idegree(value_t* valuep, value_t args)
{
    return per_integer(
        valuep, args, [](integer_t x) { return integer_mul_wrap(x, math_circle); }, &math_circle);
}

// ISINMAX(x, ...): per argument x * 32767 (wrapping); 32767, the amplitude, without arguments.
int function_isinmax(value_t* valuep, value_t args)
{
    return per_integer(
        valuep, args, [](integer_t x) { return integer_mul_wrap(x, math_sin_max); }, &math_sin_max);
}

// ISIN(d, ...): per argument the table sine of d steps.
int function_isin(value_t* valuep, value_t args)
{
    return per_integer(valuep, args, math_isin);
}

// ICOS(d, ...): per argument the table sine of d + 256 steps.
int function_icos(value_t* valuep, value_t args)
{
    return per_integer(valuep, args, [](integer_t d) { return math_isin(integer_add_wrap(d, 256)); });
}

// ISQRT(v, ...) (alias ISQR): per argument the integer square root.
int function_isqrt(value_t* valuep, value_t args)
{
    return per_integer(valuep, args, math_isqrt);
}

// IPOW(b, n): b to the power n in 32-bit arithmetic.
int function_ipow(value_t* valuep, value_t args)
{
    return two_integers(valuep, args, math_ipow);
}

// ILOG(b, v): the integer logarithm of v to base b.
int function_ilog(value_t* valuep, value_t args)
{
    return two_integers(valuep, args, math_ilog);
}

// PI(x, ...): per argument x * pi; pi itself without arguments.
int function_pi(value_t* valuep, value_t args)
{
    return per_float(valuep, args, math_unary(FUNCTION_TYPE_PI), &math_pi);
}

// RADIAN(x, ...): per argument x degrees in radians.
int function_radian(value_t* valuep, value_t args)
{
    return per_float(valuep, args, math_unary(FUNCTION_TYPE_RADIAN));
}

// DEGREE(x, ...): per argument x radians in degrees.
int function_degree(value_t* valuep, value_t args)
{
    return per_float(valuep, args, math_unary(FUNCTION_TYPE_DEGREE));
}

// SIN(x, ...): per argument the sine.
int function_sin(value_t* valuep, value_t args)
{
    return per_float(valuep, args, math_unary(FUNCTION_TYPE_SIN));
}

// COS(x, ...): per argument the cosine.
int function_cos(value_t* valuep, value_t args)
{
    return per_float(valuep, args, math_unary(FUNCTION_TYPE_COS));
}

// TAN(x, ...): per argument the tangent.
int function_tan(value_t* valuep, value_t args)
{
    return per_float(valuep, args, math_unary(FUNCTION_TYPE_TAN));
}

// ASIN(x, ...): per argument the arc sine (NaN outside [-1, 1]).
int function_asin(value_t* valuep, value_t args)
{
    return per_float(valuep, args, math_unary(FUNCTION_TYPE_ASIN));
}

// ACOS(x, ...): per argument the arc cosine (NaN outside [-1, 1]).
int function_acos(value_t* valuep, value_t args)
{
    return per_float(valuep, args, math_unary(FUNCTION_TYPE_ACOS));
}

// ATAN(x, ...): per argument the arc tangent.
int function_atan(value_t* valuep, value_t args)
{
    return per_float(valuep, args, math_unary(FUNCTION_TYPE_ATAN));
}

// SINH(x, ...): per argument the hyperbolic sine.
int function_sinh(value_t* valuep, value_t args)
{
    return per_float(valuep, args, math_unary(FUNCTION_TYPE_SINH));
}

// COSH(x, ...): per argument the hyperbolic cosine.
int function_cosh(value_t* valuep, value_t args)
{
    return per_float(valuep, args, math_unary(FUNCTION_TYPE_COSH));
}

// TANH(x, ...): per argument the hyperbolic tangent.
int function_tanh(value_t* valuep, value_t args)
{
    return per_float(valuep, args, math_unary(FUNCTION_TYPE_TANH));
}

// EXP(x, ...): per argument e to the power x.
int function_exp(value_t* valuep, value_t args)
{
    return per_float(valuep, args, math_unary(FUNCTION_TYPE_EXP));
}

// LOG(x, ...): per argument the natural logarithm (minus infinity at 0, NaN below).
int function_log(value_t* valuep, value_t args)
{
    return per_float(valuep, args, math_unary(FUNCTION_TYPE_LOG));
}

// LOG10(x, ...): per argument the decimal logarithm.
int function_log10(value_t* valuep, value_t args)
{
    return per_float(valuep, args, math_unary(FUNCTION_TYPE_LOG10));
}

// SQRT(x, ...) (alias SQR): per argument the square root (NaN below 0).
int function_sqrt(value_t* valuep, value_t args)
{
    return per_float(valuep, args, math_unary(FUNCTION_TYPE_SQRT));
}

// ATAN2(y, x): the angle of the point (x, y).
int function_atan2(value_t* valuep, value_t args)
{
    return two_floats(valuep, args, [](double y, double x) { return std::atan2(y, x); });
}

// POW(x, y): x to the power y.
int function_pow(value_t* valuep, value_t args)
{
    return two_floats(valuep, args, [](double x, double y) { return std::pow(x, y); });
}

// FMOD(x, y): the remainder of x / y with the sign of x.
int function_fmod(value_t* valuep, value_t args)
{
    return two_floats(valuep, args, [](double x, double y) { return std::fmod(x, y); });
}

// INFINITY(...) (alias INF): positive infinity once per argument, or once without arguments.
int function_infinity(value_t* valuep, value_t args)
{
    return float_constant(valuep, args, std::numeric_limits<double>::infinity());
}

// NAN(...): a quiet NaN once per argument, or once without arguments.
int function_nan(value_t* valuep, value_t args)
{
    return float_constant(valuep, args, std::numeric_limits<double>::quiet_NaN());
}

// ISFINITE(x, ...): per argument 1 when x is neither infinite nor NaN.
int function_isfinite(value_t* valuep, value_t args)
{
    return per_class(valuep, args, [](double x) { return std::isfinite(x); });
}

// ISINF(x, ...): per argument 1 when x is infinite.
int function_isinf(value_t* valuep, value_t args)
{
    return per_class(valuep, args, [](double x) { return std::isinf(x); });
}

// ISNAN(x, ...): per argument 1 when x is NaN.
int function_isnan(value_t* valuep, value_t args)
{
    return per_class(valuep, args, [](double x) { return std::isnan(x); });
}

// ISNORMAL(x, ...): per argument 1 when x is a normal number: not zero, subnormal, infinite or NaN.
int function_isnormal(value_t* valuep, value_t args)
{
    return per_class(valuep, args, [](double x) { return std::isnormal(x); });
}
