#include "model/indexed_tables.h"

#include <algorithm>

namespace ivc {

namespace {

constexpr size_t round_up(size_t bytes, size_t to) { return (bytes + to - 1) / to * to; }

size_t slots_for(int32_t C, int32_t N) { return static_cast<size_t>(std::max(0, std::min(C, N))); }

}  // namespace

size_t indexed_tables_bytes(int32_t C, int32_t K, int32_t N)
{
    const size_t slots = slots_for(C, N);
    const size_t row_map = round_up(static_cast<size_t>(std::max(C, 0)) * sizeof(int32_t), 8);
    const size_t tables = round_up(slots * (static_cast<size_t>(K) + 1) * sizeof(int32_t), 8);
    return row_map + tables + slots * sizeof(RowTable);
}

IndexedTables bind_indexed_tables(void* block, const double* matrix, int32_t C, int32_t K, int32_t N)
{
    const size_t slots = slots_for(C, N);
    auto* bytes = static_cast<unsigned char*>(block);
    IndexedTables t{matrix, C, K, nullptr, nullptr, nullptr, 0};
    t.slot_of_row = reinterpret_cast<int32_t*>(bytes);
    bytes += round_up(static_cast<size_t>(std::max(C, 0)) * sizeof(int32_t), 8);
    t.tables = reinterpret_cast<int32_t*>(bytes);
    bytes += round_up(slots * (static_cast<size_t>(K) + 1) * sizeof(int32_t), 8);
    t.kinds = reinterpret_cast<RowTable*>(bytes);
    std::fill_n(t.slot_of_row, std::max(C, 0), -1);
    return t;
}

const int32_t* indexed_table(IndexedTables& t, int32_t r, Checks checks, RowTable* kind)
{
    const size_t entries = static_cast<size_t>(t.K) + 1;
    int32_t slot = t.slot_of_row[r];
    if (slot >= 0) {
        *kind = t.kinds[slot];
        return t.tables + static_cast<size_t>(slot) * entries;
    }
    // Every position adds at most one slot, so slots_used stays below min(C, N).
    // A failing build ends the run, so a row is marked only once it is built.
    slot = t.slots_used;
    int32_t* cf = t.tables + static_cast<size_t>(slot) * entries;
    build_cf(t.matrix, t.C, t.K, r, cf, checks);
    t.slots_used = slot + 1;
    t.slot_of_row[r] = slot;
    t.kinds[slot] = table_is_proper(cf, t.K)   ? RowTable::Proper
                    : table_is_all_zero(cf, t.K) ? RowTable::AllZero
                                                 : RowTable::Improper;
    *kind = t.kinds[slot];
    return cf;
}

}  // namespace ivc
