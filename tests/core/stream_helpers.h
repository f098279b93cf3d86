// Streams coded in pieces and models given as rows plus an index, run on the
// core as the stream modules run them; the tests and the fuzzers hold them to
// one run over the whole (coding_helpers.h).
#pragma once

#include <algorithm>
#include <random>
#include <vector>

#include "coding_helpers.h"
#include "model/indexed_tables.h"

namespace ivc_test {

// Given to the coders in these helpers, whose runs are compared by bits, letters, counts and
// lengths rather than by console lines.
inline const ivc::Console SILENT{nullptr, nullptr};

// Copies rows from up to but not including to, column by column, since entry (j, k) lies at j + k
// * N; the piece's stride becomes to - from. Rows 1 to 3 of a 3 x 2 matrix take entries 1, 2, then
// 4, 5. Equal ends give N = 0 with K kept.
inline Matrix rows_between(const Matrix& m, int32_t from, int32_t to)
{
    Matrix piece;
    piece.N = to - from;
    piece.K = m.K;
    for (int32_t k = 0; k < m.K; ++k) {
        // The cast keeps k * N from overflowing 32 bits on large matrices.
        for (int32_t j = from; j < to; ++j) piece.data.push_back(m.data[j + static_cast<size_t>(k) * m.N]);
    }
    return piece;
}

// Cut points 0 = c0 <= c1 <= ... <= N, empty pieces included.
inline std::vector<int32_t> random_cuts(std::mt19937_64& rng, int32_t N, int32_t pieces)
{
    std::vector<int32_t> cuts{0, N};
    // The modulus is N + 1 so that a cut can also fall on N itself; repeated cuts make the empty
    // pieces.
    for (int32_t i = 1; i < pieces; ++i) cuts.push_back(static_cast<int32_t>(rng() % (N + 1)));
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

// Gives each piece an encoder of its own that goes on from the registers of the one before. Only
// the last encoder, which codes no symbols, writes the stream's ending, so the joined bits can be
// compared with those of one run.
inline Bits encode_in_pieces(const Matrix& m, const std::vector<double>& symbols, const std::vector<int32_t>& cuts,
                      ivc::StreamForm form)
{
    Bits bits;
    ivc::EncoderRegisters registers;
    std::vector<int32_t> cf(static_cast<size_t>(m.K) + 1);
    for (size_t p = 0; p + 1 < cuts.size(); ++p) {
        const Matrix piece = rows_between(m, cuts[p], cuts[p + 1]);
        // A small buffer, so that resumed runs grow it as well.
        ivc::IntervalEncoder encoder(registers.pending + 8, ivc::standard_bit_storage(), SILENT, registers);
        ivc::encode_positions(encoder, symbols.data() + cuts[p], piece.data.data(), piece.N, m.K, cf.data());
        const Bits piece_bits = unpacked(encoder.written_bits());
        bits.insert(bits.end(), piece_bits.begin(), piece_bits.end());
        // Carries the coder's state, pending bits included, over the cut; an empty piece must hand
        // it on too.
        registers = encoder.registers();
    }
    ivc::IntervalEncoder ending(registers.pending + 6, ivc::standard_bit_storage(), SILENT, registers);
    const Bits ending_bits = unpacked(ending.finish(form));
    bits.insert(bits.end(), ending_bits.begin(), ending_bits.end());
    return bits;
}

// Decodes piece after piece, resuming from the registers, and stops decoding
// once the stop rule has held, as the stream modules do.
inline Decoded decode_in_pieces(const std::vector<double>& bits, const Matrix& m, const std::vector<int32_t>& cuts)
{
    const auto nbits = static_cast<int32_t>(bits.size());
    Decoded out;
    out.letters.assign(static_cast<size_t>(m.N), 0.0);
    std::vector<int32_t> cf(static_cast<size_t>(m.K) + 1);
    ivc::DecoderRegisters registers;
    bool stopped = false;
    for (size_t p = 0; p + 1 < cuts.size(); ++p) {
        // Each piece gets a new decoder over the whole stream, not over a remainder of it; the
        // registers alone say how far decoding has come.
        ivc::IntervalDecoder decoder;
        if (p == 0) {
            decoder.start(bits.data(), nbits, SILENT);
        } else {
            decoder.resume(bits.data(), nbits, SILENT, registers);
        }
        // After the stop, later pieces only pass the registers through, so their letters stay 0.0
        // and the lengths stay those of the stop.
        if (!stopped) {
            const Matrix piece = rows_between(m, cuts[p], cuts[p + 1]);
            const int32_t decoded =
                ivc::decode_sequence(decoder, piece.data.data(), piece.N, m.K, cf.data(), out.letters.data() + cuts[p]);
            out.count += decoded;
            // The rule counts only after a letter, as in a whole run. With no bits, resolved() >=
            // nbits holds as 0 >= 0 from the outset, and an empty first piece would otherwise end
            // the run before its one letter.
            stopped = decoded > 0 && decoder.resolved() >= nbits;
        }
        registers = decoder.registers();
    }
    // With 10 bits resolved and 3 pending, the terminated length is 15 and the open length 10.
    out.terminated_length = registers.resolved + registers.pending + 2;
    out.open_length = registers.resolved;
    return out;
}


// The model as C rows plus an index against the expanded matrix table(index, :).
struct Indexed {
    Matrix table;
    // One table row per position, in any order and with repeats; its size is the run's N.
    std::vector<int32_t> rows;  // 0-based
    // Writes the indexed rows out in column order. Table rows (1, 3) and (2, 5) with the index 1,
    // 0, 1 give the data 2, 1, 2, 5, 3, 5 and N = 3.
    Matrix expanded() const
    {
        Matrix m;
        m.N = static_cast<int32_t>(rows.size());
        m.K = table.K;
        for (int32_t k = 0; k < table.K; ++k) {
            for (int32_t r : rows) m.data.push_back(table.data[r + static_cast<size_t>(k) * table.N]);
        }
        return m;
    }
};

// The size depends on with_lookups, so bind_indexed_tables must be given the same flag as the
// block it binds.
inline std::vector<unsigned char> storage_for(const Indexed& model, bool with_lookups)
{
    return std::vector<unsigned char>(ivc::indexed_tables_bytes(model.table.N, model.table.K,
                                                                static_cast<int32_t>(model.rows.size()), with_lookups));
}

inline Bits encode_indexed(const Indexed& model, const std::vector<double>& symbols, ivc::StreamForm form)
{
    std::vector<unsigned char> block = storage_for(model, false);
    const auto N = static_cast<int32_t>(model.rows.size());
    ivc::IndexedTables tables = ivc::bind_indexed_tables(block.data(), model.table.data.data(), model.table.N,
                                                         model.table.K, N, false);
    // Starts with 8 slots, so longer streams also make the buffer grow.
    ivc::IntervalEncoder encoder(8, ivc::standard_bit_storage(), SILENT);
    ivc::encode_indexed(encoder, symbols.data(), model.rows.data(), N, tables);
    const ivc::BitSpan span = encoder.finish(form);
    return unpacked(span);
}

// with_lookups: the rows get reciprocals and, above 32 letters, letter lookups.
inline Decoded decode_indexed(const std::vector<double>& bits, const Indexed& model, bool with_lookups)
{
    std::vector<unsigned char> block = storage_for(model, with_lookups);
    const auto N = static_cast<int32_t>(model.rows.size());
    ivc::IndexedTables tables = ivc::bind_indexed_tables(block.data(), model.table.data.data(), model.table.N,
                                                         model.table.K, N, with_lookups);
    ivc::IntervalDecoder decoder;
    decoder.start(bits.data(), static_cast<int32_t>(bits.size()), SILENT);
    Decoded out;
    out.letters.assign(static_cast<size_t>(N), 0.0);
    // A run that stops early returns a count below N and leaves the remaining letters at 0.0.
    out.count = ivc::decode_indexed(decoder, model.rows.data(), N, tables, out.letters.data());
    out.terminated_length = decoder.stream_length(ivc::StreamForm::Terminated);
    out.open_length = decoder.stream_length(ivc::StreamForm::Open);
    return out;
}

}  // namespace ivc_test
