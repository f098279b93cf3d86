// ivc_pack_bits and ivc_unpack_bits through the test host, held to a plain
// bit-by-bit packing: every length around the byte boundaries, every input
// class, and each refusal with its identifier.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gateway_helpers.h"

using namespace gateway_test;
using ivc_host::Kind;
using ivc_host::PACK_BITS;
using ivc_host::UNPACK_BITS;
using ivc_host::column;
using ivc_host::empty;
using ivc_host::matrix;
using ivc_host::of_kind;
using ivc_host::row;
using ivc_host::scalar;
using ivc_host::text;

namespace {

// Bit i goes to byte i / 8, at place 7 - i % 8.
std::vector<double> reference_pack(const std::vector<double>& bits)
{
    // Adding 7 before dividing rounds up to whole bytes: 8 bits take 1 byte, 9 take 2, and no bits
    // take none. The zeros filled in here also serve as the padding of a partly used last byte.
    std::vector<double> bytes((bits.size() + 7) / 8, 0.0);
    for (size_t i = 0; i < bits.size(); ++i) {
        // Each bit has a place of its own, so adding sets it without a carry. Bit 0 adds 128 to
        // byte 0, bit 9 adds 64 to byte 1.
        if (bits[i] != 0) bytes[i / 8] += static_cast<double>(1u << (7 - i % 8));
    }
    return bytes;
}

// The same seed gives the same bits on every run. The generator's low bit is used directly because
// the standard fixes the output of mt19937 but not that of the library distributions.
std::vector<double> random_bits(size_t n, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<double> bits(n);
    for (double& b : bits) b = static_cast<double>(random() & 1u);
    return bits;
}

CallResult pack(const Input& bits) { return ivc_host::call_module(PACK_BITS, 1, {bits}); }
CallResult unpack(const Input& bytes, const Input& nbits) { return ivc_host::call_module(UNPACK_BITS, 1, {bytes, nbits}); }

Input bytes_of(const std::vector<double>& bytes) { return of_kind(Kind::Uint8, bytes.size(), 1, bytes); }

// Takes the message before the identifier. The shared check covers the message, the absence of
// outputs and any leftovers, so only the identifier is compared here, with the message printed to
// show which table entry failed.
void expect_refused_with(const CallResult& r, const std::string& message, const std::string& identifier)
{
    expect_refused(r, message);
    EXPECT_EQ(r.identifier, identifier) << message;
}

// Makes a round trip at each length: the packed bytes are held to reference_pack first, then fed
// to the unpacker, which must give back the original bits. An error that both modules shared would
// pass the second check but not the first.
TEST(BitPacking, PacksAndUnpacksEveryLengthAroundTheByteBoundaries)
{
    for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1003}) {
        const std::vector<double> bits = random_bits(n, static_cast<uint32_t>(n) + 1);
        const CallResult packed = pack(column(bits));
        expect_clean_success(packed);
        // Stops the test here if there is no output, since the next line takes a reference into
        // the vector.
        ASSERT_EQ(packed.outputs.size(), 1u);
        const ivc_host::Output& bytes = packed.outputs[0];
        EXPECT_EQ(bytes.kind, Kind::Uint8) << n;
        EXPECT_EQ(bytes.rows, (n + 7) / 8) << n;
        EXPECT_EQ(bytes.cols, 1u) << n;
        EXPECT_EQ(bytes.values, reference_pack(bits)) << n;

        // The count has to be passed along because the bytes alone don't fix it: 2 bytes may stand
        // for anything from 9 to 16 bits.
        const CallResult unpacked = unpack(bytes_of(bytes.values), scalar(static_cast<double>(n)));
        expect_clean_success(unpacked);
        EXPECT_EQ(unpacked.outputs[0].kind, Kind::Double);
        EXPECT_EQ(unpacked.outputs[0].rows, n);
        EXPECT_EQ(unpacked.outputs[0].cols, 1u);
        EXPECT_EQ(unpacked.values(0), bits) << n;
    }
}

TEST(BitPacking, EveryClassAndShapeOfBitsPacksAlike)
{
    // 29 bits fill 3 bytes and 5 places of a fourth, so every class is also tried on a padded last
    // byte.
    const std::vector<double> bits = random_bits(29, 7);
    const std::vector<double> expected = reference_pack(bits);
    // 0 and 1 are exact in each of these classes, so a single expected result serves them all.
    for (Kind kind : {Kind::Double, Kind::Single, Kind::Logical, Kind::Int8, Kind::Uint8, Kind::Int16, Kind::Uint16,
                      Kind::Int32, Kind::Uint32, Kind::Int64, Kind::Uint64}) {
        for (bool as_row : {false, true}) {
            const Input input = as_row ? of_kind(kind, 1, bits.size(), bits) : of_kind(kind, bits.size(), 1, bits);
            const CallResult r = pack(input);
            expect_clean_success(r);
            EXPECT_EQ(r.values(0), expected) << ivc_host::kind_name(kind);
            // The output is a column even when the bits came in as a row.
            EXPECT_EQ(r.outputs[0].cols, 1u);
        }
    }
    // Empty arrays of any shape hold no bits.
    for (const Input& none : {empty(0, 0), empty(0, 5), empty(3, 0)}) {
        const CallResult r = pack(none);
        expect_clean_success(r);
        EXPECT_EQ(r.outputs[0].rows, 0u);
        EXPECT_EQ(r.outputs[0].cols, 1u);
    }
}

TEST(BitPacking, UnpackReadsOnlyTheBitsAskedFor)
{
    // The padding of the last byte, and every byte after, is not read as bits.
    const std::vector<double> bytes = {0xA5, 0xFF, 0x81};
    // The three bytes written out, highest place first: 0xA5 is 10100101, 0xFF is 11111111 and
    // 0x81 is 10000001.
    const std::vector<double> all = {1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1};
    for (size_t n : {0, 3, 8, 9, 23, 24}) {
        // The first n bits are expected: for n = 9, all eight of 0xA5 and the first of 0xFF. At 24
        // the bytes are used up exactly, which is the largest count allowed.
        const std::vector<double> expected(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
        for (Kind count_kind : {Kind::Double, Kind::Uint8, Kind::Int32}) {
            const CallResult r = unpack(of_kind(Kind::Uint8, 1, 3, bytes), of_kind(count_kind, 1, 1, {double(n)}));
            expect_clean_success(r);
            EXPECT_EQ(r.values(0), expected) << n;
        }
    }
    // With no bytes the upper limit is 8 times 0, so a count of 0 is still accepted.
    expect_clean_success(unpack(of_kind(Kind::Uint8, 0, 0), scalar(0)));
}

TEST(BitPacking, RefusesWhatIsNotABitArray)
{
    const std::string class_message = "Input bit array must be a real, full numeric or logical array";
    struct Case {
        Input bits;
        std::string message;
        std::string identifier;
    };
    // Both inputs hold valid bits and differ from an accepted column only in the flag set on them,
    // so the refusal must come from that flag.
    Input complex_bits = column({0, 1});
    complex_bits.complex = true;
    Input sparse_bits = column({0, 1});
    sparse_bits.sparse = true;
    // Bad values sit both within the first eight bits and at the ninth, so a check that covered
    // only the first full byte, or only the leftover bits, would miss some cases. The 0.5 and NaN
    // entries catch a check that merely tests for nonzero.
    const Case cases[] = {
        {matrix(2, 2, {0, 1, 1, 0}), "Input bit array must be a vector", "ivc:bitsNotVector"},
        {text("0101"), class_message, "ivc:badBitsClass"},
        {complex_bits, class_message, "ivc:badBitsClass"},
        {sparse_bits, class_message, "ivc:badBitsClass"},
        {of_kind(Kind::Cell, 1, 1), class_message, "ivc:badBitsClass"},
        {column({0, 1, 2}), "Input bit array must hold only 0s and 1s", "ivc:badBitValue"},
        {column({0, 1, 0.5}), "Input bit array must hold only 0s and 1s", "ivc:badBitValue"},
        {column({0, -1}), "Input bit array must hold only 0s and 1s", "ivc:badBitValue"},
        {column({1, 0, 0, 0, 0, 0, 0, 0, std::nan("")}), "Input bit array must hold only 0s and 1s", "ivc:badBitValue"},
        {of_kind(Kind::Int8, 9, 1, {0, 0, 0, 0, 0, 0, 0, 0, -1}), "Input bit array must hold only 0s and 1s",
         "ivc:badBitValue"},
        {of_kind(Kind::Uint8, 3, 1, {1, 1, 255}), "Input bit array must hold only 0s and 1s", "ivc:badBitValue"},
    };
    for (const Case& c : cases) expect_refused_with(pack(c.bits), c.message, c.identifier);

    expect_refused_with(ivc_host::call_module(PACK_BITS, 1, {}), "One input required", "ivc:badArgumentCount");
    expect_refused_with(ivc_host::call_module(PACK_BITS, 1, {column({1}), column({1})}), "One input required",
                        "ivc:badArgumentCount");
    // The input is valid, so the number of outputs asked for is the only ground for refusal.
    expect_refused_with(ivc_host::call_module(PACK_BITS, 2, {column({1})}), "Too many output arguments",
                        "ivc:tooManyOutputs");
}

TEST(BitPacking, UnpackRefusesBadBytesAndBitCounts)
{
    // Two bytes allow counts from 0 to 16, which makes 17 in the table below the first value too
    // large.
    const Input bytes = of_kind(Kind::Uint8, 2, 1, {0xF0, 0x0F});
    // A wrong class or shape and a value out of range share the identifier ivc:badBitCount, so
    // only the message tells the two refusals apart.
    const std::string count_class = "Bit count must be a real numeric scalar";
    const std::string count_value = "Bit count must be a whole number from 0 to 8 times the number of bytes";
    Input complex_count = scalar(3);
    complex_count.complex = true;
    struct Case {
        Input bytes;
        Input nbits;
        std::string message;
        std::string identifier;
    };
    // Each entry has one thing wrong. The first three pair bad bytes with a count of 8, which
    // their size would allow; the others, except the one with no bytes, pair the valid two bytes
    // with a bad count. With no bytes, even a count of 1 is beyond the limit.
    const Case cases[] = {
        {of_kind(Kind::Uint8, 2, 2, {1, 2, 3, 4}), scalar(8), "Input byte array must be a vector", "ivc:bytesNotVector"},
        {column({240, 15}), scalar(8), "Input byte array must be a real, full uint8 array", "ivc:badBytesClass"},
        {of_kind(Kind::Int8, 2, 1, {1, 2}), scalar(8), "Input byte array must be a real, full uint8 array",
         "ivc:badBytesClass"},
        {bytes, column({1, 2}), count_class, "ivc:badBitCount"},
        {bytes, empty(0, 0), count_class, "ivc:badBitCount"},
        {bytes, text("8"), count_class, "ivc:badBitCount"},
        {bytes, of_kind(Kind::Logical, 1, 1, {1}), count_class, "ivc:badBitCount"},
        {bytes, complex_count, count_class, "ivc:badBitCount"},
        {bytes, scalar(17), count_value, "ivc:badBitCount"},
        {bytes, scalar(-1), count_value, "ivc:badBitCount"},
        {bytes, scalar(2.5), count_value, "ivc:badBitCount"},
        {bytes, scalar(std::nan("")), count_value, "ivc:badBitCount"},
        {bytes, scalar(INFINITY), count_value, "ivc:badBitCount"},
        {of_kind(Kind::Uint8, 0, 0), scalar(1), count_value, "ivc:badBitCount"},
        {bytes, of_kind(Kind::Int16, 1, 1, {-3}), count_value, "ivc:badBitCount"},
    };
    for (const Case& c : cases) expect_refused_with(unpack(c.bytes, c.nbits), c.message, c.identifier);

    expect_refused_with(ivc_host::call_module(UNPACK_BITS, 1, {bytes}), "Two inputs required", "ivc:badArgumentCount");
    expect_refused_with(ivc_host::call_module(UNPACK_BITS, 2, {bytes, scalar(3)}), "Too many output arguments",
                        "ivc:tooManyOutputs");
}

// Both calls have valid arguments, so the failed output array is the only thing that can end them.
// The shared check also requires that no memory block or array is left behind on this path.
TEST(BitPacking, AnOutputTheHostCannotMakeIsReportedCleanly)
{
    ivc_host::FailurePlan plan;
    plan.matrix = 1;
    expect_refused_with(ivc_host::call_module(PACK_BITS, 1, {column({1, 0, 1})}, plan), "Couldn't create output array",
                        "ivc:outOfMemory");
    // A count of 8 is the most that one byte allows, so the argument checks pass and the call gets
    // as far as creating its output.
    expect_refused_with(ivc_host::call_module(UNPACK_BITS, 1, {of_kind(Kind::Uint8, 1, 1, {3}), scalar(8)}, plan),
                        "Couldn't create output array", "ivc:outOfMemory");
}

}  // namespace
