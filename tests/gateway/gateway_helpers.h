// Helpers for the gateway tests: modules called through the test host, with
// the checks every call shares.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_gateways.h"
#include "tests/core/coding_helpers.h"

namespace gateway_test {

using ivc_host::CallResult;
using ivc_host::Input;
using ivc_host::Module;
using Rows = std::vector<std::vector<double>>;

inline Input rows_of(const Rows& rows, size_t cols_if_no_rows = 0)
{
    return ivc_host::matrix_of_rows(rows, cols_if_no_rows);
}

inline Input repeated(const std::vector<double>& row, size_t n) { return rows_of(Rows(n, row)); }

// Nothing the host noticed, nothing left for it to reclaim.
inline void expect_clean(const CallResult& r)
{
    for (const std::string& f : r.faults) ADD_FAILURE() << "host fault: " << f;
    EXPECT_EQ(r.blocks_left, 0) << "memory blocks left behind";
    EXPECT_EQ(r.arrays_left, 0) << "arrays left in no output slot";
}

// A call that raised `message`: nothing handed over, nothing left behind.
inline void expect_refused(const CallResult& r, const std::string& message)
{
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.message, message);
    EXPECT_TRUE(r.outputs.empty());
    expect_clean(r);
}

// A call that succeeded with nothing left behind.
inline void expect_clean_success(const CallResult& r)
{
    EXPECT_FALSE(r.raised) << r.message;
    expect_clean(r);
}

inline bool called(const CallResult& r, const std::string& function)
{
    for (const auto& call : r.calls) {
        if (call.function == function) return true;
    }
    return false;
}

// True when the call read no input data and allocated nothing.
inline bool touched_nothing(const CallResult& r)
{
    for (const char* f : {"mxGetPr", "mxGetData", "mxMalloc", "mxCalloc", "mxRealloc",
                          "mxCreateDoubleMatrix_700", "mxCreateDoubleMatrix"}) {
        if (called(r, f)) return false;
    }
    return true;
}

using ivc_test::as_doubles;

}  // namespace gateway_test
