// The built-in functions: one constant table of rows found by name or alias, and the calling
// convention through which the evaluator calls their handlers.
#pragma once

#include <cstdio>
#include <initializer_list>

#include "qellib.h"
#include "qeltypes.h"
#include "value.h"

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
    X(FWAIT, nullptr, 0, function_fwait) \
    X(TIMER, nullptr, 0, function_timer) \
    X(NOSYSTEM, nullptr, 0, function_nosystem) \
    X(NOSYSCALL, nullptr, 0, function_nosyscall) \
    X(NONETWORK, nullptr, 0, function_nonetwork) \
    X(SYSTEM, nullptr, 0, function_system) \
    X(SYSCALL, nullptr, 0, function_syscall) \
    X(FEVAL, nullptr, 0, function_feval) \
    X(FEVALF, nullptr, 0, function_fevalf) \
    X(TYPEOF, nullptr, FUNCTION_FLAG_FIXED, function_typeof) \
    X(TYPENAME, nullptr, FUNCTION_FLAG_FIXED, function_typename) \
    X(SIZEOF, nullptr, FUNCTION_FLAG_FIXED, function_sizeof) \
    X(NZERO, nullptr, FUNCTION_FLAG_FIXED, function_nzero) \
    X(CMP, nullptr, FUNCTION_FLAG_FIXED, function_cmp) \
    X(REP, nullptr, FUNCTION_FLAG_FIXED, function_rep) \
    X(INSERT, nullptr, FUNCTION_FLAG_FIXED, function_insert) \
    X(DELETE, nullptr, FUNCTION_FLAG_FIXED, function_delete) \
    X(ITOC, "CHAR", FUNCTION_FLAG_FIXED, function_itoc) \
    X(CTOI, "ASCII", FUNCTION_FLAG_FIXED, function_ctoi) \
    X(ITOA, "STR", FUNCTION_FLAG_FIXED, function_itoa) \
    X(ATOI, "VAL", FUNCTION_FLAG_FIXED, function_atoi) \
    X(ITOF, nullptr, FUNCTION_FLAG_FIXED, function_itof) \
    X(FTOI, nullptr, FUNCTION_FLAG_FIXED, function_ftoi) \
    X(ATOF, nullptr, FUNCTION_FLAG_FIXED, function_atof) \
    X(FTOA, nullptr, FUNCTION_FLAG_FIXED, function_ftoa) \
    X(ISALNUM, nullptr, FUNCTION_FLAG_FIXED, function_isalnum) \
    X(ISALPHA, nullptr, FUNCTION_FLAG_FIXED, function_isalpha) \
    X(ISASCII, nullptr, FUNCTION_FLAG_FIXED, function_isascii) \
    X(ISCNTRL, nullptr, FUNCTION_FLAG_FIXED, function_iscntrl) \
    X(ISDIGIT, nullptr, FUNCTION_FLAG_FIXED, function_isdigit) \
    X(ISGRAPH, nullptr, FUNCTION_FLAG_FIXED, function_isgraph) \
    X(ISLOWER, nullptr, FUNCTION_FLAG_FIXED, function_islower) \
    X(ISPRINT, nullptr, FUNCTION_FLAG_FIXED, function_isprint) \
    X(ISPUNCT, nullptr, FUNCTION_FLAG_FIXED, function_ispunct) \
    X(ISSPACE, nullptr, FUNCTION_FLAG_FIXED, function_isspace) \
    X(ISUPPER, nullptr, FUNCTION_FLAG_FIXED, function_isupper) \
    X(ISXDIGIT, nullptr, FUNCTION_FLAG_FIXED, function_isxdigit) \
    X(TOLOWER, nullptr, FUNCTION_FLAG_FIXED, function_tolower) \
    X(TOUPPER, nullptr, FUNCTION_FLAG_FIXED, function_toupper) \
    X(LEFT, nullptr, FUNCTION_FLAG_FIXED, function_left) \
    X(RIGHT, nullptr, FUNCTION_FLAG_FIXED, function_right) \
    X(MID, nullptr, FUNCTION_FLAG_FIXED, function_mid) \
    X(INSTR, nullptr, FUNCTION_FLAG_FIXED, function_instr) \
    X(STRLEN, nullptr, FUNCTION_FLAG_FIXED, function_strlen) \
    X(STRCPY, nullptr, FUNCTION_FLAG_FIXED, function_strcpy) \
    X(SPLIT, nullptr, FUNCTION_FLAG_FIXED, function_split) \
    X(SPLITS, nullptr, FUNCTION_FLAG_FIXED, function_splits) \
    X(CHOMP, nullptr, FUNCTION_FLAG_FIXED, function_chomp) \
    X(LCHOMP, nullptr, FUNCTION_FLAG_FIXED, function_lchomp) \
    X(RCHOMP, nullptr, FUNCTION_FLAG_FIXED, function_rchomp) \
    X(SRAND, nullptr, 0, function_srand) \
    X(RAND, "RND", 0, function_rand) \
    X(INT, nullptr, FUNCTION_FLAG_FIXED, function_int) \
    X(ABS, nullptr, FUNCTION_FLAG_FIXED, function_abs) \
    X(SIGN, "SGN", FUNCTION_FLAG_FIXED, function_sign) \
    X(MAX, nullptr, FUNCTION_FLAG_FIXED, function_max) \
    X(MIN, nullptr, FUNCTION_FLAG_FIXED, function_min) \
    X(ABS2SUM, nullptr, FUNCTION_FLAG_FIXED, function_abs2sum) \
    X(TIME, nullptr, 0, function_time) \
    X(DATE, nullptr, 0, function_date) \
    X(FDIM, nullptr, 0, function_fdim) \
    X(FMEMORY, nullptr, 0, function_fmemory) \
    X(PEEK, nullptr, 0, function_peek) \
    X(POKE, nullptr, 0, function_poke) \
    X(MREAD, nullptr, 0, function_mread) \
    X(MWRITE, nullptr, 0, function_mwrite) \
    X(MCOPY, "MEMCPY", 0, function_mcopy) \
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
    X(RENAME, nullptr, 0, function_rename) \
    X(UNLINK, nullptr, 0, function_unlink) \
    X(TRUNCATE, nullptr, 0, function_truncate) \
    X(MKDIR, nullptr, 0, function_mkdir) \
    X(RMDIR, nullptr, 0, function_rmdir) \
    X(CHDIR, nullptr, 0, function_chdir) \
    X(OPEN, nullptr, 0, function_open) \
    X(CLOSE, nullptr, 0, function_close) \
    X(READ, nullptr, 0, function_read) \
    X(WRITE, nullptr, 0, function_write) \
    X(LSEEK, nullptr, 0, function_lseek) \
    X(FTRUNCATE, nullptr, 0, function_ftruncate) \
    X(ISREADABLE, nullptr, 0, function_isreadable) \
    X(ISWRITABLE, nullptr, 0, function_iswritable) \
    X(FOPEN, nullptr, 0, function_fopen) \
    X(FDOPEN, nullptr, 0, function_fdopen) \
    X(FCLOSE, nullptr, 0, function_fclose) \
    X(FILENO, nullptr, 0, function_fileno) \
    X(FEOF, nullptr, 0, function_feof) \
    X(FERROR, nullptr, 0, function_ferror) \
    X(FGETC, nullptr, 0, function_fgetc) \
    X(FPUTC, nullptr, 0, function_fputc) \
    X(FGETS, nullptr, 0, function_fgets) \
    X(FPUTS, nullptr, 0, function_fputs) \
    X(FPRINTF, nullptr, 0, function_fprintf) \
    X(FREAD, nullptr, 0, function_fread) \
    X(FWRITE, nullptr, 0, function_fwrite) \
    X(FSEEK, nullptr, 0, function_fseek) \
    X(QOPEN, nullptr, 0, function_qopen) \
    X(QCLOSE, nullptr, 0, function_qclose) \
    X(QLENGTH, "QLEN", 0, function_qlength) \
    X(QPUSHF, "QPUSH", 0, function_qpushf) \
    X(QPOPL, "QPOP", 0, function_qpopl) \
    X(QPUSHL, nullptr, 0, function_qpushl) \
    X(QPOPF, nullptr, 0, function_qpopf) \
    X(SOCKADDR, nullptr, 0, function_sockaddr) \
    X(SOCKET, nullptr, 0, function_socket) \
    X(BIND, nullptr, 0, function_bind) \
    X(LISTEN, nullptr, 0, function_listen) \
    X(ACCEPT, nullptr, 0, function_accept) \
    X(CONNECT, nullptr, 0, function_connect) \
    X(SHUTDOWN, nullptr, 0, function_shutdown) \
    X(RECV, nullptr, 0, function_recv) \
    X(SEND, nullptr, 0, function_send) \
    X(RECVFROM, nullptr, 0, function_recvfrom) \
    X(SENDTO, nullptr, 0, function_sendto) \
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
    X(GCHAR, nullptr, 0, function_gchar) \
    X(GPRINT, nullptr, 0, function_gprint) \
    X(GINKEY, "GKEY", 0, function_ginkey) \
    X(GKEYSTAT, nullptr, 0, function_gkeystat) \
    X(GMOUSEPOS, nullptr, 0, function_gmousepos) \
    X(GINMOUSE, nullptr, 0, function_ginmouse) \
    X(GMOUSESTAT, nullptr, 0, function_gmousestat) \
    X(GALLOCIMAGE, nullptr, 0, function_gallocimage) \
    X(GFREEIMAGE, nullptr, 0, function_gfreeimage) \
    X(GLOADIMAGE, nullptr, 0, function_gloadimage) \
    X(GSAVEIMAGE, nullptr, 0, function_gsaveimage) \
    X(GCMPIMAGE, nullptr, 0, function_gcmpimage) \
    X(GCHARSET, nullptr, 0, function_gcharset) \
    X(ASTOP, nullptr, 0, function_astop) \
    X(ACLEAR, nullptr, 0, function_aclear) \
    X(ASOUND, nullptr, 0, function_asound) \
    X(ASNDSTAT, nullptr, 0, function_asndstat) \
    X(APLAYNUM, nullptr, 0, function_aplaynum) \
    X(AWAIT, nullptr, 0, function_await) \
    X(AUNITSET, nullptr, 0, function_aunitset) \
    X(AUNIT, nullptr, 0, function_aunit) \
    X(AOSC, nullptr, 0, function_aosc) \
    X(AADDOUT, nullptr, 0, function_aaddout) \
    X(AENVPOINT, nullptr, 0, function_aenvpoint) \
    X(AENVCOPY, nullptr, 0, function_aenvcopy) \
    X(AFILPOINT, nullptr, 0, function_afilpoint) \
    X(AFILCOPY, nullptr, 0, function_afilcopy) \
    X(APLAY, nullptr, 0, function_aplay) \
    X(AOPEN, nullptr, 0, function_aopen) \
    X(ACLOSE, nullptr, 0, function_aclose)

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
    // For the floating-point functions of one number (SIN, SQRT...): the function itself, which the
    // evaluator calls directly for a single number argument; null for every other row.
    double (*unary)(double);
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
    explicit result_chain(value_t* valuep) : head_(valuep), slot_(valuep) {}
    // The next record of the chain, created when the slot is empty.
    [[nodiscard]] int append(value_t* recordp);
    [[nodiscard]] int append_integer(integer_t n);
    [[nodiscard]] int append_float(double d);
    [[nodiscard]] int append_string(const char* s, int length);
    [[nodiscard]] int append_copy(value_t v);
    [[nodiscard]] int append_null();
    // Releases whatever follows the records appended so far.
    [[nodiscard]] int finish();
    // Ends the chain after appends whose outcome is `rc`: finished on success; on failure the whole
    // chain goes, results of earlier arguments with it, and the call answers the failure.
    [[nodiscard]] int close(int rc);
    // The whole chain of a handler with a single INTEGER result.
    [[nodiscard]] static int one_integer(value_t* valuep, integer_t n);
    // The whole chain of a handler whose results are the given INTEGERs.
    [[nodiscard]] static int integers(value_t* valuep, std::initializer_list<integer_t> numbers);

private:
    value_t* head_;
    value_t* slot_;
};

// The walk of the functions that answer per argument: `step(arg, result)` appends the results of one
// argument; at least one argument.
template <typename Step>
[[nodiscard]] int function_per_argument(value_t* valuep, value_t args, Step step)
{
    if (args == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    result_chain result(valuep);
    int rc = 0;
    for (value_t a = args; a != nullptr && rc >= 0; a = a->next)
        rc = step(a, result);
    return result.close(rc);
}

// Reads a handler's arguments in order, for the families whose arguments all have defaults: each
// read moves on by one, and a missing argument or one of another type gives the default.
class function_args {
public:
    explicit function_args(value_t args) : arg_(args) {}
    // A coordinate or size: an INTEGER, or a FLOAT cut toward zero.
    int number(int def);
    // A colour, flag word, character or index: an INTEGER only.
    int integer(int def);
    // A STRING's text; the null string and other types give "".
    const char* text();
    // The argument about to be read (null past the last), and stepping over it.
    value_t peek() const { return arg_; }
    void next();

private:
    value_t arg_;
};

// The INTEGER of an optional argument; a missing one, or one of another type, gives `fallback`.
integer_t function_arg_integer(value_t arg, integer_t fallback);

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
