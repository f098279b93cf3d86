// Reads a fuzzer's bytes as the few kinds of values the targets need.
//
// Every read succeeds: past the end of the input a read yields 0, so every byte
// string is a valid input and a short input is a simple case. The encoding is
// plain so that seeds can be written by hand (fuzz/write_seeds.py mirrors it):
//
//   byte      one byte
//   number    a tag byte, then:
//               0 .. 63    the special value SPECIAL_NUMBERS[tag] (see below)
//               64 .. 191  the whole number tag - 64 (0 .. 127)
//               192 .. 254 two bytes m (little endian) and one byte e:
//                          (m + 1) * 2^(e - 128), negated when tag is odd
//               255        eight bytes, the IEEE bit pattern (little endian)
//   shape     see letter_count() and position_count()
//
// REQUIRE() ends the process with a message naming the broken property, which
// libFuzzer reports as a crash and the replay test as a failure.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#define REQUIRE(condition)                                                                     \
    do {                                                                                       \
        if (!(condition)) ::ivc_fuzz::broken_property(#condition, __FILE__, __LINE__);         \
    } while (0)

namespace ivc_fuzz {

[[noreturn]] inline void broken_property(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, condition);
    std::abort();
}

// Values at the edges of the scaling, the bit test and the letter conversion.
inline constexpr double SPECIAL_NUMBERS[] = {
    0.0, -0.0, 1.0, 0.5, 0.999, 2.0, -1.0,
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    1e-305, 1e-304, 1e308, std::numeric_limits<double>::max(),
    std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
    25.0, 15.0, 1000.0, 1e-9, 3.0, 0x1p52, 0x1p63, 0x1p31, -0x1p31, 4294967297.0,
    2.9, -0.7, 1e-323, 16383.0, 16384.0, 0.1, 0.2, 0.3, 0.4, 1e300, 1e-300, -1e308,
    0.001, 2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0, 0x1p-1022, 9.1133e-305,
    1.0000000000000002, 0.9999999999999999, -0.5, 1e-310, 65535.0, 65536.0, 0x1p32,
    0x1p32 + 5.0, -0x1p32, 1e16, 7.0, 4096.0, 0x1p-970, 0x1p1023, 1e-320, 8.5, 100.0, 16385.0,
    0x1p-64};
static_assert(sizeof SPECIAL_NUMBERS / sizeof SPECIAL_NUMBERS[0] == 64, "one value per tag");

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool exhausted() const { return position_ >= size_; }

    uint8_t byte() { return exhausted() ? 0 : data_[position_++]; }

    uint32_t two_bytes()
    {
        const uint32_t low = byte();
        return low | (uint32_t{byte()} << 8);
    }

    double number()
    {
        const uint8_t tag = byte();
        if (tag < 64) return SPECIAL_NUMBERS[tag];
        if (tag < 192) return static_cast<double>(tag - 64);
        if (tag < 255) {
            const double mantissa = static_cast<double>(two_bytes()) + 1.0;
            const double value = std::ldexp(mantissa, static_cast<int>(byte()) - 128);
            return (tag & 1) != 0 ? -value : value;
        }
        uint64_t pattern = 0;
        for (int i = 0; i < 8; ++i) pattern |= uint64_t{byte()} << (8 * i);
        double value;
        std::memcpy(&value, &pattern, sizeof value);
        return value;
    }

    // Mostly small alphabets, sometimes the sizes at the edges of the scaling.
    int32_t letter_count()
    {
        static constexpr int32_t LARGE[] = {255, 256, 4096, 16382, 16383, 16384, 16385, 20000};
        const uint8_t b = byte();
        if (b < 248) return b % 17;
        return LARGE[b % 8];
    }

    // 0 .. limit positions; small counts are the common case.
    int32_t position_count(int32_t limit)
    {
        const uint8_t b = byte();
        const int32_t n = b < 192 ? b % 9 : static_cast<int32_t>(two_bytes());
        return n % (limit + 1);
    }

    // A bit-vector element: mostly 0 and 1, sometimes a value at the edge of the
    // bit test (0.5, -0, NaN, 2, ...), sometimes any number.
    double bit_element()
    {
        static constexpr double EDGES[] = {0.5, -0.0, 0.999, 1.0000000000000002, 2.0, -1.0,
                                           std::numeric_limits<double>::quiet_NaN(), -1e-300};
        const uint8_t b = byte();
        if (b < 232) return static_cast<double>(b & 1);
        if (b < 248) return EDGES[b % 8];
        return number();
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// `count` numbers; once the input runs out, the numbers read so far repeat
// (1.0 when there are none), so a few bytes can describe a large alphabet.
inline std::vector<double> read_numbers(FuzzInput& in, size_t count)
{
    std::vector<double> values;
    values.reserve(count);
    size_t read = 0;
    while (values.size() < count) {
        if (!in.exhausted()) {
            values.push_back(in.number());
            ++read;
        } else {
            values.push_back(read == 0 ? 1.0 : values[values.size() % read]);
        }
    }
    return values;
}

// Small whole weights (0 .. 255), 1 once the input runs out: almost always
// proper rows, so that runs get past the encoder's checks.
inline std::vector<double> read_weights(FuzzInput& in, size_t count)
{
    std::vector<double> values(count);
    for (double& v : values) v = in.exhausted() ? 1.0 : static_cast<double>(in.byte());
    return values;
}

}  // namespace ivc_fuzz
