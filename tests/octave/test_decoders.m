## The three decoder modules, called as a user calls them.

%!shared rows, decoders, stream
%! rows = repmat ([1 2 1], 4, 1);
%! decoders = {"ivc_decode_term", "ivc_decode_open", "ivc_decode"};
%! stream = [0; 0; 1; 1; 1; 0; 0];

%!test  # the typical exchange: letters, bits accounted for, positions
%! [letters, used, count] = ivc_decode_term (stream, rows);
%! assert (letters, [1; 3; 2; 2]);
%! assert (used, 7);
%! assert (count, 4);
%! for m = {"ivc_decode_open", "ivc_decode"}
%!   [letters, used, count] = feval (m{1}, stream, rows);
%!   assert ({letters, used, count}, {[1; 3; 2; 2], 4, 4});
%! endfor

%!test  # a row decodes as the column does; bits after a terminated stream change nothing
%! for m = decoders
%!   [l1, u1, c1] = feval (m{1}, stream, rows);
%!   [l2, u2, c2] = feval (m{1}, stream', rows);
%!   [l3, u3, c3] = feval (m{1}, [stream; 1; 1; 0; 1; 0; 0; 1], rows);
%!   assert ({l2, u2, c2}, {l1, u1, c1});
%!   assert ({l3, u3, c3}, {l1, u1, c1});
%! endfor

%!test  # the example with a row of bits under rows 1 3
%! [l, u, c] = ivc_decode_term ([0 0 1 0 0 0], repmat ([1 3], 4, 1));
%! assert ({l, u, c}, {[1; 2; 2; 1], 6, 4});
%! for m = {"ivc_decode_open", "ivc_decode"}
%!   [l, u, c] = feval (m{1}, [0 0 1 0 0 0], repmat ([1 3], 4, 1));
%!   assert ({l, u, c}, {[1; 2; 2; 1], 2, 4});
%! endfor

%!test  # a terminated stream cut short: no failure; used exceeds what was given
%! [l, u, c] = ivc_decode_term ([0 1 0 1 1 1], rows);
%! assert ({l, u, c}, {[2; 1; 3; 2], 7, 4});
%! [l, u, c] = ivc_decode_term ([0 1 0 1 1], rows);
%! assert ({l, u, c}, {[2; 1; 3; 1], 8, 4});

%!test  # an open stream that ends before its last letter
%! [l, u, c] = ivc_decode_term ([0 0 1 0 1], rows);
%! assert ({l, u, c}, {[1; 2; 3; 0], 7, 3});
%! [l, u, c] = ivc_decode_open ([0 0 1 0 1], rows);
%! assert ({l, u, c}, {[1; 2; 3; 0], 5, 3});

%!test  # no rows: an empty column, and the table is still taken
%! for m = decoders
%!   [l, u, c] = feval (m{1}, stream, zeros (0, 3));
%!   assert (size (l), [0 1]);
%!   assert ({u, c}, {expected_used(m{1}, 2, 0), 0});
%! endfor

%!test  # empty bit vectors, 1 x 0 and 0 x 1: exactly one position is decoded
%! for m = decoders
%!   for bits = {zeros(1, 0), zeros(0, 1)}
%!     [l, u, c] = feval (m{1}, bits{1}, [0 3 1; 0 3 1]);
%!     assert ({l, u, c}, {[2; 0], expected_used(m{1}, 2, 0), 1});
%!   endfor
%! endfor

%!test  # K = 1
%! for m = decoders
%!   [l, u, c] = feval (m{1}, [0 1], ones (3, 1));
%!   assert ({l, u, c}, {[1; 1; 1], expected_used(m{1}, 2, 0), 3});
%!   [l, u, c] = feval (m{1}, zeros (0, 1), ones (3, 1));
%!   assert ({l, u, c}, {[1; 0; 0], expected_used(m{1}, 2, 0), 1});
%! endfor

%!test  # outputs as requested: one, two or three
%! l = ivc_decode_term (stream, rows);
%! assert (l, [1; 3; 2; 2]);
%! [l, u] = ivc_decode (stream, rows);
%! assert ({l, u}, {[1; 3; 2; 2], 4});
%! ivc_decode_open (stream, rows);
%! assert (ans, [1; 3; 2; 2]);

%!test  # logical and the other real classes are read as double() reads them
%! for cls = {"logical", "single", "int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64"}
%!   [l, u, c] = ivc_decode_term (cast (stream, cls{1}), rows);
%!   assert ({l, u, c}, {[1; 3; 2; 2], 7, 4});
%! endfor
%! [l, u, c] = ivc_decode_term (stream, single (rows));
%! assert ({l, u, c}, {[1; 3; 2; 2], 7, 4});

%!test  # element 21 after a 7-bit stream is never read; element 20 is
%! s = [0 1 0 1 1 1 0];
%! [l, u, c] = ivc_decode_term ([s, zeros(1, 14), 2], rows);
%! assert ({l, u, c}, {[2; 1; 3; 2], 7, 4});
%! assert_module_error ("ivc_decode_term", "bad input bit!\n", [s, zeros(1, 13), 2], rows);

%!test  # the argument checks, in their order
%! for m = decoders
%!   d = m{1};
%!   assert_module_error (d, "Two inputs required", stream);
%!   assert_module_error (d, "Two inputs required", stream, rows, rows);
%!   assert_module_error (d, "Input bit array must be a vector", zeros (0, 0), rows);
%!   assert_module_error (d, "Input bit array must be a vector", [0 1; 1 0], rows);
%!   assert_module_error (d, "Input bit array must be a real, full numeric or logical array", "0011", rows);
%!   assert_module_error (d, "Input bit array must be a real, full numeric or logical array", {0, 1}, rows);
%!   assert_module_error (d, "Input bit array must be a real, full numeric or logical array", @sin, rows);
%!   assert_module_error (d, "Input bit array must be a real, full numeric or logical array", sparse (stream), rows);
%!   assert_module_error (d, "Input bit array must be a real, full numeric or logical array", stream * 1i, rows);
%!   assert_module_error (d, "Frequency array must be a real, full numeric or logical array", stream, struct ());
%!   assert_module_error (d, "Frequency array must be a real, full numeric or logical array", stream, sparse (rows));
%! endfor

%!error <Too many output arguments> [a, b, c, d] = ivc_decode_term ([0 0 1 1 1 0 0], repmat ([1 2 1], 4, 1));
%!error <Too many output arguments> [a, b, c, d] = ivc_decode ([0 0 1 1 1 0 0], repmat ([1 2 1], 4, 1));

%!test  # failures of the decoding run
%! for m = decoders
%!   d = m{1};
%!   assert_module_error (d, "bad input bit!\n", [2 0 1], rows);
%!   assert_module_error (d, "bad input bit!\n", [0 NaN], rows);
%!   assert_module_error (d, "bad input bit!\n", [zeros(1, 15), -1], zeros (0, 2));
%!   out = evalc ("try, feval (d, stream, zeros (2, 0)); catch err, end");
%!   assert (out, sprintf ("cf[0]=0, cf[1]=0, cf[2]=0, cum=0\n"));
%!   assert (err.message, [d ": Internal error: bad symbol!"]);
%! endfor

%!test  # a failed call hands over no output
%! clear l;
%! try
%!   l = ivc_decode_term ([2 0 1], rows);
%! catch
%! end_try_catch
%! assert (exist ("l", "var"), 0);

%!test  # counts beyond 32 bits are refused before anything is allocated (empty arrays cost nothing)
%! for m = decoders
%!   assert_module_error (m{1}, "Frequency array is too large for 32-bit counts", [0 1], zeros (2^31, 0));
%!   assert_module_error (m{1}, "Frequency array is too large for 32-bit counts", [0 1], zeros (0, 2^31));
%!   assert_module_error (m{1}, "Too many positions: at most 134217721 rows can be coded in one call",
%!                        [0 1], zeros (134217722, 0));
%! endfor

%!test  # after the initial load an element between 0 and 1 reads by the value it meets
%! just_below_one = 1 - 2^-53;
%! bits = [ones(16, 1); repmat(just_below_one, 6, 1)];
%! [l, u, c] = ivc_decode_term (bits, repmat ([1 1], 20, 1));
%! assert ({l, u, c}, {2 * ones(20, 1), 22, 20});
%! l = ivc_decode_term ([zeros(1, 16), just_below_one, 1, 1, 1], repmat ([1 1], 4, 1));
%! assert (l, ones (4, 1));
%! l = ivc_decode_term ([ones(16, 1); repmat(1 - 1e-14, 6, 1)], repmat ([1 1], 20, 1));
%! assert (l(1:6), 2 * ones (6, 1));
