// Evaluations per second of typical formulas, measured through the formula module itself: each
// benchmark parses its formula once and evaluates it in the loop, as a program line does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "array.h"
#include "formula.h"
#include "qellib.h"
#include "qelmain.h"
#include "value.h"

namespace {

// The interpreter's modules, started once for the whole run.
struct interpreter {
    interpreter()
    {
        if (qel_init(stdin, stdout) < 0)
            std::abort();
    }
};

// A parsed formula that lives as long as the benchmark.
class formula {
public:
    explicit formula(const char* text) : text_(text)
    {
        if (formula_parse(text_.data(), nullptr, &element_, ";") < 0)
            std::abort();
    }
    ~formula() { formula_free(&element_); }
    formula(const formula&) = delete;
    formula& operator=(const formula&) = delete;

    value_t eval()
    {
        value_t v = nullptr;
        if (formula_proc(element_, &v) < 0)
            std::abort();
        return v;
    }

private:
    std::string text_;
    element_t element_ = nullptr;
};

interpreter& start()
{
    static interpreter instance;
    return instance;
}

// Runs `setup` once, then evaluates `text` in the loop.
void run(benchmark::State& state, const char* setup, const char* text)
{
    start();
    formula prepare(setup);
    prepare.eval();
    formula f(text);
    for (auto _ : state)
        benchmark::DoNotOptimize(f.eval());
    state.SetItemsProcessed(state.iterations());
}

void integer_arithmetic(benchmark::State& state)
{
    run(state, "S = 0, I = 7", "S = S + I * 3 - 1");
}

void float_arithmetic(benchmark::State& state)
{
    run(state, "X = 1.5, Y = 0.25", "Z = X * Y + X / 3.0");
}

void string_concatenation(benchmark::State& state)
{
    run(state, "A = \"abc\", B = \"defgh\"", "C = A + B");
}

void array_indexing(benchmark::State& state)
{
    start();
    formula setup("I = 5, J = 0");
    setup.eval();
    // An array of 100 elements holding integers.
    value_t v = nullptr;
    formula dim("ARR");
    v = dim.eval();
    const int dims[] = {100, -1};
    if (array_make(value_entity(v), dims) < 0)
        std::abort();
    formula fill("ARR[I] = 42");
    fill.eval();
    formula f("J = ARR[I] + 1");
    for (auto _ : state)
        benchmark::DoNotOptimize(f.eval());
    state.SetItemsProcessed(state.iterations());
}

void function_call(benchmark::State& state)
{
    run(state, "X = 2.0", "Y = SQRT(X)");
}

void comparison(benchmark::State& state)
{
    run(state, "I = 3, N = 1000", "I < N && I >= 0");
}

}  // namespace

BENCHMARK(integer_arithmetic);
BENCHMARK(float_arithmetic);
BENCHMARK(string_concatenation);
BENCHMARK(array_indexing);
BENCHMARK(function_call);
BENCHMARK(comparison);

BENCHMARK_MAIN();
