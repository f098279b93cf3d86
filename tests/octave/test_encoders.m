## The two encoder modules, called as a user calls them.

%!shared rows
%! rows = repmat ([1 2 1], 4, 1);

## The typical exchange.
%!assert (ivc_encode_term ([1; 3; 2; 2], rows), [0; 0; 1; 1; 1; 0; 0])
%!assert (ivc_encode_open ([1; 3; 2; 2], rows), [0; 0; 1; 1])

%!test  # no positions: the termination group alone, or nothing
%! assert (ivc_encode_term (zeros (0, 1), zeros (0, 0)), [0; 1]);
%! b = ivc_encode_open (zeros (0, 1), zeros (0, 0));
%! assert (size (b), [0 1]);
%! assert (class (b), "double");

%!test  # K = 1: no body at all
%! assert (ivc_encode_term ([1; 1; 1], ones (3, 1)), [0; 1]);
%! assert (size (ivc_encode_open ([1; 1; 1], ones (3, 1))), [0 1]);

%!test  # a scalar symbol
%! assert (ivc_encode_term (3, [1 2 1]), [1; 1; 0]);
%! assert (ivc_encode_open (3, [1 2 1]), 1);

%!test  # no output requested: the stream still comes back as ans
%! ivc_encode_term ([1; 3; 2; 2], rows);
%! assert (ans, [0; 0; 1; 1; 1; 0; 0]);

%!test  # growth of the bit buffer, and its console lines
%! lines = sprintf ("reallocating memory for 440 ints\nreallocating memory for 880 ints\n");
%! out = evalc ("b = ivc_encode_term (2 * ones (60, 1), repmat ([1000 0.001], 60, 1));");
%! assert (out, lines);
%! assert (size (b), [822 1]);
%! out = evalc ("b = ivc_encode_open (2 * ones (60, 1), repmat ([1000 0.001], 60, 1));");
%! assert (out, lines);
%! assert (size (b), [820 1]);

%!test  # symbol values are truncated toward zero
%! assert (ivc_encode_term ([1.9; 3.5; 2.2; 2.99], rows), [0; 0; 1; 1; 1; 0; 0]);

%!test  # logical and the other real classes are read as double() reads them
%! expected = [0; 0; 1; 1; 1; 0; 0];
%! for cls = {"single", "int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64"}
%!   assert (ivc_encode_term (cast ([1; 3; 2; 2], cls{1}), cast (rows, cls{1})), expected);
%! endfor
%! assert (ivc_encode_term (true (2, 1), true (2, 2)), ivc_encode_term ([1; 1], ones (2, 2)));

%!test  # the argument checks, in their order
%! for m = {"ivc_encode_term", "ivc_encode_open"}
%!   e = m{1};
%!   assert_module_error (e, "Two inputs required", 1);
%!   assert_module_error (e, "Two inputs required", 1, 2, 3);
%!   assert_module_error (e, "Input symbol array must be a column vector", [1 2 3], ones (2, 2));
%!   assert_module_error (e, "Input symbol array must be a column vector", zeros (0, 0), zeros (0, 0));
%!   assert_module_error (e, "Frequency array must have same num of rows as symbol array", [1; 2; 3], ones (2, 2));
%!   assert_module_error (e, "Input symbol array must be a real, full numeric or logical array", "abcd"', rows);
%!   assert_module_error (e, "Input symbol array must be a real, full numeric or logical array", {1}, 1);
%!   assert_module_error (e, "Input symbol array must be a real, full numeric or logical array", @sin, 1);
%!   assert_module_error (e, "Input symbol array must be a real, full numeric or logical array", [1; 2i], ones (2, 2));
%!   assert_module_error (e, "Frequency array must be a real, full numeric or logical array", [1; 3; 2; 2], sparse (rows));
%!   assert_module_error (e, "Frequency array must be a real, full numeric or logical array", 1, struct ("a", 1));
%!   assert_module_error (e, "Frequency array must be a real, full numeric or logical array", [1; 3; 2; 2], rows + 1i);
%! endfor

%!error <Too many output arguments> [a, b] = ivc_encode_term ([1; 3; 2; 2], repmat ([1 2 1], 4, 1));
%!error <Too many output arguments> [a, b] = ivc_encode_open ([1; 3; 2; 2], repmat ([1 2 1], 4, 1));

%!test  # failures of the coding run
%! for m = {"ivc_encode_term", "ivc_encode_open"}
%!   e = m{1};
%!   assert_module_error (e, "All symbol frequencies are 0\n", [1; 1], zeros (2, 0));
%!   assert_module_error (e, "All symbol frequencies are 0\n", [1; 1], [1 1; 0 0]);
%!   assert_module_error (e, "Symbol out of range\n", 4, [1 2 1]);
%!   assert_module_error (e, "Symbol out of range\n", 0, [1 2 1]);
%!   assert_module_error (e, "Symbol out of range\n", NaN, [1 2 1]);
%!   assert_module_error (e, "Can't encode symbol with zero frequency\n", [1; 2], [1 1; 1 0]);
%! endfor

%!test  # counts beyond 32 bits are refused before anything is allocated (empty arrays cost nothing)
%! for m = {"ivc_encode_term", "ivc_encode_open"}
%!   assert_module_error (m{1}, "Frequency array is too large for 32-bit counts", zeros (0, 1), zeros (0, 2^31));
%!   assert_module_error (m{1}, "Frequency array is too large for 32-bit counts", zeros (0, 1), zeros (0, 536870911));
%! endfor
