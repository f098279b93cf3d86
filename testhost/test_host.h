// The test host: runs a module's gateway the way a MEX host does, and watches it.
//
// A test describes its inputs by value, calls a gateway through call_module()
// and gets back everything a host would see: the outputs it was handed, the
// error text, the console text, every host call in order, and the faults of the
// module that a host can notice (reading a non-double array as doubles,
// freeing a block twice, returning after mexErrMsgTxt, storing one array in
// two places, memory left behind...).
//
// Like a real host, mexErrMsgTxt (and mexErrMsgIdAndTxt) ends the call by
// unwinding out of the gateway with the host's own exception, and whatever the
// module left allocated is reclaimed when the call ends; the result says how
// much there was.
//
// Stricter than a real host where a module can only be wrong: asking a
// non-struct for its fields, or a struct for an element or field number past
// its end, answers 0 or null and is recorded as a fault.
//
// One call at a time: the host functions of mex.h work only inside call_module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mex.h"

namespace ivc_host {

using Gateway = void (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// The array kinds a test can hand to a module.
enum class Kind {
    Double,
    Single,
    Int8,
    Uint8,
    Int16,
    Uint16,
    Int32,
    Uint32,
    Int64,
    Uint64,
    Logical,
    Char,
    Cell,
    Struct,
    FunctionHandle,
    Unknown
};
const char* kind_name(Kind kind);

// An input array, described by value; every call builds fresh host arrays from it.
struct Input {
    Kind kind = Kind::Double;
    size_t rows = 0;
    size_t cols = 0;
    // rows * cols entries, column-major, stored as the kind's element type
    // (numeric kinds by C++ conversion, Logical as value != 0, Char as a
    // 16-bit code). Cell, Struct, FunctionHandle and Unknown hold no data.
    std::vector<double> values;
    bool complex = false;     // adds an imaginary part (all zeros)
    bool sparse = false;      // a sparse array of the kind, with no data the module may read
    bool shape_only = false;  // dimensions without data, for sizes beyond memory: any read is a fault
    // Struct only: the fields in order, the same values in every element.
    // Field arrays are named after their struct: "in3.count", "in3(2).count".
    std::vector<std::pair<std::string, Input>> fields;
};

Input matrix(size_t rows, size_t cols, std::vector<double> column_major);
Input matrix_of_rows(const std::vector<std::vector<double>>& rows, size_t cols_if_no_rows = 0);
Input column(std::vector<double> values);
Input row(std::vector<double> values);
Input empty(size_t rows, size_t cols);  // a real double array with no elements
Input of_kind(Kind kind, size_t rows, size_t cols, std::vector<double> values = {});
Input shape_only(size_t rows, size_t cols);
Input scalar(double value);
// A 1 x n char row of the text's bytes; "" gives 0 x 0, as '' does.
Input text(const std::string& chars);
// A rows x cols struct array whose every element holds these fields.
Input structure(std::vector<std::pair<std::string, Input>> fields, size_t rows = 1, size_t cols = 1);

// Field editing, for handing a module a changed state. A name the struct lacks
// (or, for with_extra_field, already has) throws std::out_of_range.
Input& field(Input& structure, const std::string& name);
const Input& field(const Input& structure, const std::string& name);
Input with_field(Input structure, const std::string& name, Input value);        // replaces the value
Input without_field(Input structure, const std::string& name);                  // removes the field
Input with_extra_field(Input structure, const std::string& name, Input value);  // appends a field

// Allocation failures on request. Counts are 1-based and per call; 0 means never.
struct FailurePlan {
    int64_t allocation = 0;  // the n-th mxMalloc or mxCalloc returns null
    int64_t resize = 0;      // the n-th mxRealloc returns null, leaving its block as it was
    int64_t matrix = 0;      // the n-th array constructor (matrix, scalar or struct) returns null
    int64_t any = 0;         // the n-th of all allocating calls, the three kinds together
    // Any single allocation or resize above this many bytes returns null, as a
    // host out of memory would. 0: no limit.
    size_t byte_limit = 0;
};

struct HostCall {
    std::string function;  // "mxGetPr", "mxCalloc", ...
    std::string text;      // the call with its arguments: "mxGetN(in1)", "mxCalloc(112, 4) -> b1"
    bool class_query;      // mxGetClassID, mxIsComplex, mxIsSparse, mxIsStruct, mxIsChar, mxIsDouble
};

// One output slot as the host received it, or one field of a struct in it.
struct Output {
    bool set = false;  // the module stored an array in this slot (or field)
    size_t rows = 0;
    size_t cols = 0;
    std::vector<double> values;  // column-major, numeric kinds converted to double
    std::string constructor;     // the constructor that made it
    Kind kind = Kind::Double;    // Struct or a numeric kind: the kinds a module can make
    // Struct only: the field names in order, and the values of element e at
    // fields[e * field_names.size() + f] (unset where the module stored none).
    std::vector<std::string> field_names;
    std::vector<Output> fields;

    bool has_field(const std::string& name) const;
    // Field `name` of element `index`; throws std::out_of_range when there is none.
    const Output& field(const std::string& name, size_t index = 0) const;
    // The value of a 1 x 1 double; throws std::logic_error for anything else.
    double scalar() const;
};

// The output as the input that passes it back, as a state goes to the next
// call. Doubles keep their values, structs their fields (a struct of several
// elements must hold the same values in each; an unset field passes as []);
// throws std::invalid_argument for an unset output.
Input as_input(const Output& output);

struct CallResult {
    bool raised = false;     // the call ended through mexErrMsgTxt or mexErrMsgIdAndTxt
    std::string message;     // the error text, byte for byte (formatted, for mexErrMsgIdAndTxt)
    std::string identifier;  // mexErrMsgIdAndTxt's identifier; empty for mexErrMsgTxt
    // The outputs handed over: one per slot of max(nlhs, 1) on success, none
    // when the call raised (the host discards those, as outputs_discarded counts).
    std::vector<Output> outputs;
    int64_t outputs_discarded = 0;
    std::string console;  // everything mexPrintf printed
    std::vector<HostCall> calls;
    int64_t allocating_calls = 0;  // mxMalloc, mxCalloc, mxRealloc and constructor calls made

    // What the host reclaimed when the call ended.
    int64_t blocks_left = 0;  // memory blocks still allocated
    size_t bytes_left = 0;
    // Arrays created but neither in an output slot nor inside a struct that is
    // (a struct left out counts with everything in it).
    int64_t arrays_left = 0;

    // Misbehaviour the host noticed, one line each.
    std::vector<std::string> faults;

    // No fault and nothing left for the host to reclaim.
    bool clean() const { return faults.empty() && blocks_left == 0 && arrays_left == 0; }
    // The call texts in order, without the class queries unless asked for.
    std::vector<std::string> call_texts(bool with_class_queries = false) const;
    // Output slot i (0-based) as a plain list of values; empty when not handed over.
    std::vector<double> values(size_t slot) const;
};

// Calls `gateway` with nlhs outputs requested and the given inputs.
CallResult call_module(Gateway gateway, int nlhs, const std::vector<Input>& inputs,
                       const FailurePlan& plan = {});

}  // namespace ivc_host
