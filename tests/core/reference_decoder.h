// The decoder written out step by step as the stream format reads: one
// element per shift, the renormalisation pass by pass, the letter by a linear
// search. Slow on purpose: the tests and the fuzzers hold the decoder's look-
// ahead, closed-form renormalisation and searches to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "coding_helpers.h"
#include "decoder/interval_decoder.h"

namespace ivc_test {

struct ReferenceRun {
    std::vector<double> letters;
    int32_t count = 0;
    int32_t resolved = 0;
    int32_t pending = 0;
    std::string failure;  // "" when the run ended normally
};

class ReferenceDecoder {
public:
    ReferenceDecoder(const std::vector<double>& bits) : bits_(bits)
    {
        for (int i = 0; i < 16; ++i) {
            value_ = 2 * value_;
            if (next_ < static_cast<int32_t>(bits_.size())) value_ += static_cast<int32_t>(checked(bits_[next_++]));
        }
    }

    int32_t decode(const int32_t* cf, int32_t K)
    {
        if (!ivc::table_is_proper(cf, K) && !ivc::table_is_all_zero(cf, K)) throw ivc::CoderError{ivc::MSG_IMPROPER_TABLE};
        const int32_t total = cf[K];
        const int32_t range = high_ - low_ + 1;
        const int32_t cum = ((value_ - low_ + 1) * total - 1) / range;
        int32_t s = 1;
        while (s <= K && cf[s] <= cum) ++s;
        if (s > K) throw ivc::CoderError{ivc::MSG_BAD_SYMBOL};
        high_ = low_ + (range * cf[s]) / total - 1;
        low_ = low_ + (range * cf[s - 1]) / total;
        if (high_ < low_) throw ivc::CoderError{ivc::MSG_BAD_RANGE};
        for (;;) {
            if (high_ < ivc::HALF) {
                resolved_ += pending_ + 1;
                pending_ = 0;
            } else if (low_ >= ivc::HALF) {
                low_ -= ivc::HALF;
                high_ -= ivc::HALF;
                value_ -= ivc::HALF;
                resolved_ += pending_ + 1;
                pending_ = 0;
            } else if (low_ >= ivc::QUARTER && high_ < ivc::THREE_QUARTERS) {
                low_ -= ivc::QUARTER;
                high_ -= ivc::QUARTER;
                value_ -= ivc::QUARTER;
                ++pending_;
            } else {
                return s;
            }
            low_ = 2 * low_;
            high_ = 2 * high_ + 1;
            if (next_ < static_cast<int32_t>(bits_.size())) {
                // The double sum of 2 * value and the element, truncated toward zero.
                value_ = static_cast<int32_t>(2.0 * value_ + checked(bits_[next_++]));
            } else {
                filler_ = 1 - filler_;
                value_ = 2 * value_ + filler_;
            }
        }
    }

    int32_t value() const { return value_; }
    int32_t resolved() const { return resolved_; }
    int32_t pending() const { return pending_; }

private:
    static double checked(double b)
    {
        if (!(b >= 0.0 && b <= 1.0)) throw ivc::CoderError{ivc::MSG_BAD_INPUT_BIT};
        return b;
    }

    const std::vector<double>& bits_;
    int32_t low_ = 0;
    int32_t high_ = ivc::CODE_MAX;
    int32_t value_ = 0;
    int32_t pending_ = 0;
    int32_t resolved_ = 0;
    int32_t next_ = 0;
    int32_t filler_ = 0;
};

// A whole run with the stop rule; every failure is caught as its message.
inline ReferenceRun reference_decode(const std::vector<double>& bits, const Matrix& m)
{
    ReferenceRun run;
    run.letters.assign(static_cast<size_t>(m.N), 0.0);
    run.failure = failure_of([&] {
        ReferenceDecoder decoder(bits);
        std::vector<int32_t> cf(static_cast<size_t>(m.K) + 1);
        for (int32_t j = 0; j < m.N; ++j) {
            ivc::build_cf(m.data.data(), m.N, m.K, j, cf.data(), ivc::TableFor::Decoder);
            run.letters[j] = decoder.decode(cf.data(), m.K);
            ++run.count;
            run.resolved = decoder.resolved();
            run.pending = decoder.pending();
            if (decoder.resolved() >= static_cast<int32_t>(bits.size())) break;
        }
        run.resolved = decoder.resolved();
        run.pending = decoder.pending();
    });
    return run;
}

}  // namespace ivc_test
