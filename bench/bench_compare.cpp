// The table that ends `make bench`: the old commit's core figures beside
// today's, from the CSV files of the rounds compare_rounds.sh ran, as ns per
// symbol, multiples of the floor and speed-ups, then the targets with how far
// each is met or missed, the literal path and the peers' reference figures.
//
//   ivc_bench_compare [--old FILE]... [--new FILE]... [--threads FILE]... [--base COMMIT]
//                     [--base-note TEXT] [--cores N] [--pinned TEXT] [--rounds N]
//
// The --threads files hold today's encode and decode run on every core, where
// large calls start worker threads (the decoder's from 16 letters two of
// them): they are shown in rows of their own and held to the single-core floor. The --new files ran on one pinned core, where
// the coders take no workers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

// The fastest time per symbol of one kind of run at one shape.
struct Best {
    // Letters coded in the run that gave the best time. print_table shows the largest N among the
    // kinds of one K.
    int32_t N = 0;
    double ns = -1.0;  // negative: not measured
    std::string name;
};

// The all-cores kinds come from the same benchmark names as Encode and Decode; the flag the file
// was passed under tells them apart. Other marks a well-formed name that no table here uses, and
// read_rounds drops it.
enum class Kind { Floor, Encode, Decode, EncodeLiteral, DecodeLiteral, EncodeThreads, DecodeThreads, Other };

struct Figures {
    // Keyed by K alone, so two shapes with the same K share a slot and the lower time per symbol
    // wins. The map's order also gives the tables their rows in ascending K.
    std::map<int32_t, std::map<Kind, Best>> by_K;  // K -> kind -> fastest
};

// "floor/1000000x2/repeats:5/real_time" -> its kind, N and K; false for a name
// of another form (and for the aggregates, whose names end in _mean, _cv, ...).
bool parse_name(const std::string& name, bool all_cores, Kind& kind, int32_t& N, int32_t& K)
{
    // Aggregates go first because the rest of such a name parses like a plain repetition: a
    // median, or a coefficient of variation that is no time at all, would otherwise compete for
    // the fastest figure.
    for (const char* aggregate : {"_mean", "_median", "_stddev", "_cv"}) {
        const std::string suffix(aggregate);
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return false;
        }
    }
    const size_t slash = name.find('/');
    if (slash == std::string::npos) return false;
    const std::string kind_name = name.substr(0, slash);
    // The search may find no second slash, as in "floor/1000000x2"; the shape then runs to the end
    // of the name. For the full form above, slash is 5 and end is 15, so the shape is the 9
    // characters "1000000x2".
    const size_t end = name.find('/', slash + 1);
    const std::string shape = name.substr(slash + 1, end == std::string::npos ? std::string::npos : end - slash - 1);
    const size_t x = shape.find('x');
    // Digits are needed on both sides of the x, so "x2" and "1000000x" are refused here.
    if (x == std::string::npos || x == 0 || x + 1 == shape.size()) return false;
    char* rest = nullptr;
    // strtol stops at the first character that is not part of a number. Requiring that stop to be
    // the x itself refuses shapes such as "10ax2".
    N = static_cast<int32_t>(std::strtol(shape.c_str(), &rest, 10));
    if (rest != shape.c_str() + x) return false;
    K = static_cast<int32_t>(std::strtol(shape.c_str() + x + 1, &rest, 10));
    // Nothing may follow K, and both numbers must be positive: read_rounds divides by N straight
    // after this returns true.
    if (*rest != '\0' || N <= 0 || K <= 0) return false;

    // Tested before all_cores, so a floor row from a --threads file shares the slot of the
    // single-core floor rows.
    if (kind_name == "floor") {
        kind = Kind::Floor;
    } else if (all_cores && kind_name == "encode") {
        kind = Kind::EncodeThreads;
    } else if (all_cores && kind_name == "decode") {
        kind = Kind::DecodeThreads;
    } else if (all_cores) {
        // Literal runs in a --threads file end here, which keeps them out of the single-core
        // literal figures.
        kind = Kind::Other;
    } else if (kind_name == "encode") {
        kind = Kind::Encode;
    } else if (kind_name == "decode") {
        kind = Kind::Decode;
    } else if (kind_name == "encode_literal") {
        kind = Kind::EncodeLiteral;
    } else if (kind_name == "decode_literal") {
        kind = Kind::DecodeLiteral;
    } else {
        kind = Kind::Other;
    }
    return true;
}

// An unknown unit yields -1, which stays negative after the division by N and so fails the
// positive test in read_rounds.
double to_ns(double value, const std::string& unit)
{
    if (unit == "ns") return value;
    if (unit == "us") return value * 1e3;
    if (unit == "ms") return value * 1e6;
    if (unit == "s") return value * 1e9;
    return -1.0;
}

// The fields of one CSV line; a quoted field may hold commas.
std::vector<std::string> csv_fields(const std::string& line)
{
    // Starts with one empty field, so that characters have somewhere to go before the first comma.
    // Empty columns are kept, since read_rounds picks its columns by position.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// Google Benchmark's CSV output starts after its console lines, at the header
// line "name,iterations,real_time,cpu_time,time_unit,...".
bool read_rounds(const std::string& path, bool all_cores, Figures& figures)
{
    // Figures are added to what earlier calls left in `figures`, so the files of several rounds
    // merge into one set of fastest times.
    std::ifstream in(path);
    if (!in) {
        std::cerr << "ivc_bench_compare: cannot read " << path << "\n";
        return false;
    }
    std::string line;
    bool header = false;
    while (std::getline(in, line)) {
        if (!header) {
            // rfind with position 0 is a prefix test, so columns after time_unit do not matter.
            // The header line itself is skipped too, by the continue below.
            header = line.rfind("name,iterations,real_time,cpu_time,time_unit", 0) == 0;
            continue;
        }
        const std::vector<std::string> f = csv_fields(line);
        // The code below reads up to column 4, the time unit; shorter lines, blank ones included,
        // hold no figure.
        if (f.size() < 5) continue;
        // A line too short to have this column counts as free of errors.
        if (f.size() > 8 && !f[8].empty() && f[8] != "false") continue;  // error_occurred
        Kind kind = Kind::Other;
        int32_t N = 0, K = 0;
        if (!parse_name(f[0], all_cores, kind, N, K) || kind == Kind::Other) continue;
        // Column 2 is the real time of one iteration, which codes N letters. 0.77 ms at N =
        // 1000000 is 770000 ns, or 0.77 ns per symbol. Text that is no number reads as 0 and is
        // dropped next.
        const double ns = to_ns(std::strtod(f[2].c_str(), nullptr), f[4]) / N;
        // Written as a negation so that NaN is dropped along with zero and negative times.
        if (!(ns > 0)) continue;
        // The brackets create the slot, so this must come after the checks: a K then appears in
        // by_K only with a real figure, which main relies on when it tests for an empty map.
        Best& best = figures.by_K[K][kind];
        if (best.ns < 0 || ns < best.ns) best = Best{N, ns, f[0]};
    }
    if (!header) std::cerr << "ivc_bench_compare: no benchmark figures in " << path << "\n";
    // Success means the header was found; a file whose rows were all skipped still returns true.
    return header;
}

// Looks up with find, which adds nothing to the map. A missing K and a missing kind both give -1,
// the value that over, cell and times pass on or print as "-".
double ns_of(const Figures& figures, int32_t K, Kind kind)
{
    const auto row = figures.by_K.find(K);
    if (row == figures.by_K.end()) return -1.0;
    const auto found = row->second.find(kind);
    return found == row->second.end() ? -1.0 : found->second.ns;
}

// Three or four significant digits, as the timings carry them.
std::string cell(double value)
{
    if (value < 0) return "-";
    char text[32];
    // The size is judged before rounding: 0.77 prints as "0.77", 18.3 as "18.3", 335 as "335.0"
    // and 4096.4 as "4096".
    std::snprintf(text, sizeof text, value < 10 ? "%.2f" : value < 1000 ? "%.1f" : "%.0f", value);
    return text;
}

// a / b, or a negative value when either is missing.
double over(double a, double b) { return a < 0 || b <= 0 ? -1.0 : a / b; }

// Takes the result of over, whose negative value for a missing operand becomes a dash here, so a
// gap in the figures leaves the table's columns intact.
std::string times(double value)
{
    if (value < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", value);
    return text;
}

struct Target {
    // Printed as it stands and never parsed, so a changed K, kind or bound needs its wording
    // changed here as well.
    const char* what;
    int32_t K;
    Kind kind;
    bool speedup;  // true: old / new at least `bound`; false: kind / floor at most `bound`
    double bound;
    bool threaded;
};

// Speed-up targets need --old files; the others are judged from today's figures alone. The
// threaded bounds lie below 1 because their divisor is the floor of one core.
const Target TARGETS[] = {
    {"encode >= 1.4x faster than the base", 2, Kind::Encode, true, 1.4, false},
    {"decode >= 1.4x faster than the base", 2, Kind::Decode, true, 1.4, false},
    {"encode <= 3x the floor", 16, Kind::Encode, false, 3.0, false},
    {"decode <= 6x the floor", 16, Kind::Decode, false, 6.0, false},
    {"encode <= 1.2x the floor, one core", 256, Kind::Encode, false, 1.2, false},
    {"decode <= 1.3x the floor, one core", 256, Kind::Decode, false, 1.3, false},
    {"encode <= 0.6x the one-core floor, threaded, 8+ cores", 256, Kind::EncodeThreads, false, 0.6, true},
    {"decode <= 0.7x the one-core floor, threaded, 8+ cores", 256, Kind::DecodeThreads, false, 0.7, true},
};

// Figures of the issue that set the targets, measured 2026-12-22 in another
// run on this kind of machine (one pinned core, 5 interleaved rounds, medians):
// not figures of this run.
struct Reference {
    int32_t K;
    // In ns per symbol. The initializers below are positional, so reordering these fields would
    // silently swap columns.
    double floor, ivc_encode, ivc_decode, nayuki_encode, nayuki_decode, rans_encode, rans_decode;
};
const Reference REFERENCES[] = {
    {2, 0.77, 18.3, 24.2, 21.0, 35.9, 5.5, 7.0},
    {16, 4.98, 25.1, 45.6, 43.3, 78.9, 15.4, 20.5},
    {256, 224, 292, 335, 333, 393, 249, 319},
};

std::string cpu_model()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // The line reads "model name", a tab, a colon, a space and the model; the 2 steps over the
        // colon and the space. Where /proc/cpuinfo does not exist, the loop never runs and the
        // fallback is returned.
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    }
    return "unknown CPU";
}

// Rows follow the K values of the new run, so a K measured only in the old files is not shown.
void print_table(const Figures& old_run, const Figures& new_run, bool have_old)
{
    std::printf("| K | N | floor | old encode | old decode | new encode | new decode | encode / floor"
                " | decode / floor | encode speed-up | decode speed-up | old floor |\n"
                "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const auto& [K, kinds] : new_run.by_K) {
        const double floor = ns_of(new_run, K, Kind::Floor);
        const double encode = ns_of(new_run, K, Kind::Encode);
        const double decode = ns_of(new_run, K, Kind::Decode);
        const double old_encode = have_old ? ns_of(old_run, K, Kind::Encode) : -1.0;
        const double old_decode = have_old ? ns_of(old_run, K, Kind::Decode) : -1.0;
        const double old_floor = have_old ? ns_of(old_run, K, Kind::Floor) : -1.0;
        int32_t N = 0;
        // Kinds may have been measured at different N; the row shows the largest, while each time
        // was already divided by its own.
        for (const auto& entry : kinds) N = std::max(N, entry.second.N);
        // The ratios to the floor put today's time on top, the speed-ups put it below: an old
        // encode of 18.3 against a new one of 12.2 gives 1.50x. Both floors are printed so that a
        // reader can see whether the machine itself ran differently between the two.
        std::printf("| %d | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", K, N, cell(floor).c_str(),
                    cell(old_encode).c_str(), cell(old_decode).c_str(), cell(encode).c_str(), cell(decode).c_str(),
                    times(over(encode, floor)).c_str(), times(over(decode, floor)).c_str(),
                    times(over(old_encode, encode)).c_str(), times(over(old_decode, decode)).c_str(),
                    cell(old_floor).c_str());
        const double encode_threads = ns_of(new_run, K, Kind::EncodeThreads);
        const double decode_threads = ns_of(new_run, K, Kind::DecodeThreads);
        // One threaded figure is enough for the extra row; the other shows a dash. The speed-ups
        // here set the old single-core times against today's threaded ones.
        if (encode_threads >= 0 || decode_threads >= 0) {
            std::printf("| %d, all cores | %d | %s | - | - | %s | %s | %s | %s | %s | %s | - |\n", K, N,
                        cell(floor).c_str(), cell(encode_threads).c_str(), cell(decode_threads).c_str(),
                        times(over(encode_threads, floor)).c_str(), times(over(decode_threads, floor)).c_str(),
                        times(over(old_encode, encode_threads)).c_str(),
                        times(over(old_decode, decode_threads)).c_str());
        }
    }
}

void print_targets(const Figures& old_run, const Figures& new_run, bool have_old, int32_t cores,
                   const std::string& base)
{
    std::printf("\nTargets:\n");
    // A target either gets a verdict that says why it cannot be judged, or a non-negative
    // `measured` that is then held to its bound. The reasons are tried in order, so too few cores
    // is reported before a missing run.
    for (const Target& t : TARGETS) {
        std::string verdict;
        const double now = ns_of(new_run, t.K, t.kind);
        // The old files are read as single-core runs and hold no threaded kinds, so a threaded
        // speed-up would have to be taken against the matching single-core time.
        const Kind single = t.kind == Kind::EncodeThreads ? Kind::Encode : t.kind == Kind::DecodeThreads ? Kind::Decode : t.kind;
        double measured = -1.0;
        // Without --cores the count is 0, and the threaded targets then read "n/a (0 cores)".
        if (t.threaded && cores < 8) {
            verdict = "n/a (" + std::to_string(cores) + " cores)";
        } else if (t.threaded && now < 0) {
            verdict = "n/a (no run on all cores)";
        } else if (t.speedup && !have_old) {
            verdict = "n/a (no " + base + " to compare with)";
        } else {
            // With an old time of 18.3 and a new one of 12.2 the speed-up is 1.5; with 268.8 over
            // a floor of 224 the multiple is 1.2. Either is negative when a figure is missing.
            measured = t.speedup ? over(ns_of(old_run, t.K, single), now) : over(now, ns_of(new_run, t.K, Kind::Floor));
            if (measured < 0) verdict = "n/a (not measured)";
        }
        if (measured >= 0) {
            // Landing on the bound exactly counts as met in both directions.
            const bool met = t.speedup ? measured >= t.bound : measured <= t.bound;
            // How far from the bound, as a share of the bound; below 1 % in
            // hundredths, so that a ratio a hair past its bound does not read
            // "MISSED by 0%".
            const double margin = std::fabs(measured - t.bound) / t.bound * 100.0;
            char text[96];
            // A measured 1.21 against a bound of 1.2 is 0.83 % off and prints "1.21x: MISSED by
            // 0.83%"; a speed-up of 1.5 against 1.4 prints "1.50x: met by 7%".
            std::snprintf(text, sizeof text, margin < 1.0 ? "%.2fx: %s by %.2f%%" : "%.2fx: %s by %.0f%%", measured,
                          met ? "met" : "MISSED", margin);
            verdict = text;
        }
        std::printf("  K = %-4d %-55s %s\n", static_cast<int>(t.K), t.what, verdict.c_str());
    }
}

void print_literal(const Figures& new_run)
{
    std::printf("\nThe literal path (every row's table built by build_cf, then one coding step), this run:\n\n"
                "| K | literal encode | literal decode | literal encode / floor | literal decode / floor"
                " | encode vs literal | decode vs literal |\n"
                "|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const auto& entry : new_run.by_K) {
        const int32_t K = entry.first;
        const double floor = ns_of(new_run, K, Kind::Floor);
        const double encode = ns_of(new_run, K, Kind::EncodeLiteral);
        const double decode = ns_of(new_run, K, Kind::DecodeLiteral);
        // A K with neither literal run gets no row; with one of them, the other's cells show
        // dashes.
        if (encode < 0 && decode < 0) continue;
        // The last two columns divide the literal time by today's ordinary one, so values above 1
        // mean the literal path is slower.
        std::printf("| %d | %s | %s | %s | %s | %s faster | %s faster |\n", K, cell(encode).c_str(),
                    cell(decode).c_str(), times(over(encode, floor)).c_str(), times(over(decode, floor)).c_str(),
                    times(over(encode, ns_of(new_run, K, Kind::Encode))).c_str(),
                    times(over(decode, ns_of(new_run, K, Kind::Decode))).c_str());
    }
}

void print_references()
{
    std::printf("\nReference figures, NOT of this run: measured 2026-12-22 when the speed work was filed,\n"
                "in another run on this kind of machine (one pinned core, 5 interleaved rounds, medians;\n"
                "ns per symbol, encode / decode; in brackets, multiples of that run's floor). The peers\n"
                "took the same rows converted to their own input.\n\n"
                "| K | floor | ivc then | Nayuki's reference coder | per-position rANS |\n"
                "|---:|---:|---:|---:|---:|\n");
    for (const Reference& r : REFERENCES) {
        // Divides by the reference run's own floor, not today's, so the multiples stay within one
        // run. The first row gives "18.3 / 24.2 (23.77x / 31.43x)" from a floor of 0.77.
        const auto pair = [&](double encode, double decode) {
            return cell(encode) + " / " + cell(decode) + " (" + times(encode / r.floor) + " / " +
                   times(decode / r.floor) + ")";
        };
        std::printf("| %d | %s | %s | %s | %s |\n", static_cast<int>(r.K), cell(r.floor).c_str(),
                    pair(r.ivc_encode, r.ivc_decode).c_str(), pair(r.nayuki_encode, r.nayuki_decode).c_str(),
                    pair(r.rans_encode, r.rans_decode).c_str());
    }
}

}  // namespace

// Returns 2 for a bad command line, 1 when a file or the new figures are missing, and 0 once the
// report is printed. A missed target does not change the exit code.
int main(int argc, char** argv)
{
    Figures old_run, new_run;
    std::string base = "the base commit", base_note, pinned;
    int32_t cores = 0, rounds = 0;
    bool have_old = false, readable = true;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Every flag takes a value, so this is checked before the flag's name: an unknown flag in
        // last place is reported as lacking one.
        if (i + 1 >= argc) {
            std::cerr << "ivc_bench_compare: " << flag << " wants a value\n";
            return 2;
        }
        const std::string value = argv[++i];
        if (flag == "--old") {
            // read_rounds stands left of the && so that it runs even after an earlier file failed;
            // each bad file then gets its own message.
            readable = read_rounds(value, false, old_run) && readable;
            have_old = true;
        } else if (flag == "--new") {
            readable = read_rounds(value, false, new_run) && readable;
        } else if (flag == "--threads") {
            // Goes into new_run beside the --new figures; the all_cores argument gives these
            // encode and decode times kinds of their own.
            readable = read_rounds(value, true, new_run) && readable;
        } else if (flag == "--base") {
            base = value;
        } else if (flag == "--base-note") {
            base_note = value;
        } else if (flag == "--cores") {
            // atoi gives 0 for text that is no number, which has the same effect as leaving the
            // flag out.
            cores = std::atoi(value.c_str());
        } else if (flag == "--pinned") {
            pinned = value;
        } else if (flag == "--rounds") {
            rounds = std::atoi(value.c_str());
        } else {
            std::cerr << "ivc_bench_compare: unknown flag " << flag << "\n";
            return 2;
        }
    }
    // Nothing is printed to standard output before this point, so a failed run leaves no partial
    // table. Old figures alone are not enough, since the tables are built from the K values of the
    // new run.
    if (!readable || new_run.by_K.empty()) {
        std::cerr << "ivc_bench_compare: no figures of the new benchmark\n";
        return 1;
    }

    const std::string compared = have_old ? "old (" + base + ") beside new" : "new alone";
    // The temporary strings behind the c_str() calls live until the whole printf call ends, so
    // their pointers hold while it formats.
    std::printf("\nivc core, %s: %s, %d cores; %s; fastest of %d rounds of 5 repetitions%s.\n"
                "ns per symbol (floor: per row); speed-up = old / new; the rows \"K, all cores\" ran unpinned (worker threads at K >= 32,\n"
                "and two in the decoder at K = 16) and are held to the one-core floor.\n",
                compared.c_str(), cpu_model().c_str(), static_cast<int>(cores),
                pinned.empty() ? "not pinned (no taskset)" : ("single-core rows pinned to " + pinned).c_str(),
                static_cast<int>(rounds), have_old ? ", old and new alternating" : "");
    if (!base_note.empty()) std::printf("No old figures: %s.\n", base_note.c_str());
    std::printf("\n");
    print_table(old_run, new_run, have_old);
    print_targets(old_run, new_run, have_old, cores, base);
    print_literal(new_run);
    print_references();
    return 0;
}
