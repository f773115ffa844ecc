// DoubleVector element-wise operations against the same loop written over
// std::vector<double>: a += b, a -= b, a *= d, a /= d and absoluteValue,
// for a 20 ms window at 8 kHz (160 samples) and a larger block (4096).
// The goal is a ratio (DoubleVector / std::vector) of at most 1.1.
#include <telvaro/DoubleVector.h>

#include "BenchUtil.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using Telvaro::Math::DoubleVector;

namespace {

enum Op { ADD, SUB, MUL, DIV, ABS };

template <class V>
void fill(V& v, std::size_t n, double in_dBase) {
    v.clear();
    for (std::size_t i = 0; i < n; ++i) v.push_back(std::sin(in_dBase + static_cast<double>(i)));
}

void runDoubleVector(DoubleVector& a, const DoubleVector& b, Op op) {
    switch (op) {
    case ADD: a += b; break;
    case SUB: a -= b; break;
    case MUL: a *= 1.0000001; break;
    case DIV: a /= 1.0000001; break;
    case ABS: a.absoluteValue(); break;
    }
}

// The loops a caller would write over std::vector<double>, over its data
// pointers (the fastest plain form: indexing the vectors themselves reloads
// their pointers on every element).
__attribute__((noinline)) void runStd(std::vector<double>& va, const std::vector<double>& vb, Op op) {
    const std::size_t n = va.size();
    double* const a = va.data();
    const double* const b = vb.data();
    switch (op) {
    case ADD:
        for (std::size_t i = 0; i < n; ++i) a[i] += b[i];
        break;
    case SUB:
        for (std::size_t i = 0; i < n; ++i) a[i] -= b[i];
        break;
    case MUL:
        for (std::size_t i = 0; i < n; ++i) a[i] *= 1.0000001;
        break;
    case DIV: {
        const double r = 1.0 / 1.0000001;
        for (std::size_t i = 0; i < n; ++i) a[i] *= r;
        break;
    }
    case ABS:
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] < 0.0) a[i] = -a[i];
        break;
    }
}

void BM_DoubleVector(benchmark::State& state) {
    BenchUtil::quietLoggers();
    DoubleVector a, b;
    fill(a, state.range(1), 0.5);
    fill(b, state.range(1), 1.5);
    const Op op = static_cast<Op>(state.range(0));
    for (auto _ : state) {
        runDoubleVector(a, b, op);
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(1));
}

void BM_StdVector(benchmark::State& state) {
    std::vector<double> a, b;
    fill(a, state.range(1), 0.5);
    fill(b, state.range(1), 1.5);
    const Op op = static_cast<Op>(state.range(0));
    for (auto _ : state) {
        runStd(a, b, op);
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(1));
}

void args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"op", "n"});
    for (int op = ADD; op <= ABS; ++op)
        for (int n : {160, 4096}) b->Args({op, n});
}

} // namespace

BENCHMARK(BM_DoubleVector)->Apply(args);
BENCHMARK(BM_StdVector)->Apply(args);
