// The test host must catch the faults a real host would suffer from; the
// gateway tests and the fuzzers rely on it. Each fake gateway below commits one.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "test_host.h"

using ivc_host::CallResult;
using ivc_host::FailurePlan;
using ivc_host::Kind;
using ivc_host::call_module;

namespace {

void swallows_the_error(int, mxArray**, int, const mxArray**)
{
    try {
        mexErrMsgTxt("stop");
    } catch (const std::exception&) {
    }
}

void leaks_a_block(int, mxArray**, int, const mxArray**) { mxMalloc(10); }

void leaks_an_array(int, mxArray* plhs[], int, const mxArray**)
{
    plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
    mxCreateDoubleMatrix(2, 2, mxREAL);
}

void reads_int32_as_doubles(int, mxArray**, int, const mxArray* prhs[]) { mxGetPr(prhs[0]); }

void reads_a_shape_only_array(int, mxArray**, int, const mxArray* prhs[]) { mxGetData(prhs[0]); }

void sets_a_slot_not_requested(int, mxArray* plhs[], int, const mxArray**)
{
    plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
    plhs[1] = mxCreateDoubleMatrix(1, 1, mxREAL);
}

void lets_an_exception_escape(int, mxArray**, int, const mxArray**) { throw std::runtime_error("oops"); }

void frees_twice(int, mxArray**, int, const mxArray**)
{
    void* block = mxMalloc(8);
    mxFree(block);
    mxFree(block);
}

void writes_its_input(int, mxArray**, int, const mxArray* prhs[]) { mxGetPr(prhs[0])[0] = 5; }

void hands_back_its_input(int, mxArray* plhs[], int, const mxArray* prhs[])
{
    plhs[0] = const_cast<mxArray*>(prhs[0]);
}

// Allocates, frees, prints and raises: a well-behaved failing module.
void raises_after_cleaning_up(int, mxArray* plhs[], int, const mxArray**)
{
    plhs[0] = mxCreateDoubleMatrix_700(1, 1, mxREAL);
    void* block = mxCalloc(3, 4);
    mexPrintf("%d%%\n", 5);
    mxFree(block);
    mexErrMsgTxt("failed\n");
}

}  // namespace

TEST(TestHost, NamesEachFault)
{
    struct Case {
        const char* name;
        ivc_host::Gateway gateway;
        int nlhs;
        ivc_host::Input input;
        std::string fault;
    };
    const ivc_host::Input doubles = ivc_host::column({1, 2});
    const std::vector<Case> cases = {
        {"swallowed error", swallows_the_error, 1, doubles, "the gateway returned normally after mexErrMsgTxt"},
        {"int32 through mxGetPr", reads_int32_as_doubles, 1, ivc_host::of_kind(Kind::Int32, 1, 1, {7}),
         "mxGetPr on in1, a int32 array"},
        {"complex through mxGetPr", reads_int32_as_doubles, 1, [] {
             ivc_host::Input c = ivc_host::column({1});
             c.complex = true;
             return c;
         }(),
         "mxGetPr on in1, a complex double array"},
        {"shape-only data", reads_a_shape_only_array, 1, ivc_host::shape_only(1u << 31, 1),
         "mxGetData on in1, which has no data to read"},
        {"slot 2 with nlhs 0", sets_a_slot_not_requested, 0, doubles,
         "output slot 2 set, beyond the outputs requested"},
        {"escaping exception", lets_an_exception_escape, 1, doubles, "a C++ exception escaped the gateway: oops"},
        {"double free", frees_twice, 1, doubles, "mxFree of a pointer the host did not hand out (or freed twice)"},
        {"written input", writes_its_input, 1, doubles, "input 1 was modified"},
        {"input as output", hands_back_its_input, 1, doubles,
         "output slot 1 holds an array the module did not create"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CallResult r = call_module(c.gateway, c.nlhs, {c.input});
        ASSERT_EQ(r.faults.size(), 1u);
        EXPECT_EQ(r.faults[0], c.fault);
        EXPECT_FALSE(r.clean());
    }
}

TEST(TestHost, ReclaimsAndReportsWhatIsLeft)
{
    const CallResult block = call_module(leaks_a_block, 1, {});
    EXPECT_EQ(block.blocks_left, 1);
    EXPECT_EQ(block.bytes_left, 10u);
    EXPECT_FALSE(block.clean());

    const CallResult array = call_module(leaks_an_array, 1, {});
    EXPECT_EQ(array.arrays_left, 1);
    EXPECT_TRUE(array.outputs[0].set);
    EXPECT_FALSE(array.clean());
}

TEST(TestHost, UnwindsOnErrorAndDiscardsOutputs)
{
    const CallResult r = call_module(raises_after_cleaning_up, 2, {});
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.message, "failed\n");
    EXPECT_EQ(r.console, "5%\n");
    EXPECT_TRUE(r.outputs.empty());
    EXPECT_EQ(r.outputs_discarded, 1);
    EXPECT_TRUE(r.clean());
    EXPECT_EQ(r.call_texts(), (std::vector<std::string>{
                                  "mxCreateDoubleMatrix_700(1, 1, real) -> a1",
                                  "mxCalloc(3, 4) -> b1",
                                  "mexPrintf(\"5%\\n\")",
                                  "mxFree(b1)",
                                  "mexErrMsgTxt(\"failed\\n\")",
                              }));
}

TEST(TestHost, FailsTheRequestedAllocation)
{
    struct Case {
        const char* name;
        FailurePlan plan;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {"none", {}, {"mxCreateDoubleMatrix_700(1, 1, real) -> a1", "mxCalloc(3, 4) -> b1"}},
        {"first matrix", {0, 0, 1, 0, 0}, {"mxCreateDoubleMatrix_700(1, 1, real) -> null", "mxCalloc(3, 4) -> b1"}},
        {"first allocation", {1, 0, 0, 0, 0}, {"mxCreateDoubleMatrix_700(1, 1, real) -> a1", "mxCalloc(3, 4) -> null"}},
        {"second of any kind", {0, 0, 0, 2, 0}, {"mxCreateDoubleMatrix_700(1, 1, real) -> a1", "mxCalloc(3, 4) -> null"}},
        {"over 11 bytes", {0, 0, 0, 0, 11}, {"mxCreateDoubleMatrix_700(1, 1, real) -> a1", "mxCalloc(3, 4) -> null"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CallResult r = call_module(raises_after_cleaning_up, 1, {}, c.plan);
        const std::vector<std::string> texts = r.call_texts();
        ASSERT_GE(texts.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 2), c.texts);
        EXPECT_EQ(r.allocating_calls, 2);
    }
}
