// The built-in functions: one constant table of rows found by name or alias, and the calling
// convention through which the evaluator calls their handlers.
#pragma once

#include <cstdio>

#include "qeltypes.h"

enum : unsigned {
    // The result depends only on the arguments and the call has no side effect: a call with fixed
    // arguments is computed once.
    FUNCTION_FLAG_FIXED = 0x1,
};

// Every built-in function, in table order: name, alias, flags, handler.  The row number (from 1) is the
// function's number, FUNCTION_TYPE_<name>.
#define QEL_FUNCTION_LIST(X) \
    X(FARGS, "VALUE", FUNCTION_FLAG_FIXED, function_fargs) \
    X(COPY, nullptr, FUNCTION_FLAG_FIXED, function_copy) \
    X(TRUE, nullptr, FUNCTION_FLAG_FIXED, function_true) \
    X(FALSE, nullptr, FUNCTION_FLAG_FIXED, function_false) \
    X(ARGNUM, nullptr, FUNCTION_FLAG_FIXED, function_argnum) \
    X(BOOLEAN, nullptr, FUNCTION_FLAG_FIXED, function_boolean) \
    X(COND, nullptr, FUNCTION_FLAG_FIXED, function_cond) \
    X(AT, nullptr, FUNCTION_FLAG_FIXED, function_at) \
    X(FPUSH, "LOCAL", 0, function_fpush) \
    X(FPOP, "RESTORE", 0, function_fpop) \
    X(STACKNUM, nullptr, 0, function_stacknum) \
    X(FPRINT, nullptr, 0, function_fprint) \
    X(SPRINTF, nullptr, 0, function_sprintf) \
    X(PRINTF, nullptr, 0, function_printf) \
    X(PRINTM, nullptr, 0, function_printm) \
    X(INPUT, nullptr, 0, function_input) \
    X(INPUTN, nullptr, 0, function_inputn) \
    X(FWAIT, nullptr, 0, function_unsupported) \
    X(TIMER, nullptr, 0, function_unsupported) \
    X(NOSYSTEM, nullptr, 0, function_unsupported) \
    X(NOSYSCALL, nullptr, 0, function_unsupported) \
    X(NONETWORK, nullptr, 0, function_unsupported) \
    X(SYSTEM, nullptr, 0, function_unsupported) \
    X(SYSCALL, nullptr, 0, function_unsupported) \
    X(FEVAL, nullptr, 0, function_feval) \
    X(FEVALF, nullptr, 0, function_fevalf) \
    X(TYPEOF, nullptr, FUNCTION_FLAG_FIXED, function_typeof) \
    X(TYPENAME, nullptr, FUNCTION_FLAG_FIXED, function_typename) \
    X(SIZEOF, nullptr, FUNCTION_FLAG_FIXED, function_sizeof) \
    X(NZERO, nullptr, FUNCTION_FLAG_FIXED, function_nzero) \
    X(CMP, nullptr, FUNCTION_FLAG_FIXED, function_cmp) \
    X(REP, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(INSERT, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(DELETE, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(ITOC, "CHAR", FUNCTION_FLAG_FIXED, function_unsupported) \
    X(CTOI, "ASCII", FUNCTION_FLAG_FIXED, function_unsupported) \
    X(ITOA, "STR", FUNCTION_FLAG_FIXED, function_unsupported) \
    X(ATOI, "VAL", FUNCTION_FLAG_FIXED, function_unsupported) \
    X(ITOF, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(FTOI, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(ATOF, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(FTOA, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(ISALNUM, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(ISALPHA, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(ISASCII, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(ISCNTRL, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(ISDIGIT, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(ISGRAPH, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(ISLOWER, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(ISPRINT, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(ISPUNCT, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(ISSPACE, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(ISUPPER, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(ISXDIGIT, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(TOLOWER, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(TOUPPER, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(LEFT, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(RIGHT, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(MID, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(INSTR, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(STRLEN, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(STRCPY, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(SPLIT, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(SPLITS, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(CHOMP, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(LCHOMP, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(RCHOMP, nullptr, FUNCTION_FLAG_FIXED, function_unsupported) \
    X(SRAND, nullptr, 0, function_unsupported) \
    X(RAND, "RND", 0, function_unsupported) \
    X(INT, nullptr, FUNCTION_FLAG_FIXED, function_int) \
    X(ABS, nullptr, FUNCTION_FLAG_FIXED, function_abs) \
    X(SIGN, "SGN", FUNCTION_FLAG_FIXED, function_sign) \
    X(MAX, nullptr, FUNCTION_FLAG_FIXED, function_max) \
    X(MIN, nullptr, FUNCTION_FLAG_FIXED, function_min) \
    X(ABS2SUM, nullptr, FUNCTION_FLAG_FIXED, function_abs2sum) \
    X(TIME, nullptr, 0, function_unsupported) \
    X(DATE, nullptr, 0, function_unsupported) \
    X(FDIM, nullptr, 0, function_unsupported) \
    X(FMEMORY, nullptr, 0, function_unsupported) \
    X(PEEK, nullptr, 0, function_unsupported) \
    X(POKE, nullptr, 0, function_unsupported) \
    X(MREAD, nullptr, 0, function_unsupported) \
    X(MWRITE, nullptr, 0, function_unsupported) \
    X(MCOPY, "MEMCPY", 0, function_unsupported) \
    X(IDEGREE, nullptr, FUNCTION_FLAG_FIXED, function_idegree) \
    X(ISINMAX, nullptr, FUNCTION_FLAG_FIXED, function_isinmax) \
    X(ISIN, nullptr, FUNCTION_FLAG_FIXED, function_isin) \
    X(ICOS, nullptr, FUNCTION_FLAG_FIXED, function_icos) \
    X(ISQRT, "ISQR", FUNCTION_FLAG_FIXED, function_isqrt) \
    X(IPOW, nullptr, FUNCTION_FLAG_FIXED, function_ipow) \
    X(ILOG, nullptr, FUNCTION_FLAG_FIXED, function_ilog) \
    X(PI, nullptr, FUNCTION_FLAG_FIXED, function_pi) \
    X(RADIAN, nullptr, FUNCTION_FLAG_FIXED, function_radian) \
    X(DEGREE, nullptr, FUNCTION_FLAG_FIXED, function_degree) \
    X(SIN, nullptr, FUNCTION_FLAG_FIXED, function_sin) \
    X(COS, nullptr, FUNCTION_FLAG_FIXED, function_cos) \
    X(TAN, nullptr, FUNCTION_FLAG_FIXED, function_tan) \
    X(ASIN, nullptr, FUNCTION_FLAG_FIXED, function_asin) \
    X(ACOS, nullptr, FUNCTION_FLAG_FIXED, function_acos) \
    X(ATAN, nullptr, FUNCTION_FLAG_FIXED, function_atan) \
    X(SINH, nullptr, FUNCTION_FLAG_FIXED, function_sinh) \
    X(COSH, nullptr, FUNCTION_FLAG_FIXED, function_cosh) \
    X(TANH, nullptr, FUNCTION_FLAG_FIXED, function_tanh) \
    X(EXP, nullptr, FUNCTION_FLAG_FIXED, function_exp) \
    X(LOG, nullptr, FUNCTION_FLAG_FIXED, function_log) \
    X(LOG10, nullptr, FUNCTION_FLAG_FIXED, function_log10) \
    X(SQRT, "SQR", FUNCTION_FLAG_FIXED, function_sqrt) \
    X(ATAN2, nullptr, FUNCTION_FLAG_FIXED, function_atan2) \
    X(POW, nullptr, FUNCTION_FLAG_FIXED, function_pow) \
    X(FMOD, nullptr, FUNCTION_FLAG_FIXED, function_fmod) \
    X(INFINITY, "INF", FUNCTION_FLAG_FIXED, function_infinity) \
    X(NAN, nullptr, FUNCTION_FLAG_FIXED, function_nan) \
    X(ISFINITE, nullptr, FUNCTION_FLAG_FIXED, function_isfinite) \
    X(ISINF, nullptr, FUNCTION_FLAG_FIXED, function_isinf) \
    X(ISNAN, nullptr, FUNCTION_FLAG_FIXED, function_isnan) \
    X(ISNORMAL, nullptr, FUNCTION_FLAG_FIXED, function_isnormal) \
    X(RENAME, nullptr, 0, function_unsupported) \
    X(UNLINK, nullptr, 0, function_unsupported) \
    X(TRUNCATE, nullptr, 0, function_unsupported) \
    X(MKDIR, nullptr, 0, function_unsupported) \
    X(RMDIR, nullptr, 0, function_unsupported) \
    X(CHDIR, nullptr, 0, function_unsupported) \
    X(OPEN, nullptr, 0, function_unsupported) \
    X(CLOSE, nullptr, 0, function_unsupported) \
    X(READ, nullptr, 0, function_unsupported) \
    X(WRITE, nullptr, 0, function_unsupported) \
    X(LSEEK, nullptr, 0, function_unsupported) \
    X(FTRUNCATE, nullptr, 0, function_unsupported) \
    X(ISREADABLE, nullptr, 0, function_unsupported) \
    X(ISWRITABLE, nullptr, 0, function_unsupported) \
    X(FOPEN, nullptr, 0, function_unsupported) \
    X(FDOPEN, nullptr, 0, function_unsupported) \
    X(FCLOSE, nullptr, 0, function_unsupported) \
    X(FILENO, nullptr, 0, function_unsupported) \
    X(FEOF, nullptr, 0, function_unsupported) \
    X(FERROR, nullptr, 0, function_unsupported) \
    X(FGETC, nullptr, 0, function_unsupported) \
    X(FPUTC, nullptr, 0, function_unsupported) \
    X(FGETS, nullptr, 0, function_unsupported) \
    X(FPUTS, nullptr, 0, function_unsupported) \
    X(FPRINTF, nullptr, 0, function_unsupported) \
    X(FREAD, nullptr, 0, function_unsupported) \
    X(FWRITE, nullptr, 0, function_unsupported) \
    X(FSEEK, nullptr, 0, function_unsupported) \
    X(QOPEN, nullptr, 0, function_unsupported) \
    X(QCLOSE, nullptr, 0, function_unsupported) \
    X(QLENGTH, "QLEN", 0, function_unsupported) \
    X(QPUSHF, "QPUSH", 0, function_unsupported) \
    X(QPOPL, "QPOP", 0, function_unsupported) \
    X(QPUSHL, nullptr, 0, function_unsupported) \
    X(QPOPF, nullptr, 0, function_unsupported) \
    X(SOCKADDR, nullptr, 0, function_unsupported) \
    X(SOCKET, nullptr, 0, function_unsupported) \
    X(BIND, nullptr, 0, function_unsupported) \
    X(LISTEN, nullptr, 0, function_unsupported) \
    X(ACCEPT, nullptr, 0, function_unsupported) \
    X(CONNECT, nullptr, 0, function_unsupported) \
    X(SHUTDOWN, nullptr, 0, function_unsupported) \
    X(RECV, nullptr, 0, function_unsupported) \
    X(SEND, nullptr, 0, function_unsupported) \
    X(RECVFROM, nullptr, 0, function_unsupported) \
    X(SENDTO, nullptr, 0, function_unsupported) \
    X(KEYNAME, nullptr, FUNCTION_FLAG_FIXED, function_keyname) \
    X(KEYCODE, nullptr, FUNCTION_FLAG_FIXED, function_keycode) \
    X(SCREEN, nullptr, 0, function_screen) \
    X(SCRSTAT, nullptr, 0, function_scrstat) \
    X(FLUSH, nullptr, 0, function_flush) \
    X(GETCOLOR, nullptr, 0, function_getcolor) \
    X(GETFGCOLOR, nullptr, 0, function_getfgcolor) \
    X(GETBGCOLOR, nullptr, 0, function_getbgcolor) \
    X(SETCOLOR, nullptr, 0, function_setcolor) \
    X(GETATTR, nullptr, 0, function_getattr) \
    X(SETATTR, nullptr, 0, function_setattr) \
    X(GETPOS, nullptr, 0, function_getpos) \
    X(MOVE, nullptr, 0, function_move) \
    X(GETCH, nullptr, 0, function_getch) \
    X(CLEAR, nullptr, 0, function_clear) \
    X(SCROLL, nullptr, 0, function_scroll) \
    X(LINE, nullptr, 0, function_line) \
    X(BOX, nullptr, 0, function_box) \
    X(INKEY, "KEY", 0, function_inkey) \
    X(GSCREEN, nullptr, 0, function_gscreen) \
    X(GSCRSTAT, nullptr, 0, function_gscrstat) \
    X(GCOLOR, nullptr, 0, function_gcolor) \
    X(GRGB, nullptr, 0, function_grgb) \
    X(GSYNC, nullptr, 0, function_gsync) \
    X(GFLUSH, nullptr, 0, function_gflush) \
    X(GGETMAINIMG, nullptr, 0, function_ggetmainimg) \
    X(GSETMAINIMG, nullptr, 0, function_gsetmainimg) \
    X(GGETSIZE, nullptr, 0, function_ggetsize) \
    X(GGETRANGE, nullptr, 0, function_ggetrange) \
    X(GSETRANGE, nullptr, 0, function_gsetrange) \
    X(GGETOFFSET, nullptr, 0, function_ggetoffset) \
    X(GSETOFFSET, nullptr, 0, function_gsetoffset) \
    X(GGETSCALE, nullptr, 0, function_ggetscale) \
    X(GSETSCALE, nullptr, 0, function_gsetscale) \
    X(GGETDOTOFFSET, nullptr, 0, function_ggetdotoffset) \
    X(GSETDOTOFFSET, nullptr, 0, function_gsetdotoffset) \
    X(GGETDOTSIZE, nullptr, 0, function_ggetdotsize) \
    X(GSETDOTSIZE, nullptr, 0, function_gsetdotsize) \
    X(GGETCOLOR, nullptr, 0, function_ggetcolor) \
    X(GSETCOLOR, nullptr, 0, function_gsetcolor) \
    X(GGETPIXEL, nullptr, 0, function_ggetpixel) \
    X(GCLEAR, nullptr, 0, function_gclear) \
    X(GSCROLL, nullptr, 0, function_gscroll) \
    X(GDOT, "GPOINT", 0, function_gdot) \
    X(GLINE, nullptr, 0, function_gline) \
    X(GBOX, nullptr, 0, function_gbox) \
    X(GCIRCLE, nullptr, 0, function_gcircle) \
    X(GPAINT, nullptr, 0, function_gpaint) \
    X(GCOPY, nullptr, 0, function_gcopy) \
    X(GROTATE, nullptr, 0, function_grotate) \
    X(GCHAR, nullptr, 0, function_unsupported) \
    X(GPRINT, nullptr, 0, function_unsupported) \
    X(GINKEY, "GKEY", 0, function_unsupported) \
    X(GKEYSTAT, nullptr, 0, function_unsupported) \
    X(GMOUSEPOS, nullptr, 0, function_unsupported) \
    X(GINMOUSE, nullptr, 0, function_unsupported) \
    X(GMOUSESTAT, nullptr, 0, function_unsupported) \
    X(GALLOCIMAGE, nullptr, 0, function_unsupported) \
    X(GFREEIMAGE, nullptr, 0, function_unsupported) \
    X(GLOADIMAGE, nullptr, 0, function_unsupported) \
    X(GSAVEIMAGE, nullptr, 0, function_unsupported) \
    X(GCMPIMAGE, nullptr, 0, function_unsupported) \
    X(GCHARSET, nullptr, 0, function_unsupported) \
    X(ASTOP, nullptr, 0, function_unsupported) \
    X(ACLEAR, nullptr, 0, function_unsupported) \
    X(ASOUND, nullptr, 0, function_unsupported) \
    X(ASNDSTAT, nullptr, 0, function_unsupported) \
    X(APLAYNUM, nullptr, 0, function_unsupported) \
    X(AWAIT, nullptr, 0, function_unsupported) \
    X(AUNITSET, nullptr, 0, function_unsupported) \
    X(AUNIT, nullptr, 0, function_unsupported) \
    X(AOSC, nullptr, 0, function_unsupported) \
    X(AADDOUT, nullptr, 0, function_unsupported) \
    X(AENVPOINT, nullptr, 0, function_unsupported) \
    X(AENVCOPY, nullptr, 0, function_unsupported) \
    X(AFILPOINT, nullptr, 0, function_unsupported) \
    X(AFILCOPY, nullptr, 0, function_unsupported) \
    X(APLAY, nullptr, 0, function_unsupported) \
    X(AOPEN, nullptr, 0, function_unsupported) \
    X(ACLOSE, nullptr, 0, function_unsupported)

enum function_type_t : int {
    FUNCTION_TYPE_NONE = 0,
#define QEL_FUNCTION_ENUM_(name, alias, flags, handler) FUNCTION_TYPE_##name,
    QEL_FUNCTION_LIST(QEL_FUNCTION_ENUM_)
#undef QEL_FUNCTION_ENUM_
    FUNCTION_TYPE_LAST
};

constexpr int FUNCTION_NUM = FUNCTION_TYPE_LAST - 1;

struct function {
    const char* name;
    const char* other_name;
    function_type_t type;
    function_handler_t function;
    unsigned flags;
};

// The row's name.
const char* function_name(function_t function);
// Finds a row by name, then by alias; FORMULA_UNKNOWN_FUNCTION when neither matches.
[[nodiscard]] int function_search(const char* name, function_t* functionp);
// Writes every row's name, with "\t(alias)" where there is one, one per line.
int function_list(FILE* fp);
// Calls the row's handler with the (empty) result slot and the argument chain.
int function_proc(function_t function, value_t* valuep, value_t args);

// Builds a handler's result chain record by record, starting at the (empty) result slot.
class result_chain {
public:
    explicit result_chain(value_t* valuep) : slot_(valuep) {}
    // The next record of the chain, created when the slot is empty.
    [[nodiscard]] int append(value_t* recordp);
    [[nodiscard]] int append_integer(integer_t n);
    [[nodiscard]] int append_float(double d);
    [[nodiscard]] int append_string(const char* s, int length);
    [[nodiscard]] int append_copy(value_t v);
    [[nodiscard]] int append_null();
    // Releases whatever follows the records appended so far.
    [[nodiscard]] int finish();

private:
    value_t* slot_;
};

// Handler of rows whose library is not part of this build: FORMULA_UNSUPPORTED_FUNCTION.
int function_unsupported(value_t* valuep, value_t args);

// Value and evaluation functions.
int function_fargs(value_t* valuep, value_t args);
int function_copy(value_t* valuep, value_t args);
int function_true(value_t* valuep, value_t args);
int function_false(value_t* valuep, value_t args);
int function_argnum(value_t* valuep, value_t args);
int function_boolean(value_t* valuep, value_t args);
int function_cond(value_t* valuep, value_t args);
int function_at(value_t* valuep, value_t args);
int function_fpush(value_t* valuep, value_t args);
int function_fpop(value_t* valuep, value_t args);
int function_stacknum(value_t* valuep, value_t args);
int function_feval(value_t* valuep, value_t args);
int function_fevalf(value_t* valuep, value_t args);
int function_typeof(value_t* valuep, value_t args);
int function_typename(value_t* valuep, value_t args);
int function_sizeof(value_t* valuep, value_t args);
int function_nzero(value_t* valuep, value_t args);
int function_cmp(value_t* valuep, value_t args);
