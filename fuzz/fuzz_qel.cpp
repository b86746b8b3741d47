// Coverage-guided fuzz target: the input is program text, read line by line as a script file would be
// (numbered lines are stored, other lines run at once), then the program is RUN.  Every input must
// end without a crash, a sanitizer report, a hang or a leak found by the interpreter's own checks.
//
// Runs are bounded: system, SYSCALL and network functions are switched off, sleeps are capped, a run
// stops after a budget of statements or of time (a wait for the music to end gives up at that time
// too), and the counted allocator refuses to hold more than a set number of bytes.  Inputs that name a descriptor function are skipped.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "memory.h"
#include "qel.h"
#include "qellib.h"
#include "qelmain.h"

namespace {

constexpr long statement_budget = 20000;
// Well inside the fuzzer's timeout: a single statement may itself take a while (a screen of millions
// of pixels redrawn).
constexpr int time_budget_msec = 2000;
constexpr long memory_budget = 64L << 20;

FILE* null_output()
{
    static FILE* fp = std::fopen("/dev/null", "w");
    return fp;
}

// The descriptor functions act on any descriptor number, and the switches leave them on: a script could
// close, read, write or truncate the fuzzer's own descriptors (its log, the pipes to its symbolizer)
// and hang or blind it.  An input that names one is skipped; fuzz_fileid covers these functions.
bool names_descriptor_function(const std::uint8_t* data, std::size_t size)
{
    static const char* const names[] = {"CLOSE", "READ", "WRITE", "LSEEK", "FTRUNCATE", "FDOPEN"};
    const auto symbol = [](std::uint8_t c) { return std::isalnum(c) != 0 || c == '_'; };
    for (const char* name : names) {
        const std::size_t length = std::strlen(name);
        for (std::size_t i = 0; i + length <= size; ++i) {
            if (strncasecmp(reinterpret_cast<const char*>(data + i), name, length) != 0)
                continue;
            if ((i == 0 || !symbol(data[i - 1])) && (i + length == size || !symbol(data[i + length])))
                return true;
        }
    }
    return false;
}

}  // namespace

// Scripts may open the graphics screen or the audio device: SDL's dummy drivers need no display and
// no sound server, and leave nothing of the system's libraries behind for the leak check.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (names_descriptor_function(data, size))
        return 0;
    qel_nosystem_set();
    qel_nosyscall_set();
    qel_nonetwork_set();
    qel_sleep_cap(0);

    // The input is read through a stream of its own; the interpreter's standard input is empty.
    FILE* input = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    FILE* empty = std::fopen("/dev/null", "r");
    if (input == nullptr || empty == nullptr)
        std::abort();
    if (qel_init(empty, null_output()) < 0)
        std::abort();
    memory_limit_set(memory_budget);
    qel_statement_budget_set(statement_budget, time_budget_msec);
    if (qel_file_push(input) < 0)
        std::abort();
    qel_main(0, nullptr, 1, 1, 0, nullptr);
    qel_statement_budget_set(0);
    memory_limit_set(0);
    if (const int rc = qel_done(); rc < 0) {
        qel_error_print(__FILE__, __LINE__, rc, "(EXIT)");
        std::abort();  // a leak: the run forgot to release something
    }
    std::fclose(empty);
    return 0;
}
