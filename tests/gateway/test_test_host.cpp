// The test host must catch the faults a real host would suffer from; the
// gateway tests and the fuzzers rely on it. Each fake gateway below commits one.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "stream_helpers.h"
#include "test_host.h"

using ivc_host::CallResult;
using ivc_host::FailurePlan;
using ivc_host::Input;
using ivc_host::Kind;
using ivc_host::Output;
using ivc_host::call_module;
using ivc_host::scalar;
using ivc_host::structure;
using ivc_host::text;

namespace {

// Relies on mexErrMsgTxt unwinding by a C++ exception that derives from std::exception. The
// handler absorbs it, so the gateway returns as if it had succeeded, which the host has to notice
// from its own record of the raise.
void swallows_the_error(int, mxArray**, int, const mxArray**)
{
    try {
        mexErrMsgTxt("stop");
    } catch (const std::exception&) {
    }
}

// The 10 bytes are what ReclaimsAndReportsWhatIsLeft reads back as bytes_left.
void leaks_a_block(int, mxArray**, int, const mxArray**) { mxMalloc(10); }

// Two arrays are created but one reaches a slot. The 1 x 1 is an output; the 2 x 2 has no owner
// when the call returns and is the one counted in arrays_left.
void leaks_an_array(int, mxArray* plhs[], int, const mxArray**)
{
    plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
    mxCreateDoubleMatrix(2, 2, mxREAL);
}

// The call to mxGetPr is itself the fault; nothing is read through the pointer. NamesEachFault
// runs this once with an int32 input and once with a complex double, so the name covers just the
// first use.
void reads_int32_as_doubles(int, mxArray**, int, const mxArray* prhs[]) { mxGetPr(prhs[0]); }

void reads_a_shape_only_array(int, mxArray**, int, const mxArray* prhs[]) { mxGetData(prhs[0]); }

// Run with nlhs 0. The expected fault names slot 2 alone, so setting plhs[0] is accepted even when
// no output is requested, while plhs[1] is not.
void sets_a_slot_not_requested(int, mxArray* plhs[], int, const mxArray**)
{
    plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
    plhs[1] = mxCreateDoubleMatrix(1, 1, mxREAL);
}

void lets_an_exception_escape(int, mxArray**, int, const mxArray**) { throw std::runtime_error("oops"); }

// The first mxFree is in order. The second passes a pointer the host no longer lists as handed
// out, so the host reports it with the same message as a pointer it never knew.
void frees_twice(int, mxArray**, int, const mxArray**)
{
    void* block = mxMalloc(8);
    mxFree(block);
    mxFree(block);
}

// Overwrites the 1 of the input {1, 2} through the pointer mxGetPr returns, which is writable
// although prhs is const. The host therefore has to detect a changed input after the fact.
void writes_its_input(int, mxArray**, int, const mxArray* prhs[]) { mxGetPr(prhs[0])[0] = 5; }

// An output slot must hold an array the module created during the call. The cast gets an input
// past the compiler, so the check is left to the host at run time.
void hands_back_its_input(int, mxArray* plhs[], int, const mxArray* prhs[])
{
    plhs[0] = const_cast<mxArray*>(prhs[0]);
}

// Allocates, frees, prints and raises: a well-behaved failing module.
void raises_after_cleaning_up(int, mxArray* plhs[], int, const mxArray**)
{
    // The matrix goes straight into its slot, so when the raise below unwinds it is discarded with
    // the outputs and does not count as an array left behind.
    plhs[0] = mxCreateDoubleMatrix_700(1, 1, mxREAL);
    // 3 * 4 = 12 bytes, against 8 for the 1 x 1 matrix. The 11-byte limit in
    // FailsTheRequestedAllocation depends on these sizes to refuse this call and let the matrix
    // through. Neither pointer is dereferenced, so the function can also be run with one of them
    // null.
    void* block = mxCalloc(3, 4);
    mexPrintf("%d%%\n", 5);
    mxFree(block);
    mexErrMsgTxt("failed\n");
}

}  // namespace

// Runs each fake gateway with one input and expects exactly one fault with the exact text. A host
// that reported a second, follow-on fault for the same mistake would fail here too.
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
    // The texts count inputs and output slots from 1, so prhs[0] is in1 and plhs[1] is slot 2. The
    // shape-only input claims 1u << 31 = 2147483648 rows but carries no values, which is why
    // asking for its data is a fault.
    const std::vector<Case> cases = {
        {"swallowed error", swallows_the_error, 1, doubles, "the gateway returned normally after mexErrMsgTxt"},
        {"int32 through mxGetPr", reads_int32_as_doubles, 1, ivc_host::of_kind(Kind::Int32, 1, 1, {7}),
         "mxGetPr on in1, a int32 array"},
        {"complex through mxGetPr", reads_int32_as_doubles, 1, [] {
             // Setting the flag is enough to make the array complex for the host; no imaginary
             // values are given.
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
        // Must be an ASSERT: it ends the test before faults[0] is read from an empty list.
        ASSERT_EQ(r.faults.size(), 1u);
        EXPECT_EQ(r.faults[0], c.fault);
        EXPECT_FALSE(r.clean());
    }
}

// Things left behind are counted in blocks_left, bytes_left and arrays_left. Either kind must make
// clean() false.
TEST(TestHost, ReclaimsAndReportsWhatIsLeft)
{
    const CallResult block = call_module(leaks_a_block, 1, {});
    EXPECT_EQ(block.blocks_left, 1);
    EXPECT_EQ(block.bytes_left, 10u);
    EXPECT_FALSE(block.clean());

    const CallResult array = call_module(leaks_an_array, 1, {});
    EXPECT_EQ(array.arrays_left, 1);
    // The array in the slot is still delivered as an output; what is left over does not cancel the
    // result.
    EXPECT_TRUE(array.outputs[0].set);
    EXPECT_FALSE(array.clean());
}

// Raising an error is a legitimate way to end a call: clean() stays true provided nothing is left
// over. Two outputs are requested but one slot was filled, hence outputs_discarded is 1 while
// outputs is empty.
TEST(TestHost, UnwindsOnErrorAndDiscardsOutputs)
{
    const CallResult r = call_module(raises_after_cleaning_up, 2, {});
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.message, "failed\n");
    EXPECT_EQ(r.console, "5%\n");
    EXPECT_TRUE(r.outputs.empty());
    EXPECT_EQ(r.outputs_discarded, 1);
    EXPECT_TRUE(r.clean());
    // The log labels arrays a1, a2 and so on and blocks b1, b2 and so on, each in order of
    // creation. Printed text is logged after formatting and with escapes, so "%d%%\n" with 5
    // appears as 5% followed by a backslash and an n.
    EXPECT_EQ(r.call_texts(), (std::vector<std::string>{
                                  "mxCreateDoubleMatrix_700(1, 1, real) -> a1",
                                  "mxCalloc(3, 4) -> b1",
                                  "mexPrintf(\"5%\\n\")",
                                  "mxFree(b1)",
                                  "mexErrMsgTxt(\"failed\\n\")",
                              }));
}

// Checks that a failure plan makes the chosen call return null and leaves the other one alone. The
// gateway always tries the matrix first and the block second, so the first two log lines tell
// which of them failed.
TEST(TestHost, FailsTheRequestedAllocation)
{
    struct Case {
        const char* name;
        // As the cases use them, the first number picks the nth block allocation to fail, the
        // third the nth array, the fourth the nth of either kind, and the fifth is the largest
        // size in bytes that still succeeds. Zero turns a number off. The second stays 0 in this
        // file.
        FailurePlan plan;
        std::vector<std::string> texts;
    };
    // In "second of any kind" the matrix is number 1 and mxCalloc number 2, so the block fails. In
    // "over 11 bytes" the matrix takes 8 and passes, while mxCalloc asks for 12 and gets null.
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
        // Guards the iterator range below, which needs two entries.
        ASSERT_GE(texts.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 2), c.texts);
        // A refused allocation is counted as well, so the total is 2 under each plan.
        EXPECT_EQ(r.allocating_calls, 2);
    }
}

namespace {

// Shared by xy_struct and the failure-plan test. Its order is the field order of the struct, and
// the field count 2 passed along with it must match its length.
const char* XY[] = {"x", "y"};

// A 1 x 1 struct of fields x and y holding these values (null: left unset).
mxArray* xy_struct(mxArray* x, mxArray* y)
{
    mxArray* s = mxCreateStructMatrix(1, 1, 2, XY);
    // The caller builds the values before the struct exists, so they take the lower labels:
    // xy_struct(mxCreateDoubleScalar(1), nullptr) makes the scalar a1 and the struct a2. The fault
    // texts further down depend on this. A value stored here belongs to the struct from then on.
    if (x != nullptr) mxSetField(s, 0, "x", x);
    if (y != nullptr) mxSetField(s, 0, "y", y);
    return s;
}

// [sum, state] = counter(values, state): a stateful module in miniature. The
// state is [] or {count, sum}, each a double scalar; anything else is refused.
void counter(int, mxArray* plhs[], int, const mxArray* prhs[])
{
    double count = 0;
    double sum = 0;
    const mxArray* state = prhs[1];
    // Skips the block for an empty double only, which is the starting state with count and sum at
    // 0. An empty struct or an empty char array still goes in and is refused.
    if (!mxIsEmpty(state) || !mxIsDouble(state)) {
        // The order matters: the struct test comes first because the host reports a fault when
        // mxGetNumberOfFields is called on something else.
        if (!mxIsStruct(state) || mxGetNumberOfElements(state) != 1 || mxGetNumberOfFields(state) != 2) {
            // For the same reason the field count is asked again only for a struct; any other
            // class is reported as -1 fields.
            mexErrMsgIdAndTxt("test:badState", "Not a counter state (%d fields)",
                              mxIsStruct(state) ? mxGetNumberOfFields(state) : -1);
        }
        // Two fields do not mean the right two. mxGetField returns null for a name the struct
        // lacks, so a renamed field is caught by the null checks below.
        const mxArray* c = mxGetField(state, 0, "count");
        const mxArray* t = mxGetField(state, 0, "sum");
        // Null is tested before the class, and the class and size before mxGetPr, since each later
        // call needs what the earlier ones establish.
        if (c == nullptr || t == nullptr || !mxIsDouble(c) || !mxIsDouble(t) || mxGetNumberOfElements(c) != 1 ||
            mxGetNumberOfElements(t) != 1) {
            mexErrMsgIdAndTxt("test:badState", "Not a counter state");
        }
        count = *mxGetPr(c);
        sum = *mxGetPr(t);
    }
    const double* values = mxGetPr(prhs[0]);
    // The element count is asked afresh on each pass, so two values log mxGetNumberOfElements
    // three times: for i = 0, 1 and the final 2 that ends the loop. The expected log in the
    // round-trip test includes this.
    for (size_t i = 0; i < mxGetNumberOfElements(prhs[0]); ++i) sum += values[i];
    // Counts calls, not values: a row of two values still adds 1.
    count += 1;
    plhs[0] = mxCreateDoubleScalar(sum);
    // This order is the one the test expects in field_names.
    const char* names[] = {"count", "sum"};
    plhs[1] = mxCreateStructMatrix(1, 1, 2, names);
    mxSetField(plhs[1], 0, "count", mxCreateDoubleScalar(count));
    // A second scalar is made for the same sum because an array may sit in an output slot or in a
    // field, not in both.
    mxSetField(plhs[1], 0, "sum", mxCreateDoubleScalar(sum));
}

}  // namespace

// Passes a state from one call to the next, then feeds altered states back in to check that the
// helpers which edit an Input produce what the module really sees.
TEST(TestHost, StateRoundTripThroughStructs)
{
    using namespace gateway_test;
    // Starting from [], the row {1, 2} gives count 0 + 1 = 1 and sum 0 + 1 + 2 = 3.
    const CallResult first = call_module(counter, 2, {ivc_host::row({1, 2}), ivc_host::empty(0, 0)});
    expect_clean_success(first);
    ASSERT_EQ(first.outputs.size(), 2u);
    const Output& state = first.outputs[1];
    EXPECT_EQ(state.kind, Kind::Struct);
    EXPECT_EQ(state.constructor, "mxCreateStructMatrix");
    EXPECT_EQ(state.field_names, (std::vector<std::string>{"count", "sum"}));
    EXPECT_EQ(state.field("count").scalar(), 1);
    EXPECT_EQ(state.field("sum").scalar(), 3);
    EXPECT_EQ(state.field("sum").constructor, "mxCreateDoubleScalar");
    EXPECT_FALSE(state.has_field("total"));
    // has_field asks without failing, while field throws for an unknown name, so a misspelt name
    // in a test cannot pass as an empty value.
    EXPECT_THROW(state.field("total"), std::out_of_range);
    // mxIsDouble is called on the state but does not appear, because call_texts leaves the class
    // queries out by default.
    EXPECT_EQ(first.call_texts(), (std::vector<std::string>{
                                      "mxIsEmpty(in2)",
                                      "mxGetPr(in1)",
                                      "mxGetNumberOfElements(in1)",
                                      "mxGetNumberOfElements(in1)",
                                      "mxGetNumberOfElements(in1)",
                                      "mxCreateDoubleScalar(3) -> a1",
                                      "mxCreateStructMatrix(1, 1, 2, {\"count\", \"sum\"}) -> a2",
                                      "mxCreateDoubleScalar(1) -> a3",
                                      "mxSetField(a2, 0, \"count\", a3)",
                                      "mxCreateDoubleScalar(3) -> a4",
                                      "mxSetField(a2, 0, \"sum\", a4)",
                                  }));

    // The state {1, 3} comes back as in2: count becomes 1 + 1 = 2 and sum 3 + 0.5 = 3.5, which a
    // double holds exactly.
    const CallResult second = call_module(counter, 2, {ivc_host::column({0.5}), state_of(first)});
    expect_clean_success(second);
    EXPECT_EQ(second.outputs[1].field("count").scalar(), 2);
    EXPECT_EQ(second.outputs[1].field("sum").scalar(), 3.5);
    const std::vector<std::string> texts = second.call_texts();
    const std::vector<std::string> reads = {
        "mxGetNumberOfFields(in2)",
        "mxGetField(in2, 0, \"count\") -> in2.count",
        "mxGetField(in2, 0, \"sum\") -> in2.sum",
        "mxGetNumberOfElements(in2.count)",
        "mxGetNumberOfElements(in2.sum)",
        "mxGetPr(in2.count)",
    };
    // Skips the first two entries, mxIsEmpty(in2) and mxGetNumberOfElements(in2), and compares the
    // next six. The checks all come before the reads, so the first mxGetPr follows both size
    // queries.
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 2, texts.begin() + 8), reads);

    // The edits a refusal test makes reach the module as described.
    const Input returned = state_of(first);
    struct Edit {
        const char* name;
        Input state;
        std::string message;
    };
    // The message shows which check refused the state. A number in brackets means the shape test:
    // not a struct, not one element, or not two fields. The plain text means the shape passed and
    // a field was at fault; renaming "sum" to "total" keeps two fields, so it gets that far.
    const std::vector<Edit> edits = {
        {"field removed", ivc_host::without_field(returned, "sum"), "Not a counter state (1 fields)"},
        {"field added", ivc_host::with_extra_field(returned, "extra", scalar(0)), "Not a counter state (3 fields)"},
        {"field renamed", ivc_host::with_extra_field(ivc_host::without_field(returned, "sum"), "total", scalar(3)),
         "Not a counter state"},
        {"field not a scalar", ivc_host::with_field(returned, "count", ivc_host::row({1, 1})), "Not a counter state"},
        {"field of another class", ivc_host::with_field(returned, "count", text("1")), "Not a counter state"},
        {"1 x 2 struct", [&] {
             // Just the shape changes; the field values are left as they were. That suffices
             // because counter refuses on the element count before it reads a field.
             Input twice = returned;
             twice.cols = 2;
             return twice;
         }(),
         "Not a counter state (2 fields)"},
        {"not a struct", scalar(1), "Not a counter state (-1 fields)"},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        expect_refused(call_module(counter, 2, {ivc_host::row({1}), e.state}), "test:badState", e.message);
    }
    // Edits in place, as a test changes one register of a state.
    Input edited = returned;
    // field gives access to the value inside edited, so the assignment changes the state itself.
    // The next call, with no values to add, returns 41 + 1 = 42.
    ivc_host::field(edited, "count").values[0] = 41;
    EXPECT_EQ(call_module(counter, 2, {ivc_host::row({}), edited}).outputs[1].field("count").scalar(), 42);
    // The helpers reject a field that is missing, or one that is already there when adding, so a
    // mistyped name stops a test instead of leaving the state unedited.
    EXPECT_THROW(ivc_host::with_field(returned, "total", scalar(0)), std::out_of_range);
    EXPECT_THROW(ivc_host::without_field(returned, "total"), std::out_of_range);
    EXPECT_THROW(ivc_host::with_extra_field(returned, "sum", scalar(0)), std::out_of_range);
}

TEST(TestHost, StructInputsByValue)
{
    // A 1 x 2 struct whose elements each hold a scalar and a nested struct; the
    // gateway hands back what it read, as a row.
    const auto reads_fields = [](int, mxArray* plhs[], int, const mxArray* prhs[]) {
        const mxArray* s = prhs[0];
        // Starts with three numbers: the element count, the field count, and 1 if the struct is
        // empty.
        std::vector<double> seen = {static_cast<double>(mxGetNumberOfElements(s)),
                                    static_cast<double>(mxGetNumberOfFields(s)), mxIsEmpty(s) ? 1.0 : 0.0};
        // Records the first letter of each field name as its character code, which is enough to
        // tell x from inner.
        for (int f = 0; f < mxGetNumberOfFields(s); ++f) seen.push_back(mxGetFieldNameByNumber(s, f)[0]);
        // The element reads are skipped for the 0 x 0 input, where even index 0 is past the end
        // and would be reported as a fault.
        if (mxGetNumberOfElements(s) == 2) {
            // Indexes are zero-based in the call but one-based in the log: index 1 shows up as
            // in1(2).x.
            seen.push_back(*mxGetPr(mxGetField(s, 1, "x")));
            seen.push_back(*mxGetPr(mxGetField(mxGetField(s, 0, "inner"), 0, "y")));
            // Reading a name the struct lacks yields null and no fault, whereas mxSetField with
            // such a name is a fault.
            seen.push_back(mxGetField(s, 0, "absent") == nullptr ? 1.0 : 0.0);
        }
        plhs[0] = mxCreateDoubleMatrix(1, seen.size(), mxREAL);
        std::copy(seen.begin(), seen.end(), mxGetPr(plhs[0]));
    };
    const Input inner = structure({{"y", scalar(7)}});
    const CallResult pair = call_module(reads_fields, 1, {structure({{"x", scalar(3)}, {"inner", inner}}, 1, 2)});
    EXPECT_TRUE(pair.clean()) << (pair.faults.empty() ? "" : pair.faults[0]);
    // In order: 2 elements, 2 fields, not empty, names starting with x and i, x of the second
    // element is 3, y inside inner of the first is 7, and 1 because "absent" gave null.
    EXPECT_EQ(pair.values(0), (std::vector<double>{2, 2, 0, 'x', 'i', 3, 7, 1}));
    const std::vector<std::string> texts = pair.call_texts();
    for (const char* expected : {"mxGetFieldNameByNumber(in1, 1) -> \"inner\"", "mxGetField(in1, 1, \"x\") -> in1(2).x",
                                 "mxGetPr(in1(2).x)", "mxGetField(in1, 0, \"inner\") -> in1(1).inner",
                                 "mxGetField(in1(1).inner, 0, \"y\") -> in1(1).inner.y",
                                 "mxGetField(in1, 0, \"absent\") -> null"}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
    }

    // 0 x 0: fields named, no elements to hold them.
    const CallResult none = call_module(reads_fields, 1, {structure({{"x", scalar(3)}}, 0, 0)});
    EXPECT_TRUE(none.clean());
    // The field is still named although no element holds a value: 0 elements, 1 field, empty, x.
    EXPECT_EQ(none.values(0), (std::vector<double>{0, 1, 1, 'x'}));

    // The class queries see structs and chars for what they are.
    const auto classifies = [](int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
        // One column of three flags per input. Arrays are stored column by column, so input i
        // starts at out[3 * i].
        plhs[0] = mxCreateDoubleMatrix(3, static_cast<size_t>(nrhs), mxREAL);
        double* out = mxGetPr(plhs[0]);
        for (int i = 0; i < nrhs; ++i) {
            out[3 * i] = mxIsStruct(prhs[i]);
            out[3 * i + 1] = mxIsChar(prhs[i]);
            out[3 * i + 2] = mxIsDouble(prhs[i]);
        }
    };
    Input complex = scalar(1);
    complex.complex = true;
    const CallResult kinds = call_module(classifies, 1, {structure({}), text("ab"), scalar(1), complex,
                                                         ivc_host::of_kind(Kind::Single, 1, 1, {1})});
    EXPECT_TRUE(kinds.clean());
    // Read in threes: struct 1 0 0, char 0 1 0, double 0 0 1, complex double 0 0 1, single 0 0 0.
    // A complex array still counts as double, so mxIsDouble alone does not show that mxGetPr will
    // accept it.
    EXPECT_EQ(kinds.values(0), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0}));
    // The two are mxCreateDoubleMatrix and mxGetPr, which is why the first class query has index 2
    // in the full log.
    EXPECT_EQ(kinds.call_texts().size(), 2u);  // the class queries are left out unless asked for
    EXPECT_EQ(kinds.call_texts(true)[2], "mxIsStruct(in1)");
}

// An array counts as left when it is in no slot and in no struct that reached one. Nesting must be
// followed to any depth used here, both when handing over and when counting.
TEST(TestHost, StructOwnershipAndWhatIsLeft)
{
    struct Case {
        const char* name;
        ivc_host::Gateway gateway;
        int64_t arrays_left;
    };
    const std::vector<Case> cases = {
        {"struct in a slot hands over its fields",
         [](int, mxArray* plhs[], int, const mxArray**) {
             plhs[0] = xy_struct(mxCreateDoubleScalar(1), mxCreateDoubleScalar(2));
         },
         0},
        {"struct inside a struct in a slot",
         [](int, mxArray* plhs[], int, const mxArray**) {
             plhs[0] = xy_struct(xy_struct(mxCreateDoubleScalar(1), nullptr), nullptr);
         },
         0},
        {"struct in no slot counts with its fields",
         [](int, mxArray* plhs[], int, const mxArray**) {
             plhs[0] = mxCreateDoubleScalar(0);
             // Four arrays are left: the two scalars, the inner struct and the outer struct.
             xy_struct(mxCreateDoubleScalar(1), xy_struct(mxCreateDoubleScalar(2), nullptr));
         },
         4},
        {"scalar in no slot and no struct",
         [](int, mxArray* plhs[], int, const mxArray**) {
             plhs[0] = xy_struct(nullptr, nullptr);
             mxCreateDoubleScalar(1);
         },
         1},
        {"field emptied again with null",
         [](int, mxArray* plhs[], int, const mxArray**) {
             plhs[0] = xy_struct(nullptr, nullptr);
             // Null is allowed as a value and means unset. The field held nothing before, so
             // nothing is left behind.
             mxSetField(plhs[0], 0, "x", nullptr);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CallResult r = call_module(c.gateway, 1, {});
        // The streamed index is evaluated only when the expectation fails, and then there is a
        // first fault. Messages on clean() need the conditional instead, since clean() can be
        // false with no fault listed.
        EXPECT_TRUE(r.faults.empty()) << r.faults[0];
        EXPECT_EQ(r.arrays_left, c.arrays_left);
        EXPECT_EQ(r.blocks_left, 0);
    }

    // A state in its slot when the call raises goes with the discarded outputs.
    const CallResult raised = call_module(
        [](int, mxArray* plhs[], int, const mxArray**) {
            plhs[0] = xy_struct(mxCreateDoubleScalar(1), nullptr);
            mexErrMsgIdAndTxt("test:late", "after the state");
        },
        1, {});
    EXPECT_TRUE(raised.raised);
    // Counts the slot, not the arrays in it: the struct and its scalar go as one output.
    EXPECT_EQ(raised.outputs_discarded, 1);
    EXPECT_TRUE(raised.clean());

    // What a nested output reads as, and as an input again.
    const CallResult nested = call_module(cases[1].gateway, 1, {});
    const Output& outer = nested.outputs[0];
    EXPECT_EQ(outer.field("x").field("x").scalar(), 1);
    EXPECT_FALSE(outer.field("y").set);
    EXPECT_FALSE(outer.field("x").field("y").set);
    const Input back = ivc_host::as_input(outer);
    EXPECT_EQ(ivc_host::field(ivc_host::field(back, "x"), "x").values, (std::vector<double>{1}));
    EXPECT_EQ(ivc_host::field(back, "y").kind, Kind::Double);  // an unset field reads as []
    EXPECT_EQ(ivc_host::field(back, "y").rows * ivc_host::field(back, "y").cols, 0u);
    // An unset field turns into [], but an output that was itself never set has no such reading
    // and is rejected.
    EXPECT_THROW(ivc_host::as_input(Output{}), std::invalid_argument);
}

// Compares the whole list of faults, so a missing, extra or reordered one fails. After most of
// these faults the gateway runs on, and arrays_left shows what became of the array involved.
TEST(TestHost, NamesEachStructFault)
{
    struct Case {
        const char* name;
        ivc_host::Gateway gateway;
        std::vector<Input> inputs;
        std::vector<std::string> faults;
        // Cases that leave no array behind omit this and get 0.
        int64_t arrays_left = 0;
    };
    const Input x_struct = structure({{"x", scalar(1)}});
    const std::vector<Case> cases = {
        {"field set on an input",
         [](int, mxArray**, int, const mxArray* prhs[]) {
             // The refused scalar is not taken over by the input, so it ends up in no struct and
             // no slot and counts as the one array left.
             mxSetField(const_cast<mxArray*>(prhs[0]), 0, "x", mxCreateDoubleScalar(2));
         },
         {x_struct},
         {"mxSetField on in1, an input"},
         1},
        {"an input stored in a field",
         [](int, mxArray* plhs[], int, const mxArray* prhs[]) {
             // The input has its own label, in1, so the struct is the first array created and is
             // called a1.
             plhs[0] = xy_struct(const_cast<mxArray*>(prhs[0]), nullptr);
         },
         {scalar(1)},
         {"mxSetField of in1, an input, into a1.x"}},
        {"an input's field stored in a field",
         [](int, mxArray* plhs[], int, const mxArray* prhs[]) {
             plhs[0] = xy_struct(mxGetField(prhs[0], 0, "x"), nullptr);
         },
         {x_struct},
         {"mxSetField of in1.x, an input, into a1.x"}},
        {"field set twice",
         [](int, mxArray* plhs[], int, const mxArray**) {
             plhs[0] = xy_struct(mxCreateDoubleScalar(1), nullptr);
             // The new scalar takes the place of a1, and a1 then has no owner. Replacing a value
             // needs the old one to be destroyed or kept elsewhere first.
             mxSetField(plhs[0], 0, "x", mxCreateDoubleScalar(2));
         },
         {},
         {"mxSetField into a2.x, which held a1: a1 is left behind"},
         1},
        {"one array in two fields",
         [](int, mxArray* plhs[], int, const mxArray**) {
             mxArray* v = mxCreateDoubleScalar(1);
             // xy_struct sets x before y, so the second store is the one refused. An array with
             // two owners would be released twice; v stays in a2.x and nothing is left over.
             plhs[0] = xy_struct(v, v);
         },
         {},
         {"mxSetField of a1 into a2.y, while it is in a2.x"}},
        {"struct inside itself",
         [](int, mxArray* plhs[], int, const mxArray**) {
             plhs[0] = xy_struct(nullptr, nullptr);
             mxSetField(plhs[0], 0, "x", plhs[0]);
         },
         {},
         {"mxSetField of a1 into a1.x, inside itself"}},
        {"struct inside its own field",
         [](int, mxArray* plhs[], int, const mxArray**) {
             mxArray* inner = xy_struct(nullptr, nullptr);
             plhs[0] = xy_struct(inner, nullptr);
             // Here a1 is already inside a2, so storing a2 in a1 would close a loop over two
             // levels. The host has to look through the chain of owners, not just compare the two
             // arrays.
             mxSetField(inner, 0, "x", plhs[0]);
         },
         {},
         {"mxSetField of a2 into a1.x, inside itself"}},
        {"field the struct lacks",
         [](int, mxArray* plhs[], int, const mxArray**) {
             plhs[0] = xy_struct(nullptr, nullptr);
             // The struct is a1 and the scalar is refused, so the scalar is the array left behind.
             mxSetField(plhs[0], 0, "z", mxCreateDoubleScalar(1));
         },
         {},
         {"mxSetField of field \"z\", which a1 lacks"},
         1},
        {"field past the elements",
         [](int, mxArray* plhs[], int, const mxArray**) {
             plhs[0] = xy_struct(nullptr, nullptr);
             // Index 1 means the second element, and the struct has one.
             mxSetField(plhs[0], 1, "x", mxCreateDoubleScalar(1));
         },
         {},
         {"mxSetField at index 1 of a1, which has 1 elements"},
         1},
        {"field on a double",
         [](int, mxArray* plhs[], int, const mxArray**) {
             plhs[0] = mxCreateDoubleScalar(0);
             // The class of the target is checked even when the value is null.
             mxSetField(plhs[0], 0, "x", nullptr);
         },
         {},
         {"mxSetField on a1, a double array, not a struct"}},
        {"a struct's field in a slot of its own",
         [](int, mxArray* plhs[], int, const mxArray**) {
             mxArray* v = mxCreateDoubleScalar(1);
             plhs[0] = xy_struct(v, nullptr);
             // Slot 2 is requested, since the cases run with nlhs 2, so the fault is about the
             // shared array and not about the slot.
             plhs[1] = v;
         },
         {},
         {"output slot 2 holds a1, which is in a2.x"}},
        {"field read of a double",
         [](int, mxArray**, int, const mxArray* prhs[]) { mxGetField(prhs[0], 0, "x"); },
         {scalar(1)},
         {"mxGetField on in1, a double array, not a struct"}},
        {"field read past the elements",
         [](int, mxArray**, int, const mxArray* prhs[]) { mxGetField(prhs[0], 0, "x"); },
         {structure({{"x", scalar(1)}}, 0, 0)},
         {"mxGetField at index 0 of in1, which has 0 elements"}},
        {"field name past the fields",
         [](int, mxArray**, int, const mxArray* prhs[]) { mxGetFieldNameByNumber(prhs[0], 1); },
         {x_struct},
         {"mxGetFieldNameByNumber of field 1 of in1, which has 1 fields"}},
        {"fields of a char",
         [](int, mxArray**, int, const mxArray* prhs[]) { mxGetNumberOfFields(prhs[0]); },
         {text("x")},
         {"mxGetNumberOfFields on in1, a char array, not a struct"}},
        {"struct through mxGetPr",
         [](int, mxArray**, int, const mxArray* prhs[]) { mxGetPr(prhs[0]); },
         {x_struct},
         {"mxGetPr on in1, a struct array"}},
        {"char through mxGetPr",
         [](int, mxArray**, int, const mxArray* prhs[]) { mxGetPr(prhs[0]); },
         {text("open")},
         {"mxGetPr on in1, a char array"}},
        {"struct through mxGetData",
         [](int, mxArray**, int, const mxArray* prhs[]) { mxGetData(prhs[0]); },
         {x_struct},
         {"mxGetData on in1, which has no data to read"}},
        {"input field written",
         [](int, mxArray**, int, const mxArray* prhs[]) { *mxGetPr(mxGetField(prhs[0], 0, "x")) = 2; },
         {x_struct},
         {"input 1 was modified (in1.x)"}},
        {"a field name twice",
         [](int, mxArray**, int, const mxArray**) {
             // The names are refused as a whole and no struct is left, so arrays_left stays 0.
             const char* names[] = {"x", "x"};
             mxCreateStructMatrix(1, 1, 2, names);
         },
         {},
         {"mxCreateStructMatrix given the field name \"x\" twice"}},
        {"a field name no host takes",
         [](int, mxArray**, int, const mxArray**) {
             // A field name may not begin with a digit.
             const char* names[] = {"1x"};
             mxCreateStructMatrix(1, 1, 1, names);
         },
         {},
         {"mxCreateStructMatrix given an invalid field name \"1x\""}},
        {"an identifier without a component",
         [](int, mxArray**, int, const mxArray**) { mexErrMsgIdAndTxt("badState", "%s", "text"); },
         {},
         {"mexErrMsgIdAndTxt given an identifier that is not component:mnemonic: \"badState\""}},
        {"the message passed as identifier",
         [](int, mxArray**, int, const mxArray**) { mexErrMsgIdAndTxt("State is bad: x", "%s", "text"); },
         {},
         {"mexErrMsgIdAndTxt given an identifier that is not component:mnemonic: \"State is bad: x\""}},
        {"swallowed error, then a host call",
         [](int, mxArray**, int, const mxArray* prhs[]) {
             // Two faults are expected, in the order they happen: the host call made after the
             // raise, then the normal return.
             try {
                 mexErrMsgIdAndTxt("test:stop", "stop");
             } catch (const std::exception&) {
             }
             mxGetNumberOfElements(prhs[0]);
         },
         {scalar(1)},
         {"host call after mexErrMsgIdAndTxt: mxGetNumberOfElements",
          "the gateway returned normally after mexErrMsgIdAndTxt"}},
        {"swallowed error, then another",
         [](int, mxArray**, int, const mxArray**) {
             try {
                 mexErrMsgIdAndTxt("test:stop", "stop");
             } catch (const std::exception&) {
             }
             // This second raise is not swallowed, so there is no normal return to report. It
             // still gives two faults, one as a host call after the first raise and one as a
             // repeated raise.
             mexErrMsgTxt("again");
         },
         {},
         {"host call after mexErrMsgIdAndTxt: mexErrMsgTxt", "mexErrMsgTxt called after mexErrMsgIdAndTxt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two outputs are requested throughout, because one case fills slot 2.
        const CallResult r = call_module(c.gateway, 2, c.inputs);
        EXPECT_EQ(r.faults, c.faults);
        EXPECT_EQ(r.arrays_left, c.arrays_left);
        EXPECT_FALSE(r.clean());
    }
}

// The identifier is kept apart from the message. It may have more than one colon, and it is empty
// both after mexErrMsgTxt, which takes none, and after a call that succeeds.
TEST(TestHost, ErrorIdentifiers)
{
    const CallResult formatted = call_module(
        [](int, mxArray**, int, const mxArray**) { mexErrMsgIdAndTxt("test:sub:fmt", "%s: %d%%\n", "bad", 5); }, 1, {});
    EXPECT_TRUE(formatted.raised);
    EXPECT_TRUE(formatted.clean());
    EXPECT_EQ(formatted.identifier, "test:sub:fmt");
    EXPECT_EQ(formatted.message, "bad: 5%\n");
    // The log holds the formatted message, not the format string and its arguments.
    EXPECT_EQ(formatted.call_texts(),
              (std::vector<std::string>{"mexErrMsgIdAndTxt(\"test:sub:fmt\", \"bad: 5%\\n\")"}));

    const CallResult plain = call_module(raises_after_cleaning_up, 1, {});
    EXPECT_TRUE(plain.raised);
    EXPECT_EQ(plain.identifier, "");

    const CallResult none = call_module(counter, 2, {scalar(1), ivc_host::empty(0, 0)});
    EXPECT_FALSE(none.raised);
    EXPECT_EQ(none.identifier, "");
}

TEST(TestHost, GetStringCopiesAsciiAndAlwaysTerminates)
{
    // out = [status, buf(1:buflen)] with buf filled with 'x' before the call;
    // the buffer is exactly buflen bytes, so a write past it is caught.
    const auto copies = [](int, mxArray* plhs[], int, const mxArray* prhs[]) {
        // The buffer length travels as a second input, a double scalar, so one gateway serves all
        // the cases.
        const auto buflen = static_cast<size_t>(*mxGetPr(prhs[1]));
        std::unique_ptr<char[]> buf(new char[buflen]);
        // Bytes that mxGetString leaves alone still read 'x', so the cases can tell an untouched
        // byte from a written NUL.
        std::fill(buf.get(), buf.get() + buflen, 'x');
        const int status = mxGetString(prhs[0], buf.get(), buflen);
        // One column more than the buffer, for the status in front.
        plhs[0] = mxCreateDoubleMatrix(1, buflen + 1, mxREAL);
        double* out = mxGetPr(plhs[0]);
        out[0] = status;
        // The cast keeps bytes above 127 positive where char is signed.
        for (size_t i = 0; i < buflen; ++i) out[i + 1] = static_cast<unsigned char>(buf[i]);
    };
    struct Case {
        const char* name;
        Input array;
        double buflen;
        std::vector<double> out;
    };
    // Status 0 needs room for the text and its NUL: "open" takes 5 bytes. With 4 the result is
    // "ope", a NUL and status 1; with 0 nothing is written. A character beyond ASCII becomes '?'
    // without changing the status. An array that is not char gives status 1 and an empty string,
    // but no fault.
    const std::vector<Case> cases = {
        {"fits", text("open"), 6, {0, 'o', 'p', 'e', 'n', 0, 'x'}},
        {"fits exactly", text("open"), 5, {0, 'o', 'p', 'e', 'n', 0}},
        {"one short", text("open"), 4, {1, 'o', 'p', 'e', 0}},
        {"room for the NUL only", text("open"), 1, {1, 0}},
        {"no room at all", text("open"), 0, {1}},
        {"empty text", text(""), 1, {0, 0}},
        {"2 x 2, column by column", ivc_host::of_kind(Kind::Char, 2, 2, {'a', 'b', 'c', 'd'}), 5,
         {0, 'a', 'b', 'c', 'd', 0}},
        {"beyond ASCII", ivc_host::of_kind(Kind::Char, 1, 2, {955, 'a'}), 3, {0, '?', 'a', 0}},
        {"double", scalar(111), 3, {1, 0, 'x', 'x'}},
        {"struct", structure({{"x", text("x")}}), 2, {1, 0, 'x'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CallResult r = call_module(copies, 1, {c.array, scalar(c.buflen)});
        EXPECT_TRUE(r.clean()) << (r.faults.empty() ? "" : r.faults[0]);
        EXPECT_EQ(r.values(0), c.out);
    }
    const CallResult r = call_module(copies, 1, {text("open"), scalar(4)});
    // Entry 0 is the mxGetPr that reads the length. The log shows the status and the text as it
    // was cut.
    EXPECT_EQ(r.call_texts()[1], "mxGetString(in1, 4) -> 1 \"ope\"");
}

TEST(TestHost, FailsTheRequestedStructOrScalar)
{
    // A block, then a state of two fields; every failure ends the call cleanly.
    const auto makes_a_state = [](int, mxArray* plhs[], int, const mxArray**) {
        void* block = mxMalloc(8);
        // Freed at once, so no later raise can leave the block behind.
        mxFree(block);
        plhs[0] = mxCreateStructMatrix(1, 1, 2, XY);
        // Raising is enough as cleanup at each point below: the struct already sits in its slot,
        // and each scalar is stored right after it is made, so none is without an owner when the
        // next one fails.
        if (plhs[0] == nullptr) mexErrMsgIdAndTxt("test:noMemory", "no struct");
        for (const char* name : XY) {
            mxArray* v = mxCreateDoubleScalar(0.1);
            if (v == nullptr) mexErrMsgIdAndTxt("test:noMemory", "no %s", name);
            mxSetField(plhs[0], 0, name, v);
        }
    };
    struct Case {
        const char* name;
        FailurePlan plan;
        std::string message;
        std::vector<std::string> constructors;
    };
    // The struct is a1 although the block came first, since blocks and arrays are numbered
    // separately.
    const std::string made = "mxCreateStructMatrix(1, 1, 2, {\"x\", \"y\"}) -> a1";
    const std::string no_struct = "mxCreateStructMatrix(1, 1, 2, {\"x\", \"y\"}) -> null";
    const std::vector<std::string> all = {made, "mxCreateDoubleScalar(0.1) -> a2", "mxCreateDoubleScalar(0.1) -> a3"};
    const std::vector<std::string> third_fails = {made, all[1], "mxCreateDoubleScalar(0.1) -> null"};
    // Counting either kind, the block is 1, the struct 2, x 3 and y 4, so the fourth is the same
    // failure as the third array. With 8-byte pointers the byte limit is 2 * 8 - 1 = 15, which
    // lets the 8-byte block through and refuses the 16-byte struct. Failing the first block gives
    // mxFree a null, which the host accepts, and leaves the arrays untouched.
    const std::vector<Case> cases = {
        {"none", {}, "", all},
        {"first array", {0, 0, 1, 0, 0}, "no struct", {no_struct}},
        {"second array", {0, 0, 2, 0, 0}, "no x", {made, "mxCreateDoubleScalar(0.1) -> null"}},
        {"third array", {0, 0, 3, 0, 0}, "no y", third_fails},
        {"second of any kind", {0, 0, 0, 2, 0}, "no struct", {no_struct}},
        {"fourth of any kind", {0, 0, 0, 4, 0}, "no y", third_fails},
        // The struct holds a pointer per field: one byte less than two of them.
        {"under the struct's bytes", {0, 0, 0, 0, 2 * sizeof(mxArray*) - 1}, "no struct", {no_struct}},
        {"first allocation only", {1, 0, 0, 0, 0}, "", all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CallResult r = call_module(makes_a_state, 1, {}, c.plan);
        EXPECT_TRUE(r.clean()) << (r.faults.empty() ? "" : r.faults[0]);
        EXPECT_EQ(r.raised, !c.message.empty());
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.identifier, c.message.empty() ? "" : "test:noMemory");
        std::vector<std::string> constructors;
        // Picks out the two array constructors by name, so the block and the mxSetField calls do
        // not enter the comparison.
        for (const ivc_host::HostCall& call : r.calls) {
            if (call.function == "mxCreateStructMatrix" || call.function == "mxCreateDoubleScalar") {
                constructors.push_back(call.text);
            }
        }
        EXPECT_EQ(constructors, c.constructors);
        // The 1 is the mxMalloc call. Failed calls count too: when the third array fails, 1 + 3 =
        // 4.
        EXPECT_EQ(r.allocating_calls, static_cast<int64_t>(1 + c.constructors.size()));
    }
}
