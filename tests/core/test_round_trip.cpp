#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "coding_helpers.h"

using namespace ivc_test;
using ivc::StreamForm;

namespace {

Matrix first_rows(const Matrix& m, int32_t n)
{
    Matrix head;
    head.N = n;
    head.K = m.K;
    head.data.resize(static_cast<size_t>(n) * m.K);
    for (int32_t k = 0; k < m.K; ++k) {
        std::copy_n(m.data.begin() + static_cast<ptrdiff_t>(k) * m.N, n,
                    head.data.begin() + static_cast<ptrdiff_t>(k) * n);
    }
    return head;
}

}  // namespace

TEST(RoundTrip, RandomProperRowsComeBackAndTheBitAccountMatchesTheEncoder)
{
    std::mt19937_64 rng(20261222);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int iteration = 0; iteration < 300; ++iteration) {
        const auto K = static_cast<int32_t>(std::exp(unit(rng) * std::log(3000.0)));
        const auto N = static_cast<int32_t>(rng() % std::max<int32_t>(2, 200000 / (K + 100)));
        SCOPED_TRACE("iteration " + std::to_string(iteration) + ", N " + std::to_string(N) + ", K " +
                     std::to_string(K));
        const Matrix m = random_proper_matrix(rng, N, std::max<int32_t>(K, 1));
        const std::vector<double> letters = random_letters(rng, m);
        const Bits terminated = encode(m, letters, StreamForm::Terminated);
        const Bits open = encode(m, letters, StreamForm::Open);
        ASSERT_TRUE(std::equal(open.begin(), open.end(), terminated.begin()));

        const Decoded alone = decode(as_doubles(terminated), m);
        ASSERT_EQ(alone.letters, letters);
        EXPECT_EQ(alone.count, N);
        EXPECT_EQ(alone.terminated_length, static_cast<int32_t>(terminated.size()));
        EXPECT_EQ(alone.open_length, static_cast<int32_t>(open.size()));

        // Whatever valid bits follow a terminated stream change nothing.
        std::vector<double> followed = as_doubles(terminated);
        const int extra = static_cast<int>(rng() % 40);
        for (int i = 0; i < extra; ++i) followed.push_back(i % 7 == 3 ? 0.5 : static_cast<double>(rng() & 1));
        const Decoded with_tail = decode(followed, m);
        EXPECT_EQ(with_tail.letters, letters);
        EXPECT_EQ(with_tail.terminated_length, alone.terminated_length);
        EXPECT_EQ(with_tail.open_length, alone.open_length);

        // Whatever the bits, the bit account is the encoder's length for the letters decoded.
        std::vector<double> noise(rng() % 64);
        for (double& b : noise) b = static_cast<double>(rng() & 1);
        const Decoded guessed = decode(noise, m);
        const Matrix head = first_rows(m, guessed.count);
        const std::vector<double> decoded(guessed.letters.begin(), guessed.letters.begin() + guessed.count);
        EXPECT_EQ(guessed.terminated_length,
                  static_cast<int32_t>(encode(head, decoded, StreamForm::Terminated).size()));
        EXPECT_EQ(guessed.open_length, static_cast<int32_t>(encode(head, decoded, StreamForm::Open).size()));
    }
}

// Every copy of the coding runs and the tile build this build and CPU can run
// (baseline or LZCNT, plain or AVX2 tiles, the decoder's one-by-one or vector
// letter search, whose widths change at 4, 8, 16 and 32 letters; the walk,
// which builds the next tile ahead up to TILE_AHEAD_MAX_K letters and each
// tile in turn above, a tile or a group at a time) against the plain pair:
// the same bits, letters, counts and lengths, for streams, tails, cut
// streams and foreign bits.
TEST(RoundTrip, EveryCodePathCodesAsThePlainOne)
{
    const std::vector<ivc::CodePaths> paths = ivc::runnable_paths();
    ASSERT_FALSE(paths.empty());
    ASSERT_FALSE(paths[0].lzcnt || paths[0].avx2_tiles || paths[0].vector_search);
    std::mt19937_64 rng(31);
    for (const int32_t K : {1, 2, 3, 4, 5, 8, 9, 16, 17, 19, 20, 31, 32, 33, 64, 65, 256, 2000}) {
        for (int trial = 0; trial < 6; ++trial) {
            const int32_t N = static_cast<int32_t>(rng() % 300);
            const Matrix m = random_proper_matrix(rng, N, K);
            const std::vector<double> letters = random_letters(rng, m);
            const Bits terminated = encode(m, letters, StreamForm::Terminated, nullptr, -1, paths[0]);
            const Bits open = encode(m, letters, StreamForm::Open, nullptr, -1, paths[0]);
            std::vector<double> cut = as_doubles(terminated);
            cut.resize(cut.size() / 3);
            std::vector<double> noise(rng() % 200);
            for (double& b : noise) b = static_cast<double>(rng() & 1);
            for (const ivc::CodePaths& p : paths) {
                SCOPED_TRACE(testing::Message() << "K " << K << " N " << N << " lzcnt " << p.lzcnt << " avx2 "
                                                << p.avx2_tiles << " vector search " << p.vector_search);
                EXPECT_EQ(encode(m, letters, StreamForm::Terminated, nullptr, -1, p), terminated);
                EXPECT_EQ(encode(m, letters, StreamForm::Open, nullptr, -1, p), open);
                for (const std::vector<double>& bits : {as_doubles(terminated), as_doubles(open), cut, noise}) {
                    const Decoded want = decode(bits, m, nullptr, paths[0]);
                    const Decoded got = decode(bits, m, nullptr, p);
                    EXPECT_EQ(got.letters, want.letters);
                    EXPECT_EQ(got.count, want.count);
                    EXPECT_EQ(got.terminated_length, want.terminated_length);
                    EXPECT_EQ(got.open_length, want.open_length);
                }
            }
        }
    }
}
