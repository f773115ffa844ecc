// LMHashMap against std::unordered_map: building a map by insertion, and
// lookups that hit and that miss, for string keys (the dotted-name
// components and short names the configuration stores) and 64-bit keys.
// Sizes span the linearly searched small tables (up to 8 slots) to large
// hashed ones.
#include <telvaro/LMHashMap.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Telvaro;

namespace {

// The same mixing hash for both containers, so only the tables differ.
struct MixHash {
    // Adds a constant, then runs two xor-shift-and-multiply rounds, so keys that differ only in
    // low bits (the evenly spaced keys from makeNumbers) end up spread over the whole 64-bit
    // result.
    std::uint64_t operator()(std::uint64_t in_uiKey) const {
        std::uint64_t x = in_uiKey + 0x9E3779B97F4A7C15ull;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }
};

// Gives std::unordered_map the value LMHashFcn<std::string> computes, converted to std::size_t, so
// the string tables are compared under one hash function.
struct StdStringHash {
    std::size_t operator()(const std::string& in_str) const {
        return static_cast<std::size_t>(LMHashFcn<std::string>()(in_str));
    }
};

// Builds the prefix followed by i times 7919, e.g. prefix "p" and count 3 give "p0", "p7919",
// "p15838"; distinct indices give distinct names, and a different prefix never yields a name from
// this set.
std::vector<std::string> makeNames(std::size_t in_uiCount, const char* in_szPrefix) {
    std::vector<std::string> names;
    names.reserve(in_uiCount);
    for (std::size_t i = 0; i < in_uiCount; ++i) names.push_back(std::string(in_szPrefix) + std::to_string(i * 7919));
    return names;
}

// Keys are i times 2654435761 plus the salt: salt 17 gives 17, 2654435778, and so on. Salt 18
// gives each value plus one, which never equals another key, because the keys are spaced far more
// than one apart and do not wrap at these counts.
std::vector<std::uint64_t> makeNumbers(std::size_t in_uiCount, std::uint64_t in_uiSalt) {
    std::vector<std::uint64_t> numbers;
    numbers.reserve(in_uiCount);
    for (std::size_t i = 0; i < in_uiCount; ++i) numbers.push_back(i * 2654435761ull + in_uiSalt);
    return numbers;
}

// Sizes 4 and 8 stay within the small linearly searched tables; 64 and above use hashed ones.
void sizes(benchmark::internal::Benchmark* in_pBench) {
    for (int n : {4, 8, 64, 1024, 65536}) in_pBench->Arg(n);
}

// ---- inserts: build a map of N entries from empty

template <class Map, class Keys>
void insertAll(Map& io_map, const Keys& in_keys, std::true_type /* LMHashMap */) {
    // The tag argument picks this overload at compile time: LMHashMap takes key and value through
    // insert(), while std::unordered_map builds them in place with emplace().
    for (const auto& key : in_keys) io_map.insert(key, 1);
}
template <class Map, class Keys>
void insertAll(Map& io_map, const Keys& in_keys, std::false_type /* std */) {
    for (const auto& key : in_keys) io_map.emplace(key, 1);
}

template <class Map, bool bLM>
void BM_InsertStrings(benchmark::State& state) {
    // Keys are built before the timed loop, so string creation is not measured; the map is
    // declared inside the loop, so each iteration starts empty and its destruction is timed too.
    const std::vector<std::string> keys = makeNames(static_cast<std::size_t>(state.range(0)), "voxmantle.param");
    for (auto _ : state) {
        Map map;
        insertAll(map, keys, std::integral_constant<bool, bLM>());
        benchmark::DoNotOptimize(map);
    }
    // Counting one item per key makes the reported rate inserts per second, whatever N is.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <class Map, bool bLM>
void BM_InsertNumbers(benchmark::State& state) {
    const std::vector<std::uint64_t> keys = makeNumbers(static_cast<std::size_t>(state.range(0)), 17);
    for (auto _ : state) {
        Map map;
        insertAll(map, keys, std::integral_constant<bool, bLM>());
        benchmark::DoNotOptimize(map);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// ---- lookups: every key once per iteration, all present or all absent

template <class Map, bool bLM, bool bHit>
void BM_FindStrings(benchmark::State& state) {
    const std::size_t uiCount = static_cast<std::size_t>(state.range(0));
    const std::vector<std::string> keys = makeNames(uiCount, "voxmantle.param");
    // Hits probe the inserted keys themselves; misses probe names with another prefix, none of
    // which is stored.
    const std::vector<std::string> probes = bHit ? keys : makeNames(uiCount, "voxmantle.other");
    Map map;
    insertAll(map, keys, std::integral_constant<bool, bLM>());
    for (auto _ : state) {
        std::size_t uiFound = 0;
        // Each comparison adds 0 or 1, and DoNotOptimize on the total keeps the lookups from being
        // removed.
        for (const std::string& key : probes) uiFound += map.find(key) != map.end();
        benchmark::DoNotOptimize(uiFound);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <class Map, bool bLM, bool bHit>
void BM_FindNumbers(benchmark::State& state) {
    const std::size_t uiCount = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint64_t> keys = makeNumbers(uiCount, 17);
    const std::vector<std::uint64_t> probes = bHit ? keys : makeNumbers(uiCount, 18);
    Map map;
    insertAll(map, keys, std::integral_constant<bool, bLM>());
    for (auto _ : state) {
        std::size_t uiFound = 0;
        for (std::uint64_t key : probes) uiFound += map.find(key) != map.end();
        benchmark::DoNotOptimize(uiFound);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

typedef LMHashMap<std::string, int> LMStrings;
typedef std::unordered_map<std::string, int, StdStringHash> StdStrings;
// The number maps share MixHash, so only the table layouts differ.
typedef LMHashMap<std::uint64_t, int, MixHash> LMNumbers;
typedef std::unordered_map<std::uint64_t, int, MixHash> StdNumbers;

// Every container pair runs over the same list of sizes.
BENCHMARK_TEMPLATE(BM_InsertStrings, LMStrings, true)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_InsertStrings, StdStrings, false)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_InsertNumbers, LMNumbers, true)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_InsertNumbers, StdNumbers, false)->Apply(sizes);

BENCHMARK_TEMPLATE(BM_FindStrings, LMStrings, true, true)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_FindStrings, StdStrings, false, true)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_FindStrings, LMStrings, true, false)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_FindStrings, StdStrings, false, false)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_FindNumbers, LMNumbers, true, true)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_FindNumbers, StdNumbers, false, true)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_FindNumbers, LMNumbers, true, false)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_FindNumbers, StdNumbers, false, false)->Apply(sizes);

} // namespace
