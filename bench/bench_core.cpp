// Encode and decode through the core at the sizes our users code, each beside
// the floor of the interface (one tiled pass that sums every row of the same
// matrix) and the literal path that builds every row's table by build_cf.
//
//   build-bench/bench/ivc_bench [Google Benchmark flags, e.g. --benchmark_filter=x256/]
//
// Timings are reported, never asserted: the summary at the end prints the
// ratios and whether the targets hold on this machine.
#include <benchmark/benchmark.h>
#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_table.h"
#include "decoder/interval_decoder.h"
#include "encoder/interval_encoder.h"
#include "model/build_cf.h"
#include "model/build_cf_tiled.h"
#include "model/tile_workers.h"

using ivc_bench::Shape;

namespace {

// The targets' alphabets, and 8 and 24 letters, whose runs take steps and
// copies of their own that the targets' rows do not reach.
const Shape SHAPES[] = {{1000000, 2}, {1000000, 8}, {1000000, 16}, {1000000, 24}, {200000, 256}, {20000, 4096}};

// The table keeps the fastest repetition of each benchmark: the one least
// disturbed by whatever else the machine runs.
constexpr int REPETITIONS = 5;

// One shape's data: a column-major matrix of seeded random skewed rows, a
// letter per position drawn from that position's own table, and the
// terminated stream of those letters.
struct Workload {
    Shape shape{0, 0};
    std::vector<double> freq;
    std::vector<double> symbols;
    std::vector<double> bits;
};

// Each row's weights are u^4 for u uniform in (0, 1]: a few letters carry most
// of the weight and no two rows agree.
void fill_rows(Workload& w, uint64_t seed)
{
    const auto [N, K] = w.shape;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    w.freq.resize(static_cast<size_t>(N) * K);
    for (double& x : w.freq) {
        const double u = 1.0 - unit(rng);
        x = u * u * u * u;
    }
    w.symbols.resize(N);
    std::vector<int32_t> cf(static_cast<size_t>(K) + 1);
    for (int32_t j = 0; j < N; ++j) {
        const int32_t total = ivc::build_cf(w.freq.data(), N, K, j, cf.data(), ivc::TableFor::Encoder);
        const auto target = static_cast<int32_t>(rng() % static_cast<uint64_t>(total));
        w.symbols[j] = static_cast<double>(std::upper_bound(cf.begin() + 1, cf.end(), target) - cf.begin());
    }
}

// The bit buffer as the encoder modules size it: room for 16 bits per symbol
// (the most one symbol can add) below K = 16, so it never grows.
int32_t module_capacity(const Shape& shape)
{
    return shape.N * std::min<int32_t>(shape.K, ivc::MAX_BITS_PER_SYMBOL) + 100;
}

ivc::Console silent() { return ivc::Console{nullptr, nullptr}; }

// The copies the modules run, without the tile workers of large calls.
ivc::CodePaths one_thread()
{
    ivc::CodePaths paths = ivc::available_paths();
    paths.tile_workers = 0;
    return paths;
}

int64_t encode_tiled(const Workload& w, ivc::CodePaths paths = ivc::available_paths())
{
    ivc::IntervalEncoder encoder(module_capacity(w.shape), ivc::standard_bit_storage(), silent());
    std::vector<int32_t> cf(static_cast<size_t>(w.shape.K) + 1);
    const ivc::BitSpan span = ivc::encode_sequence(encoder, w.symbols.data(), w.freq.data(), w.shape.N,
                                                   w.shape.K, cf.data(), ivc::StreamForm::Terminated, paths);
    return span.count;
}

int64_t encode_literal(const Workload& w)
{
    ivc::IntervalEncoder encoder(module_capacity(w.shape), ivc::standard_bit_storage(), silent());
    std::vector<int32_t> cf(static_cast<size_t>(w.shape.K) + 1);
    for (int32_t j = 0; j < w.shape.N; ++j) {
        ivc::build_cf(w.freq.data(), w.shape.N, w.shape.K, j, cf.data(), ivc::TableFor::Encoder);
        encoder.encode_symbol(ivc::letter_of(w.symbols[j]), cf.data(), w.shape.K);
    }
    return encoder.finish(ivc::StreamForm::Terminated).count;
}

int64_t decode_tiled(const Workload& w, std::vector<double>& letters,
                     ivc::CodePaths paths = ivc::available_paths())
{
    ivc::IntervalDecoder decoder;
    decoder.start(w.bits.data(), static_cast<int32_t>(w.bits.size()), silent());
    std::vector<int32_t> cf(static_cast<size_t>(w.shape.K) + 1);
    return ivc::decode_sequence(decoder, w.freq.data(), w.shape.N, w.shape.K, cf.data(), letters.data(), paths);
}

int64_t decode_literal(const Workload& w, std::vector<double>& letters)
{
    ivc::IntervalDecoder decoder;
    decoder.start(w.bits.data(), static_cast<int32_t>(w.bits.size()), silent());
    std::vector<int32_t> cf(static_cast<size_t>(w.shape.K) + 1);
    int32_t count = 0;
    for (int32_t j = 0; j < w.shape.N; ++j) {
        ivc::build_cf(w.freq.data(), w.shape.N, w.shape.K, j, cf.data(), ivc::TableFor::Decoder);
        letters[j] = decoder.decode_symbol(cf.data(), w.shape.K);
        ++count;
        if (decoder.resolved() >= decoder.nbits()) break;
    }
    return count;
}

// The floor: every row summed, tile by tile, and nothing else.
double floor_pass(const Workload& w)
{
    const auto [N, K] = w.shape;
    double sums[ivc::TILE_ROWS];
    double all = 0.0;
    int32_t j = 0;
    for (; j + ivc::TILE_ROWS <= N; j += ivc::TILE_ROWS) {
        ivc::sum_tile_rows(w.freq.data(), N, K, j, sums, ivc::available_paths().avx2_tiles);
        for (const double s : sums) all += s;
    }
    for (; j < N; ++j) all += ivc::row_sum(w.freq.data() + j, N, K).value;
    return all;
}

using TileBuilder = uint32_t (*)(const double*, int32_t, int32_t, int32_t, int32_t*);

// The tables alone, tile by tile; rows the tile leaves out are built by build_cf.
int64_t tiled_tables(const Workload& w, TileBuilder build)
{
    const auto [N, K] = w.shape;
    const ivc::TileTables tile(K);
    std::vector<int32_t> cf(static_cast<size_t>(K) + 1);
    int64_t totals = 0;
    int32_t j = 0;
    for (; j + ivc::TILE_ROWS <= N; j += ivc::TILE_ROWS) {
        const uint32_t kept = build(w.freq.data(), N, K, j, tile.tables);
        for (int32_t r = 0; r < ivc::TILE_ROWS; ++r) {
            totals += (kept >> r & 1u) != 0 ? tile.tables[K * ivc::TILE_ROWS + r]
                                              : ivc::build_cf(w.freq.data(), N, K, j + r, cf.data(), ivc::TableFor::Encoder);
        }
    }
    for (; j < N; ++j) totals += ivc::build_cf(w.freq.data(), N, K, j, cf.data(), ivc::TableFor::Encoder);
    return totals;
}

int64_t literal_tables(const Workload& w)
{
    std::vector<int32_t> cf(static_cast<size_t>(w.shape.K) + 1);
    int64_t totals = 0;
    for (int32_t j = 0; j < w.shape.N; ++j) {
        totals += ivc::build_cf(w.freq.data(), w.shape.N, w.shape.K, j, cf.data(), ivc::TableFor::Encoder);
    }
    return totals;
}

// The benchmarks of one shape run one after the other, so only that shape's
// workload is held (the largest matrix is 655 MB).
std::unique_ptr<Workload> current;

const Workload& workload(const Shape& shape)
{
    if (current && current->shape.N == shape.N && current->shape.K == shape.K) return *current;
    current.reset();
    current = std::make_unique<Workload>();
    current->shape = shape;
    fill_rows(*current, 0x1bc0ffeeULL + static_cast<uint64_t>(shape.K));
    std::vector<int32_t> cf(static_cast<size_t>(shape.K) + 1);
    ivc::IntervalEncoder encoder(module_capacity(shape), ivc::standard_bit_storage(), silent());
    const ivc::BitSpan span = ivc::encode_sequence(encoder, current->symbols.data(), current->freq.data(),
                                                   shape.N, shape.K, cf.data(), ivc::StreamForm::Terminated);
    current->bits.resize(static_cast<size_t>(span.count));
    ivc::copy_bits(span, current->bits.data());
    // The benchmarks must measure correct runs: both decoders give the letters back.
    std::vector<double> letters(shape.N);
    if (decode_tiled(*current, letters) != shape.N || letters != current->symbols) std::abort();
    std::fill(letters.begin(), letters.end(), 0.0);
    if (decode_literal(*current, letters) != shape.N || letters != current->symbols) std::abort();
    return *current;
}

template <class Body>
void register_one(const char* kind, const Shape& shape, Body body)
{
    benchmark::RegisterBenchmark(ivc_bench::benchmark_name(kind, shape).c_str(),
                                 [shape, body](benchmark::State& state) {
                                     const Workload& w = workload(shape);
                                     for (auto _ : state) benchmark::DoNotOptimize(body(w));
                                     state.SetItemsProcessed(state.iterations() * shape.N);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(REPETITIONS)
        ->ReportAggregatesOnly(false);
}

void register_all()
{
    for (const Shape& shape : SHAPES) {
        register_one("floor", shape, floor_pass);
        register_one("encode", shape, [](const Workload& w) { return encode_tiled(w); });
        // Where large calls start tile workers, the same runs on the calling thread alone.
        if (ivc::tile_workers_for(ivc::AUTOMATIC_TILE_WORKERS, shape.N, shape.K, ivc::TableFor::Encoder) > 0) {
            register_one("encode_one_thread", shape, [](const Workload& w) { return encode_tiled(w, one_thread()); });
        }
        if (ivc::tile_workers_for(ivc::AUTOMATIC_TILE_WORKERS, shape.N, shape.K, ivc::TableFor::Decoder) > 0) {
            register_one("decode_one_thread", shape, [](const Workload& w) {
                std::vector<double> letters(w.shape.N);
                return decode_tiled(w, letters, one_thread());
            });
        }
        register_one("encode_literal", shape, encode_literal);
        register_one("decode", shape, [](const Workload& w) {
            std::vector<double> letters(w.shape.N);
            return decode_tiled(w, letters);
        });
        register_one("decode_literal", shape, [](const Workload& w) {
            std::vector<double> letters(w.shape.N);
            return decode_literal(w, letters);
        });
        register_one("tables", shape, [](const Workload& w) {
            return tiled_tables(w, ivc::available_paths().avx2_tiles ? ivc::build_cf_tile_avx2
                                                                     : ivc::build_cf_tile_plain);
        });
        register_one("tables_plain", shape,
                     [](const Workload& w) { return tiled_tables(w, ivc::build_cf_tile_plain); });
        register_one("tables_literal", shape, literal_tables);
    }
}

std::string cpu_model()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    }
    return "unknown";
}

// The CPUs this process may run on, as nproc counts them.
int usable_cpus()
{
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
#if defined(__GLIBC__)
    // Every run takes its bit buffer and letters fresh from the system, as a
    // module call in a fresh host process would: without a fixed threshold
    // glibc starts serving large blocks from its heap once one was freed, and
    // which runs pay for new pages would depend on the order of the runs.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    register_all();

    ivc_bench::TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    char date[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&now));
    std::cout << "\nivc core benchmarks, " << date << ": " << cpu_model() << ", nproc "
              << usable_cpus() << ", compiler " << __VERSION__
              << ", tiles: " << (ivc::available_paths().avx2_tiles ? "AVX2" : "plain")
              << "; fastest of " << REPETITIONS << " repetitions\n";
    ivc_bench::print_summary(std::cout, std::vector<Shape>(std::begin(SHAPES), std::end(SHAPES)),
                             reporter.seconds());
    benchmark::Shutdown();
    return 0;
}
