// Coverage-guided fuzz target of the text library's handlers: the input picks a string, queue or
// memory-area function and an argument list of any types and values (integers near every limit,
// texts with any bytes, areas of any size), and the handler is called directly, as the evaluator
// calls it.  Every call must end without a crash, a sanitizer report or a read or write outside a
// string, an area or a queue, and must leave nothing behind once its results and arguments are
// released.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "area.h"
#include "array.h"
#include "function.h"
#include "memory.h"
#include "qellib.h"
#include "queueid.h"
#include "string.h"
#include "value.h"

namespace {

// The handlers under test: everything of the library that neither waits nor reaches the host.
constexpr function_handler_t handlers[] = {
    function_rep,     function_insert,  function_delete,  function_itoc,   function_ctoi,    function_itoa,
    function_atoi,    function_itof,    function_ftoi,    function_atof,   function_ftoa,    function_isalnum,
    function_isalpha, function_isascii, function_iscntrl, function_isdigit, function_isgraph, function_islower,
    function_isprint, function_ispunct, function_isspace, function_isupper, function_isxdigit, function_tolower,
    function_toupper, function_left,    function_right,   function_mid,    function_instr,   function_strlen,
    function_strcpy,  function_split,   function_splits,  function_chomp,  function_lchomp,  function_rchomp,
    function_fdim,    function_fmemory, function_peek,    function_poke,   function_mread,   function_mwrite,
    function_mcopy,   function_qopen,   function_qclose,  function_qlength, function_qpushf,  function_qpushl,
    function_qpopl,   function_qpopf,   function_rand,    function_srand,
};
constexpr int handler_num = sizeof handlers / sizeof handlers[0];

constexpr long memory_budget = 4L << 20;

// Integers where the functions change their behaviour: signs, the byte and string limits, the ends
// of 32 bits.
constexpr integer_t interesting[] = {
    0, 1, 2, 3, 4, -1, -2, -5, 7, 8, 16, 63, 64, 255, 256, 65535, 65536, 65537,
    INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1, 1 << 20,
};

// Reads the input byte by byte; past the end every read gives 0.
class reader {
public:
    reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return pos_ >= size_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint32_t word()
    {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w = (w << 8) | byte();
        return w;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// One argument of the kind and value the input names, appended to the chain in `*slot`.
int append_argument(reader& in, value_t* slot)
{
    QEL_TRY(value_alloc(slot));
    value_t v = *slot;
    const std::uint8_t kind = in.byte();
    switch (kind % 9) {
    case 0: return value_set_integer(v, interesting[in.byte() % (sizeof interesting / sizeof interesting[0])]);
    case 1: return value_set_integer(v, static_cast<integer_t>(in.word()));
    case 2: {
        // A short text of any bytes, or with the high bit of its head a run of one byte near the
        // string limit.
        const std::uint8_t head = in.byte();
        char text[64];
        const int length = head & 63;
        for (int i = 0; i < length; ++i)
            text[i] = static_cast<char>(in.byte());
        if ((head & 0x80) == 0)
            return value_set_string(v, text, length);
        const int run = STRING_MAX_LENGTH - in.byte();
        std::memset(string_buffer(), length > 0 ? text[0] : ' ', static_cast<std::size_t>(run));
        return value_set_string(v, string_buffer(), run);
    }
    case 3: return value_set_string(v, nullptr, 0);
    case 4: {
        std::uint64_t bits = (static_cast<std::uint64_t>(in.word()) << 32) | in.word();
        double d = 0.0;
        std::memcpy(&d, &bits, sizeof d);
        return value_set_float(v, d);
    }
    case 5: {
        area_t area = nullptr;
        const int size = in.byte() % 40;
        QEL_TRY(area_alloc(&area, size));
        for (int i = 0; i < size; ++i)
            area_get_buffer(area)[i] = static_cast<char>(in.byte());
        const int rc = value_set_area(v, area);
        if (area->refcount == 0) {
            area->refcount = 1;
            area_free(area);
        }
        return rc;
    }
    case 6: return value_set_area(v, nullptr);
    case 7: return value_set_null(v);
    default: {
        // A vector of two integers, as a list argument.
        value_t chain = nullptr;
        QEL_TRY(value_alloc(&chain));
        int rc = value_set_integer(chain, in.byte());
        if (rc >= 0)
            rc = value_alloc(&chain->next);
        if (rc >= 0)
            rc = value_set_integer(chain->next, in.byte());
        if (rc >= 0)
            rc = value_set_vector(v, chain);
        value_free(chain);
        return rc;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    memory_init();
    value_init();
    if (string_init() < 0)
        std::abort();
    array_init();
    area_init();
    queueid_init();
    // Calls such as REP(2147483647, x) or FDIM(65536, 65536) run until memory is refused: the budget
    // makes that quick.
    memory_limit_set(memory_budget);

    reader in(data, size);
    // A few calls in a row, so that queues and the generator carry state from one to the next.
    for (int call = 0; call < 4 && !in.done(); ++call) {
        const function_handler_t handler = handlers[in.byte() % handler_num];
        value_t args = nullptr;
        value_t* slot = &args;
        const int count = in.byte() % 7;
        for (int i = 0; i < count; ++i) {
            if (append_argument(in, slot) < 0)
                break;
            slot = &(*slot)->next;
        }
        value_t result = nullptr;
        handler(&result, args);
        value_shrink_value(&result);
        value_shrink_value(&args);
    }

    memory_limit_set(0);
    queueid_done();
    value_done();
    string_done();
    // Whatever the calls did, releasing their results and arguments must have released everything.
    if (queueid_check() < 0 || value_check() < 0 || string_check() < 0 || array_check() < 0 || area_check() < 0 ||
        memory_check() < 0)
        std::abort();
    return 0;
}
