// Helpers for the gateway tests of the stream modules: refusals with an
// identifier, and the state a call hands to the next one.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "gateway_helpers.h"

namespace gateway_test {

// A call refused with `identifier` and `message`: nothing handed over, nothing left behind.
inline void expect_refused(const CallResult& r, const std::string& identifier, const std::string& message)
{
    EXPECT_EQ(r.identifier, identifier);
    expect_refused(r, message);
}

// The array a call returned in `slot` (the state, in slot 1), as the input of
// the next call. A test failure, and [], when the call handed over none.
inline Input state_of(const CallResult& r, size_t slot = 1)
{
    if (slot >= r.outputs.size() || !r.outputs[slot].set) {
        ADD_FAILURE() << "no array in output slot " << slot + 1 << (r.raised ? ": " + r.message : "");
        return ivc_host::empty(0, 0);
    }
    return ivc_host::as_input(r.outputs[slot]);
}

// True when the call created no array and allocated no memory.
inline bool allocated_nothing(const CallResult& r)
{
    for (const char* f : {"mxMalloc", "mxCalloc", "mxRealloc", "mxCreateDoubleMatrix_700", "mxCreateDoubleMatrix",
                          "mxCreateDoubleScalar", "mxCreateStructMatrix"}) {
        if (called(r, f)) return false;
    }
    return true;
}

}  // namespace gateway_test
