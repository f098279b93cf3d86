## ivc_cost in Octave, held to the encoders: the costs of a stream's letters
## add up to its length within its ending, the indexed form costs what the
## expanded matrix costs, and a call the encoder refuses is refused the same.

## A random N x K model (weights over three orders of magnitude) and letters
## drawn from it.
%!function [symbols, freqs] = random_model (N, K)
%!  freqs = rand (N, K) .^ 3 + 1e-3;
%!  c = cumsum (freqs, 2);
%!  symbols = 1 + sum (c < rand (N, 1) .* c(:, end), 2);
%!endfunction

%!test  # the terminated stream is the sum of the costs and a few bits
%! rand ("seed", 7);
%! for shape = [2 4000; 3 10; 40 3000; 256 2000; 5000 300]'
%!   [symbols, freqs] = random_model (shape(2), shape(1));
%!   cost = ivc_cost (symbols, freqs);
%!   assert (size (cost), [shape(2), 1]);
%!   assert (all (cost > 0 & cost <= 14));
%!   extra = numel (ivc_encode_term (symbols, freqs)) - sum (cost);
%!   assert (extra >= -1 && extra <= 3 + shape(2) / 500, "K %d: %g bits beyond the costs", shape(1), extra);
%!   ## Converted inputs are read as double() reads them.
%!   assert (ivc_cost (int16 (symbols), single (freqs)), ivc_cost (symbols, double (single (freqs))));
%! endfor

%!test  # a stream coded in pieces under a table and an index costs what the expanded matrix costs
%! rand ("seed", 8);
%! [~, table] = random_model (6, 50);
%! index = randi (6, 1, 700);
%! expanded = table(index, :);
%! c = cumsum (expanded, 2);
%! symbols = 1 + sum (c < rand (700, 1) .* c(:, end), 2);
%! cost = ivc_cost (symbols, table, uint16 (index));
%! assert (cost, ivc_cost (symbols, expanded));
%! [bits, s] = ivc_encode_next (symbols, table, [], index);
%! extra = numel ([bits; ivc_encode_finish(s)]) - sum (cost);
%! assert (extra >= -1 && extra <= 5);

%!test  # refused where the encoder refuses, with its message and identifier
%! rows = repmat ([1 2 1], 3, 1);
%! calls = {{[1; 2; 4], rows}, {[1; 2; 2], [1 2 1; 0 0 0; 1 2 1]}, {[1; 2; 3], [1 2 1; 1 2 1; 1 2 0]}, ...
%!          {[1; 2], rows(1:2, :) .* [1 -1 1; 1 1 1]}, {[1 2 3], rows}};
%! for i = 1:numel (calls)
%!   try
%!     ivc_encode_term (calls{i}{:});
%!     error ("the encoder took call %d", i);
%!   catch expected
%!   end_try_catch
%!   try
%!     ivc_cost (calls{i}{:});
%!     error ("ivc_cost took call %d", i);
%!   catch err
%!     assert (strrep (err.message, "ivc_cost: ", ""), strrep (expected.message, "ivc_encode_term: ", ""));
%!     assert (err.identifier (1:4), "ivc:");
%!   end_try_catch
%! endfor
