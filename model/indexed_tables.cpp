/*
 * Keeps one cumulative table per matrix row that a run uses, all inside a single caller-supplied
 * block. The size function gives the block's length, binding carves it into arrays in the same
 * order, and each build then fills the next free slot. A row reaches its table through
 * slot_of_row, and the slot number indexes the tables, kinds, reciprocals and optional lookups
 * alike.
 */
#include "model/indexed_tables.h"

#include <algorithm>

namespace ivc {

namespace {

// Keeps each later array on an 8-byte boundary, given a block that starts on one: 5 row entries
// take 20 bytes, rounded to 24.
constexpr uint64_t round_up(uint64_t bytes, uint64_t to) { return (bytes + to - 1) / to * to; }

size_t slots_for(int32_t C, int32_t N) { return static_cast<size_t>(std::max(0, std::min(C, N))); }

// Lookups only pay where a search takes many steps.
bool lookups_apply(int32_t K, bool with_lookups) { return with_lookups && K > LOOKUP_MIN_LETTERS; }

// Entry b is the smallest s with cf[s] above b << LETTER_LOOKUP_SHIFT, capped at K. The bounds
// rise with b, so s never moves back. With cf = 0, 0, 5, entry 0 is 2.
void build_letter_lookup(const int32_t* cf, int32_t K, uint16_t* lookup)
{
    int32_t s = 1;
    for (int32_t b = 0; b < LETTER_LOOKUP_SIZE; ++b) {
        while (s < K && cf[s] <= b << LETTER_LOOKUP_SHIFT) ++s;
        lookup[b] = static_cast<uint16_t>(s);
    }
}

}  // namespace

size_t indexed_tables_bytes(int32_t C, int32_t K, int32_t N, bool with_lookups)
{
    // Counted in 64 bits, where every term fits, then held to size_t.
    const uint64_t slots = slots_for(C, N);
    const uint64_t row_map = round_up(static_cast<uint64_t>(std::max(C, 0)) * sizeof(int32_t), 8);
    const uint64_t tables = round_up(slots * (static_cast<uint64_t>(K) + 1) * sizeof(int32_t), 8);
    const uint64_t kinds = round_up(slots * sizeof(RowTable), 8);
    const uint64_t reciprocals = slots * sizeof(Reciprocal);
    const uint64_t lookups = lookups_apply(K, with_lookups) ? slots * LETTER_LOOKUP_SIZE * sizeof(uint16_t) : 0;
    const uint64_t bytes = row_map + tables + kinds + reciprocals + lookups;
    // A size beyond size_t becomes SIZE_MAX instead of wrapping to a small one.
    return bytes < SIZE_MAX ? static_cast<size_t>(bytes) : SIZE_MAX;
}

IndexedTables bind_indexed_tables(void* block, const double* matrix, int32_t C, int32_t K, int32_t N,
                                  bool with_lookups)
{
    const size_t slots = slots_for(C, N);
    auto* bytes = static_cast<unsigned char*>(block);
    IndexedTables t{matrix, C, K, nullptr, nullptr, nullptr, nullptr, nullptr, with_lookups, 0};
    t.slot_of_row = reinterpret_cast<int32_t*>(bytes);
    bytes += round_up(static_cast<size_t>(std::max(C, 0)) * sizeof(int32_t), 8);
    t.tables = reinterpret_cast<int32_t*>(bytes);
    bytes += round_up(slots * (static_cast<size_t>(K) + 1) * sizeof(int32_t), 8);
    t.kinds = reinterpret_cast<RowTable*>(bytes);
    bytes += round_up(slots * sizeof(RowTable), 8);
    t.reciprocals = reinterpret_cast<Reciprocal*>(bytes);
    if (lookups_apply(K, with_lookups)) t.lookups = reinterpret_cast<uint16_t*>(bytes + slots * sizeof(Reciprocal));
    // Slots count from 0, so -1 marks a row without a table.
    std::fill_n(t.slot_of_row, std::max(C, 0), -1);
    return t;
}

// Takes a new slot without consulting slot_of_row, so call it at most once per row.
const int32_t* build_indexed_table(IndexedTables& t, int32_t r, TableFor side, RowTable* kind,
                                   const uint16_t** lookup)
{
    const size_t entries = static_cast<size_t>(t.K) + 1;
    // Every position adds at most one slot, so slots_used stays below min(C, N).
    // A failing build ends the run, so a row is marked only once it is built.
    const int32_t slot = t.slots_used;
    int32_t* cf = t.tables + static_cast<size_t>(slot) * entries;
    build_cf(t.matrix, t.C, t.K, r, cf, side);
    t.slots_used = slot + 1;
    t.slot_of_row[r] = slot;
    t.kinds[slot] = table_is_proper(cf, t.K)   ? RowTable::Proper
                    : table_is_all_zero(cf, t.K) ? RowTable::AllZero
                                                 : RowTable::Improper;
    *kind = t.kinds[slot];
    // A total of 0 would divide by zero here, so other kinds leave their reciprocal unset.
    if (*kind == RowTable::Proper) t.reciprocals[slot] = reciprocal_of(cf[t.K]);
    const bool with_lookup = t.lookups != nullptr && *kind == RowTable::Proper;
    if (with_lookup) build_letter_lookup(cf, t.K, t.lookups + static_cast<size_t>(slot) * LETTER_LOOKUP_SIZE);
    if (lookup != nullptr) *lookup = with_lookup ? t.lookups + static_cast<size_t>(slot) * LETTER_LOOKUP_SIZE : nullptr;
    return cf;
}

}  // namespace ivc
