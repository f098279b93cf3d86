// The values the host's array classes hold, for the targets that build host
// arrays: a double made into one that `kind` holds exactly, so that a module's
// conversion gives it back unchanged.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "test_host.h"

namespace ivc_fuzz {

// True for the classes that carry numbers (not cell, struct, function handle).
inline bool holds_numbers(ivc_host::Kind kind)
{
    using ivc_host::Kind;
    return kind != Kind::Cell && kind != Kind::Struct && kind != Kind::FunctionHandle && kind != Kind::Unknown;
}

// v when it is a whole number in [lowest, highest], else the nearest bound
// (NaN gives 0): a value an integer class holds exactly.
inline double whole_within(double v, double lowest, double highest)
{
    if (std::isnan(v)) return 0.0;
    return std::min(std::max(std::trunc(v), lowest), highest);
}

// The value `kind` holds for v.
inline double held_by(ivc_host::Kind kind, double v)
{
    using ivc_host::Kind;
    switch (kind) {
        case Kind::Double: return v;
        case Kind::Single:
            if (std::isfinite(v) && std::fabs(v) > FLT_MAX) v = std::copysign(FLT_MAX, v);
            return static_cast<double>(static_cast<float>(v));
        case Kind::Logical: return v != 0.0 ? 1.0 : 0.0;
        case Kind::Int8: return whole_within(v, -128.0, 127.0);
        case Kind::Uint8: return whole_within(v, 0.0, 255.0);
        case Kind::Int16: return whole_within(v, -32768.0, 32767.0);
        case Kind::Uint16:
        case Kind::Char: return whole_within(v, 0.0, 65535.0);
        case Kind::Int32: return whole_within(v, -2147483648.0, 2147483647.0);
        case Kind::Uint32: return whole_within(v, 0.0, 4294967295.0);
        case Kind::Int64: return whole_within(v, -0x1p63, 0x1p62);
        case Kind::Uint64: return whole_within(v, 0.0, 0x1p63);
        default: return 0.0;
    }
}

}  // namespace ivc_fuzz
