// The tables of a model given as a few rows plus an index.
//
// Position j is coded under row rows[j] of a C x K matrix (column-major,
// stride C). Each row that a run uses is scaled once, when the run first
// reaches a position that uses it, so a row that fails its checks fails at
// that position, exactly as the expanded matrix (one row per position) would.
// Rows that are never used are never read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "build_cf.h"
#include "exact_division.h"
#include "platform.h"

namespace ivc {

// What the first build of a row found.
enum class RowTable : uint8_t { Unbuilt, Proper, AllZero, Improper };

// A decoder's letter lookup for a proper table: entry b is the first letter s
// with cf[s] > b << LETTER_LOOKUP_SHIFT, so the letter of a target cum is found
// from entry cum >> LETTER_LOOKUP_SHIFT by a short walk up the table. Built for
// alphabets above LOOKUP_MIN_LETTERS, where a search would take many steps.
constexpr int32_t LETTER_LOOKUP_SHIFT = 6;
constexpr int32_t LETTER_LOOKUP_SIZE = (MAX_TOTAL >> LETTER_LOOKUP_SHIFT) + 1;
constexpr int32_t LOOKUP_MIN_LETTERS = 32;

// Caller-owned storage for the tables of one run: slot_of_row has C entries,
// tables slots * (K + 1) entries, kinds and reciprocals (of the proper rows'
// totals) `slots` entries each and, for a decoder above LOOKUP_MIN_LETTERS,
// lookups slots * LETTER_LOOKUP_SIZE entries, where slots is the most rows the
// run can use, min(C, N).
struct IndexedTables {
    const double* matrix;  // C x K, column-major
    int32_t C;
    int32_t K;
    int32_t* slot_of_row;  // -1 until the row is built
    int32_t* tables;
    RowTable* kinds;
    uint16_t* lookups;        // null: no lookups
    Reciprocal* reciprocals;
    bool with_lookups;  // a decoder takes the lookups and reciprocals
    int32_t slots_used;
};

// The bytes of the storage for a run over N positions; the block is split by
// bind_indexed_tables. SIZE_MAX when they do not fit size_t, as on a 32-bit
// host they need not for C, K and N that fit 32 bits: no block that large exists.
size_t indexed_tables_bytes(int32_t C, int32_t K, int32_t N, bool with_lookups);

// Lays the tables over `block` (indexed_tables_bytes(C, K, N, with_lookups)
// bytes, aligned as malloc aligns) and marks every row unbuilt.
IndexedTables bind_indexed_tables(void* block, const double* matrix, int32_t C, int32_t K, int32_t N,
                                  bool with_lookups);

// The table of row r (0 <= r < C), built on first use with build_cf under
// `side`; with TableFor::Encoder a row that fails its checks throws its CoderError
// there, which ends the run. *kind receives what the build found; *lookup
// (when asked for) the row's letter lookup, or null where none is built.
// A proper row's reciprocal is reciprocals[slot_of_row[r]].
// REQUIRES fewer calls for new rows than the N the storage was sized for.
const int32_t* build_indexed_table(IndexedTables& tables, int32_t r, TableFor side, RowTable* kind,
                                   const uint16_t** lookup);

// The same, for a row already built inline: positions mostly reuse rows.
inline const int32_t* indexed_table(IndexedTables& t, int32_t r, TableFor side, RowTable* kind,
                                    const uint16_t** lookup)
{
    IVC_REQUIRE(0 <= r && r < t.C);
    const int32_t slot = t.slot_of_row[r];
    if (slot < 0) return build_indexed_table(t, r, side, kind, lookup);
    *kind = t.kinds[slot];
    if (lookup != nullptr) {
        *lookup = t.lookups != nullptr && *kind == RowTable::Proper
                      ? t.lookups + static_cast<size_t>(slot) * LETTER_LOOKUP_SIZE
                      : nullptr;
    }
    return t.tables + static_cast<size_t>(slot) * (static_cast<size_t>(t.K) + 1);
}

// Where the rows' tables and lookups take more than ROWS_ASKED_MIN_BYTES,
// beyond what the closer caches hold, a run asks for a position's row
// ENCODER_ASKS_AHEAD or DECODER_ASKS_AHEAD positions before it codes it:
// rows are read in the index's order, at random, and each miss would
// otherwise lie on the coding chain.
// Below that size the asks cost more than they save (C = 64, K = 256: encode
// 9.8 -> 10.9 ns a symbol, decode 33 -> 40). Asking changes no result.
constexpr size_t ROWS_ASKED_MIN_BYTES = size_t{256} * 1024;
constexpr int32_t ENCODER_ASKS_AHEAD = 8;
constexpr int32_t DECODER_ASKS_AHEAD = 4;

// Whether a run of N positions asks ahead: the rows it may build, min(C, N),
// take more than ROWS_ASKED_MIN_BYTES.
inline bool rows_asked_ahead(const IndexedTables& t, int32_t N)
{
    const auto rows = static_cast<uint64_t>(N < t.C ? N : t.C);
    const uint64_t row_bytes = (static_cast<uint64_t>(t.K) + 1) * sizeof(int32_t) +
                               (t.lookups != nullptr ? LETTER_LOOKUP_SIZE * sizeof(uint16_t) : 0);
    return rows * row_bytes > ROWS_ASKED_MIN_BYTES;
}

// The table of row r's slot, or null while the row is unbuilt.
IVC_SYMBOL_STEP const int32_t* built_table(const IndexedTables& t, int32_t r, int32_t* slot)
{
    IVC_REQUIRE(0 <= r && r < t.C);
    *slot = t.slot_of_row[r];
    return *slot < 0 ? nullptr : t.tables + static_cast<size_t>(*slot) * (static_cast<size_t>(t.K) + 1);
}

// Asks for what the encoder's step for letter s under row r reads, once the
// row is built: the letter's two entries, the total and the reciprocal.
IVC_SYMBOL_STEP void ask_for_encoder_row(const IndexedTables& t, int32_t r, int32_t s)
{
    int32_t slot;
    const int32_t* table = built_table(t, r, &slot);
    if (table == nullptr || s < 1 || s > t.K) return;
    ask_for_cache_line(table + (s - 1));
    ask_for_cache_line(table + s);
    ask_for_cache_line(table + t.K);
    ask_for_cache_line(t.reciprocals + slot);
}

// Asks for all a decoder's step may read of row r, once built: the letter is
// not known ahead, so the whole table and lookup, and the reciprocal.
IVC_SYMBOL_STEP void ask_for_decoder_row(const IndexedTables& t, int32_t r)
{
    int32_t slot;
    const int32_t* table = built_table(t, r, &slot);
    if (table == nullptr) return;
    constexpr int32_t LINE_ENTRIES = CACHE_LINE / sizeof(int32_t);
    for (int32_t k = 0; k < t.K; k += LINE_ENTRIES) ask_for_cache_line(table + k);
    ask_for_cache_line(table + t.K);
    ask_for_cache_line(t.reciprocals + slot);
    if (t.lookups == nullptr) return;
    const uint16_t* lookup = t.lookups + static_cast<size_t>(slot) * LETTER_LOOKUP_SIZE;
    constexpr int32_t LINE_BUCKETS = CACHE_LINE / sizeof(uint16_t);
    for (int32_t b = 0; b < LETTER_LOOKUP_SIZE; b += LINE_BUCKETS) ask_for_cache_line(lookup + b);
    ask_for_cache_line(lookup + (LETTER_LOOKUP_SIZE - 1));
}

}  // namespace ivc
