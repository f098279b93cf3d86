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

#include "model/build_cf.h"

namespace ivc {

// What the first build of a row found.
enum class RowTable : uint8_t { Unbuilt, Proper, AllZero, Improper };

// Caller-owned storage for the tables of one run: slot_of_row has C entries,
// tables slots * (K + 1) entries and kinds `slots` entries, where slots is
// the most rows the run can use, min(C, N).
struct IndexedTables {
    const double* matrix;  // C x K, column-major
    int32_t C;
    int32_t K;
    int32_t* slot_of_row;  // -1 until the row is built
    int32_t* tables;
    RowTable* kinds;
    int32_t slots_used;
};

// The bytes of the storage for a run over N positions; the block is split by
// bind_indexed_tables. Fits size_t for every C, K and N that fit 32 bits.
size_t indexed_tables_bytes(int32_t C, int32_t K, int32_t N);

// Lays the tables over `block` (indexed_tables_bytes(C, K, N) bytes, aligned
// as malloc aligns) and marks every row unbuilt.
IndexedTables bind_indexed_tables(void* block, const double* matrix, int32_t C, int32_t K, int32_t N);

// The table of row r (0 <= r < C), built on first use with build_cf under
// `checks`; with Checks::On a row that fails its checks throws its CoderError
// there, which ends the run. *kind receives what the build found.
// REQUIRES fewer calls for new rows than the N the storage was sized for.
const int32_t* indexed_table(IndexedTables& tables, int32_t r, Checks checks, RowTable* kind);

}  // namespace ivc
