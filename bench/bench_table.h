// The summary that ends a benchmark run: ns per symbol of encode and decode,
// their ratio to the floor, and the speed-up over the literal per-row path.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace ivc_bench {

struct Shape {
    int32_t N;
    int32_t K;
};

// The benchmark of one kind ("encode", "floor", ...) at one shape is named
// "<kind>/<N>x<K>".
std::string benchmark_name(const char* kind, const Shape& shape);

// Prints what Google Benchmark prints and keeps, per benchmark, the fastest
// repetition's real time per iteration in seconds (the least disturbed by
// whatever else the machine runs).
// On the console it shows the median and the spread of each benchmark.
class TableReporter : public benchmark::ConsoleReporter {
public:
    TableReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override;
    const std::map<std::string, double>& seconds() const { return seconds_; }

private:
    std::map<std::string, double> seconds_;
};

// The markdown tables and the targets, for every shape whose benchmarks ran.
void print_summary(std::ostream& out, const std::vector<Shape>& shapes,
                   const std::map<std::string, double>& seconds);

}  // namespace ivc_bench
