/*
 * Condenses a Google Benchmark run into the fastest time of each benchmark and prints tables and
 * target verdicts from those times. While the benchmarks run, the reporter folds every good
 * repetition into a map from name to seconds and lets just medians, variation and errors through
 * to the console. Afterwards the summary looks the times up by rebuilding the same names from kind
 * and shape, so registration and lookup must share one naming function. A benchmark that was
 * filtered out or failed is absent from the map, becomes a negative time, and ends as a dash or a
 * skipped row.
 */
#include "bench_table.h"

#include <algorithm>
#include <cstdio>

namespace ivc_bench {

// Gives for example "encode/1000000x2". The name is the key of the seconds map, so a change here
// must suit both the registering code and ns_per_row.
std::string benchmark_name(const char* kind, const Shape& shape)
{
    return std::string(kind) + "/" + std::to_string(shape.N) + "x" + std::to_string(shape.K);
}

void TableReporter::ReportRuns(const std::vector<Run>& runs)
{
    std::vector<Run> shown;
    for (const Run& run : runs) {
        if (run.run_type == Run::RT_Aggregate) {
            // Of the aggregates these two reach the console, and none enters the map, which holds
            // times of single repetitions.
            if (run.aggregate_name == "median" || run.aggregate_name == "cv") shown.push_back(run);
            continue;
        }
        // A failed run is shown but kept out of the map, as its time would not describe a full
        // pass.
        if (run.error_occurred) {
            shown.push_back(run);
            continue;
        }
        // The multiplier is the number of units in a second, so 200 ms is divided by 1000 to give
        // 0.2 s.
        const double s = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        // function_name leaves out the "/repeats:5/real_time" part of the full name, so all
        // repetitions share the key that benchmark_name builds.
        const std::string name = run.run_name.function_name;
        // Looked up before the brackets below insert anything: a fresh entry would hold 0 and win
        // every minimum.
        const auto found = seconds_.find(name);
        seconds_[name] = found == seconds_.end() ? s : std::min(found->second, s);
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
}

namespace {

// Nanoseconds per row (or symbol) of one benchmark, or a negative value when it did not run.
double ns_per_row(const std::map<std::string, double>& seconds, const char* kind, const Shape& shape)
{
    const auto found = seconds.find(benchmark_name(kind, shape));
    // 0.2 s for 1000000 rows is 200 ns per row.
    return found == seconds.end() ? -1.0 : found->second * 1e9 / shape.N;
}

std::string cell(double value, const char* format)
{
    if (value < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A zero divisor gives a dash as well as a missing figure does.
std::string ratio(double a, double b) { return a < 0 || b <= 0 ? "-" : cell(a / b, "%.2fx"); }

struct Target {
    const char* what;
    const char* kind;
    const char* reference;  // "floor": kind / floor at most `bound`; a literal kind: speed-up at least `bound`
    int32_t K;
    double bound;
};

// A target's K must be among the shapes given to print_summary, and its kinds must match
// registered names, or its line is left out without a message.
const Target TARGETS[] = {
    {"encode within 1.2x of the floor", "encode", "floor", 256, 1.2},
    {"decode within 1.3x of the floor", "decode", "floor", 256, 1.3},
    {"encode at least 3x faster than the literal path", "encode", "encode_literal", 256, 3.0},
    {"decode at least 3x faster than the literal path", "decode", "decode_literal", 256, 3.0},
    {"encode within 3x of the floor", "encode", "floor", 16, 3.0},
    {"decode within 6x of the floor", "decode", "floor", 16, 6.0},
    {"encode within 15x of the floor", "encode", "floor", 2, 15.0},
    {"decode within 15x of the floor", "decode", "floor", 2, 15.0},
};

}  // namespace

void print_summary(std::ostream& out, const std::vector<Shape>& shapes,
                   const std::map<std::string, double>& seconds)
{
    out << "\n| N | K | floor ns/row | encode ns/sym | encode / floor | literal encode ns/sym"
           " | encode speed-up | decode ns/sym | decode / floor | literal decode ns/sym | decode speed-up |\n"
           "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const Shape& shape : shapes) {
        const double floor = ns_per_row(seconds, "floor", shape);
        const double encode = ns_per_row(seconds, "encode", shape);
        const double encode_literal = ns_per_row(seconds, "encode_literal", shape);
        const double decode = ns_per_row(seconds, "decode", shape);
        const double decode_literal = ns_per_row(seconds, "decode_literal", shape);
        // Literal figures alone do not earn a row here; the floor, encode or decode must have run.
        if (floor < 0 && encode < 0 && decode < 0) continue;
        out << "| " << shape.N << " | " << shape.K << " | " << cell(floor, "%.1f") << " | "
            << cell(encode, "%.1f") << " | " << ratio(encode, floor) << " | " << cell(encode_literal, "%.1f")
            << " | " << ratio(encode_literal, encode) << " | " << cell(decode, "%.1f") << " | "
            << ratio(decode, floor) << " | " << cell(decode_literal, "%.1f") << " | "
            << ratio(decode_literal, decode) << " |\n";
    }

    out << "\nWhere the time goes (ns per row): the tables alone, tiled (as dispatched, and the plain\n"
           "implementation that CPUs without AVX2 run) and on the literal path (row by row).\n\n"
           "| N | K | floor | tiled tables | plain tiled tables | literal tables |\n"
           "|---:|---:|---:|---:|---:|---:|\n";
    for (const Shape& shape : shapes) {
        const double floor = ns_per_row(seconds, "floor", shape);
        const double tiled = ns_per_row(seconds, "tables", shape);
        const double plain = ns_per_row(seconds, "tables_plain", shape);
        const double literal = ns_per_row(seconds, "tables_literal", shape);
        // The floor by itself does not count, since this table is about building the tables.
        if (tiled < 0 && plain < 0 && literal < 0) continue;
        out << "| " << shape.N << " | " << shape.K << " | " << cell(floor, "%.1f") << " | "
            << cell(tiled, "%.1f") << " | " << cell(plain, "%.1f") << " | " << cell(literal, "%.1f") << " |\n";
    }

    out << "\nTargets:\n";
    for (const Target& target : TARGETS) {
        // Takes the first shape with this K, so of two shapes that differ in N alone the later one
        // is not judged.
        const auto shape = std::find_if(shapes.begin(), shapes.end(), [&](const Shape& s) { return s.K == target.K; });
        if (shape == shapes.end()) continue;
        const double time = ns_per_row(seconds, target.kind, *shape);
        const double reference = ns_per_row(seconds, target.reference, *shape);
        // Covers runs cut by a filter: the target gets no line rather than a verdict. The check
        // also keeps the divisions below away from a missing reference.
        if (time < 0 || reference <= 0) continue;
        const bool against_floor = std::string(target.reference) == "floor";
        // The ratio flips with the reference. 268.8 ns over a floor of 224 is 1.2 and must not
        // exceed its bound; a literal time of 900 ns over 300 is a speed-up of 3 and must reach
        // it.
        const double measured = against_floor ? time / reference : reference / time;
        const bool holds = against_floor ? measured <= target.bound : measured >= target.bound;
        char line[160];
        std::snprintf(line, sizeof line, "  K = %-5d %-50s %6.2fx  %s\n", static_cast<int>(target.K), target.what,
                      measured, holds ? "holds" : "MISSED");
        out << line;
    }
    out << "  (make bench adds the speed-up over the base commit and the threaded cases)\n";
}

}  // namespace ivc_bench
