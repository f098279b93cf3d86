## The stream modules ivc_encode_next, ivc_encode_finish and ivc_decode_next,
## held to the one-call modules: however a stream is split into calls, the
## bits, letters and counts are those of one ivc_encode_term / ivc_encode_open
## or ivc_decode_term / ivc_decode_open call over all its rows.

## Piece sizes that add up to N: all in one call, one position per call, or
## random sizes with empty calls among them and at both ends.
%!function sizes = split_sizes (N, kind)
%!  switch (kind)
%!    case "whole"
%!      sizes = N;
%!    case "one by one"
%!      sizes = ones (1, N);
%!    case "random"
%!      sizes = 0;
%!      left = N;
%!      while (left > 0)
%!        n = min (left, randi ([0 max(2, ceil(N / 3))]));
%!        sizes(end + 1) = n;
%!        left -= n;
%!      endwhile
%!      sizes(end + 1) = 0;
%!  endswitch
%!  if (isempty (sizes))
%!    sizes = 0;    # a stream of no positions still makes one call
%!  endif
%!endfunction

## The splits a stream of N positions is tried in. Each piece is checked
## against one-call runs over all the positions so far, so one position per
## call only for the shorter streams.
%!function splits = splits_for (N)
%!  if (N <= 40)
%!    splits = {"whole", "one by one", "random"};
%!  else
%!    splits = {"whole", "random", "random"};
%!  endif
%!endfunction

## A model of C rows over K letters, the row of every position, and a letter
## of positive weight at each. The weights are of any scale, whole or not;
## under "skewed" rows a rare letter emits many bits at once, so that the
## bit buffer of a call grows.
%!function [table, index, symbols] = random_stream (N, K, C, kind)
%!  if (strcmp (kind, "skewed"))
%!    table = [1e4 * ones(C, 1), rand(C, K - 1) + 0.001];
%!  else
%!    table = rand (C, K) .* (rand (C, K) > 0.3);
%!    table(:, randi (K)) += 0.01;
%!    table .*= exp (randn (C, 1) * 6);
%!  endif
%!  index = randi (C, N, 1);
%!  symbols = zeros (N, 1);
%!  for j = 1:N
%!    letters = find (table(index(j), :) > 0);
%!    symbols(j) = letters(randi (numel (letters)));
%!  endfor
%!  if (strcmp (kind, "skewed"))
%!    symbols(rand (N, 1) < 0.97) = 1;
%!  endif
%!endfunction

## The index as a user may pass it: double or an integer class, row or column.
%!function index = as_user_index (index, C)
%!  classes = {"double", "uint16", "int32", "uint32", "int64", "uint64", "int16"};
%!  if (C <= 127)
%!    classes(end + 1:end + 2) = {"int8", "uint8"};
%!  endif
%!  index = cast (index, classes{randi(numel (classes))});
%!  if (rand () < 0.5)
%!    index = index.';
%!  endif
%!endfunction

## assert (got, want), at the cost of isequal when they are equal: the
## checks after every piece are many.
%!function check (got, want)
%!  if (! isequal (got, want))
%!    assert (got, want);
%!  endif
%!endfunction

## A one-call module's output, without the growth lines it prints.
%!function out = quietly (module, varargin)
%!  evalc ("out = feval (module, varargin{:});");
%!endfunction

## Codes SYMBOLS in calls of SIZES: MODE "full" passes the rows of each
## piece, "indexed" the table and the piece's index, "mixed" either at
## random. After every call the bits so far must be the open stream of the
## letters so far, and the state must hold their count and pending bits.
%!function [bits, state] = encode_pieces (symbols, table, index, sizes, mode)
%!  state = [];
%!  bits = zeros (0, 1);
%!  done = 0;
%!  for n = sizes
%!    at = done + (1:n)';
%!    if (strcmp (mode, "indexed") || (strcmp (mode, "mixed") && rand () < 0.5))
%!      [b, state] = ivc_encode_next (symbols(at), table, state, index(at));
%!    else
%!      [b, state] = ivc_encode_next (symbols(at), table(index(at), :), state);
%!    endif
%!    check ({class(b), size(b, 2)}, {"double", 1});
%!    bits = [bits; b];
%!    done += n;
%!    freqs = table(index(1:done), :);
%!    ## coder is low, high, pending, check
%!    check ({bits, fieldnames(state)', size(state.coder), state.count, numel(bits) + state.coder(3) + 2},
%!            {quietly("ivc_encode_open", symbols(1:done, :), freqs), {"count", "coder"}, [1 4], done, ...
%!             numel(quietly ("ivc_encode_term", symbols(1:done, :), freqs))});
%!  endfor
%!endfunction

## Decodes BITS in calls of SIZES (MODE as for encode_pieces). After every
## call the letters so far and the state's counts must be what one
## ivc_decode_term / ivc_decode_open call over the rows so far returns.
%!function [letters, state] = decode_pieces (bits, table, index, sizes, mode)
%!  state = [];
%!  letters = zeros (0, 1);
%!  done = 0;
%!  for n = sizes
%!    at = done + (1:n)';
%!    if (strcmp (mode, "indexed") || (strcmp (mode, "mixed") && rand () < 0.5))
%!      [l, state] = ivc_decode_next (bits, table, state, index(at));
%!    else
%!      [l, state] = ivc_decode_next (bits, table(index(at), :), state);
%!    endif
%!    check ({class(l), size(l)}, {"double", [n 1]});
%!    letters = [letters; l];
%!    done += n;
%!    check_decoder_state (state, bits, table(index(1:done), :), letters);
%!  endfor
%!endfunction

## A decoder's state and letters so far against one ivc_decode_term and one
## ivc_decode_open call over the rows so far: letters, counts, the length of
## BITS, and whether the run has stopped.
%!function check_decoder_state (state, bits, freqs, letters)
%!  [want, used, count] = ivc_decode_term (bits, freqs);
%!  [~, used_open] = ivc_decode_open (bits, freqs);
%!  ## coder is low, high, value, nbits, stopped, check
%!  check ({letters, fieldnames(state)', size(state.coder), [state.count, state.used, state.used_open, state.coder(4:5)]},
%!          {want, {"count", "used", "used_open", "coder"}, [1 6], ...
%!           [count, used, used_open, numel(bits), count > 0 && used_open >= numel(bits)]});
%!endfunction

## Bit vectors to decode from a stream's two forms: the terminated stream
## alone, with a tail, as a row, cut short, the open stream, other bits.
%!function bits = decoder_input (term, open, kind)
%!  switch (kind)
%!    case "terminated"
%!      bits = term;
%!    case "with a tail"
%!      bits = [term; double(rand (randi ([1 30]), 1) < 0.5)];
%!    case "row with a tail"
%!      bits = [term; double(rand (randi ([1 30]), 1) < 0.5)]';
%!    case "cut"
%!      bits = term(1:randi ([0 numel(term) - 1]));
%!    case "open"
%!      bits = open;
%!    case "other bits"
%!      values = [0 1 0.5 0.999 -0];
%!      bits = values(randi (5, randi ([0 numel(term) + 20]), 1))';
%!  endswitch
%!endfunction

%!test  # encoding in pieces: both forms, every kind of split, full, indexed and mixed calls
%! rand ("seed", 11); randn ("seed", 11);
%! ## N, K, C (table rows), kind of rows
%! cases = {1, 2, 1, "random"; 7, 3, 7, "random"; 60, 2, 3, "skewed"; 150, 5, 150, "random";
%!          120, 300, 12, "random"; 80, 1, 2, "random"; 200, 16, 200, "skewed"; 0, 4, 3, "random"};
%! modes = {"full", "indexed", "mixed"};
%! for i = 1:size (cases, 1)
%!   [N, K, C, kind] = cases{i, :};
%!   for split = splits_for (N)
%!     [table, index, symbols] = random_stream (N, K, C, kind);
%!     freqs = table(index, :);
%!     index = as_user_index (index, C);
%!     [bits, state] = encode_pieces (symbols, table, index, split_sizes (N, split{1}), modes{randi(3)});
%!     term = quietly ("ivc_encode_term", symbols, freqs);
%!     assert ([bits; ivc_encode_finish(state)], term);
%!     assert ([bits; ivc_encode_finish(state, "terminated")], term);
%!     assert (size (ivc_encode_finish (state, "open")), [0 1]);
%!     assert (bits, quietly ("ivc_encode_open", symbols, freqs));
%!   endfor
%! endfor

%!test  # decoding in pieces: tails, cut and open streams, other bits, bits as a row, every split
%! rand ("seed", 12); randn ("seed", 12);
%! cases = {1, 2, 1, "random"; 9, 3, 9, "random"; 60, 2, 3, "skewed"; 120, 6, 120, "random";
%!          100, 300, 10, "random"; 40, 1, 3, "random"; 150, 16, 150, "skewed"; 0, 3, 2, "random"};
%! inputs = {"terminated", "with a tail", "row with a tail", "cut", "open", "other bits"};
%! modes = {"full", "indexed", "mixed"};
%! for i = 1:size (cases, 1)
%!   [N, K, C, kind] = cases{i, :};
%!   for input = inputs
%!     for split = splits_for (N)
%!       [table, index, symbols] = random_stream (N, K, C, kind);
%!       bits = decoder_input (quietly ("ivc_encode_term", symbols, table(index, :)),
%!                             quietly ("ivc_encode_open", symbols, table(index, :)), input{1});
%!       [letters, state] = decode_pieces (bits, table, as_user_index (index, C),
%!                                         split_sizes (N, split{1}), modes{randi(3)});
%!       if (any (strcmp (input{1}, {"terminated", "with a tail", "row with a tail"})))
%!         assert ({letters, state.count, state.coder(5)}, {symbols, N, 0});
%!       endif
%!     endfor
%!   endfor
%! endfor

%!test  # more rows than the stream was coded with: the stop rule ends the run, later positions give 0
%! rand ("seed", 13); randn ("seed", 13);
%! for K = [2 5 40]
%!   table = rand (6, K) + 0.05;
%!   index = randi (6, 30, 1);
%!   symbols = randi (K, 30, 1);
%!   more = randi (6, 80, 1);
%!   for form = {"term", "open"}
%!     bits = feval (["ivc_encode_" form{1}], symbols, table(index, :));
%!     for split = splits_for (110)
%!       [letters, state] = decode_pieces (bits, table, [index; more], split_sizes (110, split{1}), "mixed");
%!       assert (state.coder(5), 1);   # stopped
%!       assert (state.count < 110);
%!       assert (letters(state.count + 1:end), zeros (110 - state.count, 1));
%!     endfor
%!   endfor
%! endfor

%!test  # a stream of no positions; finishing an untouched state
%! assert (ivc_encode_finish ([]), [0; 1]);
%! assert (ivc_encode_finish ([], "terminated"), [0; 1]);
%! assert (size (ivc_encode_finish ([], "open")), [0 1]);
%! assert (ivc_encode_finish (zeros (0, 3)), [0; 1]);
%! [b, s] = ivc_encode_next (zeros (0, 1), zeros (0, 3), []);
%! assert (size (b), [0 1]);
%! assert ([s.count, s.coder(3)], [0, 0]);
%! assert (ivc_encode_finish (s), [0; 1]);
%! [b, s] = ivc_encode_next (zeros (0, 1), zeros (4, 3), zeros (1, 0), zeros (0, 1, "int8"));
%! assert ({size(b), ivc_encode_finish(s)}, {[0 1], [0; 1]});
%! [l, s] = ivc_decode_next ([0 1], zeros (0, 3), []);
%! assert (size (l), [0 1]);
%! assert ([s.count, s.used, s.used_open, s.coder(4:5)], [0, 2, 0, 2, 0]);
%! [l, s] = ivc_decode_next (zeros (1, 0), [0 3 1; 0 3 1], []);   # an empty vector: one position
%! assert ({l, s.count, s.coder(5)}, {[2; 0], 1, 1});

%!test  # letters and rows of other classes, symbol values truncated toward zero
%! freqs = repmat ([1 2 1], 4, 1);
%! [b, s] = ivc_encode_next ([1.9; 3.5], freqs(1:2, :), []);
%! [c, s] = ivc_encode_next (int8 ([2; 2]), single (freqs(3:4, :)), s);
%! assert ([b; c; ivc_encode_finish(s)], [0; 0; 1; 1; 1; 0; 0]);
%! [l, s] = ivc_decode_next (logical ([0 0 1 1 1 0 0]), uint8 (freqs(1:3, :)), [], int32 ([1 2 3]));
%! [m, s] = ivc_decode_next (logical ([0 0 1 1 1 0 0]), int16 ([1 2 1]), s, uint8 (1));
%! assert ({l, m, s.used}, {[1; 3; 2], 2, 7});

%!test  # a different alphabet in every piece: the stream still decodes
%! rand ("seed", 14);
%! state = [];
%! bits = zeros (0, 1);
%! pieces = cell (1, 12);
%! for i = 1:12
%!   K = randi ([1 20]);
%!   n = randi ([0 6]);
%!   pieces{i} = {randi(K, n, 1), rand(n, K) + 0.01};
%!   [b, state] = ivc_encode_next (pieces{i}{:}, state);
%!   bits = [bits; b];
%! endfor
%! bits = [bits; ivc_encode_finish(state)];
%! state = [];
%! for i = 1:12
%!   [l, state] = ivc_decode_next (bits, pieces{i}{2}, state);
%!   assert (l, pieces{i}{1});
%! endfor
%! assert (state.used, numel (bits));

%!test  # the indexed form is the matrix table(index, :), for every index class, in both directions
%! rand ("seed", 15);
%! table = rand (5, 4) + 0.05;
%! index = [3 1 1 5 2 4 4 4 1 5 2 3];
%! symbols = randi (4, 12, 1);
%! term = ivc_encode_term (symbols, table(index, :));
%! for cls = {"double", "int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64"}
%!   for shape = {@(x) x, @(x) x'}
%!     idx = shape{1} (cast (index, cls{1}));
%!     [b, s] = ivc_encode_next (symbols, table, [], idx);
%!     assert ([b; ivc_encode_finish(s)], term, ["indexed encoding, " cls{1}]);
%!     [l, s] = ivc_decode_next (term, table, [], idx);
%!     assert ({l, s.used, s.count}, {symbols, numel(term), 12}, ["indexed decoding, " cls{1}]);
%!   endfor
%! endfor

%!test  # the modules keep nothing between calls: streams side by side, a state continued twice
%! rand ("seed", 16);
%! freqs = rand (40, 3) + 0.1;
%! x = randi (3, 40, 1);
%! y = randi (3, 40, 1);
%! sx = [];
%! sy = [];
%! bx = zeros (0, 1);
%! by = zeros (0, 1);
%! for j = 1:4:40
%!   at = (j:j + 3)';
%!   [b, sx] = ivc_encode_next (x(at), freqs(at, :), sx);
%!   bx = [bx; b];
%!   [b, sy] = ivc_encode_next (y(at), freqs(at, :), sy);
%!   by = [by; b];
%! endfor
%! assert ([bx; ivc_encode_finish(sx)], ivc_encode_term (x, freqs));
%! assert ([by; ivc_encode_finish(sy)], ivc_encode_term (y, freqs));
%! ## One state, continued with two different pieces, and its fields untouched.
%! [head, s] = ivc_encode_next (x(1:20), freqs(1:20, :), []);
%! kept = cellfun (@(v) v + 0, struct2cell (s), "UniformOutput", false);
%! [t1, s1] = ivc_encode_next (x(21:40), freqs(21:40, :), s);
%! [t2, s2] = ivc_encode_next (y(21:40), freqs(21:40, :), s);
%! assert ([head; t1; ivc_encode_finish(s1)], ivc_encode_term (x, freqs));
%! assert ([head; t2; ivc_encode_finish(s2)], ivc_encode_term ([x(1:20); y(21:40)], freqs));
%! assert (struct2cell (s), kept);
%! ## The decoder likewise: two streams side by side, one state decoded twice.
%! tx = ivc_encode_term (x, freqs);
%! ty = ivc_encode_term (y, freqs);
%! [lx, dx] = ivc_decode_next (tx, freqs(1:25, :), []);
%! [ly, dy] = ivc_decode_next (ty, freqs(1:25, :), []);
%! kept = cellfun (@(v) v + 0, struct2cell (dx), "UniformOutput", false);
%! [mx, ex] = ivc_decode_next (tx, freqs(26:40, :), dx);
%! [my, ey] = ivc_decode_next (ty, freqs(26:40, :), dy);
%! [again, fx] = ivc_decode_next (tx, freqs(26:40, :), dx);
%! assert ({[lx; mx], [ly; my], again, ex.used, ey.used}, {x, y, mx, numel(tx), numel(ty)});
%! assert (isequal (ex, fx));
%! assert (struct2cell (dx), kept);

%!test  # bits arriving in parts: a longer vector is fine while the decoder has not read past the shorter one
%! rand ("seed", 17);
%! freqs = rand (50, 3) + 0.1;
%! freqs(:, 1) *= 20;
%! x = randi (3, 50, 1);
%! full_bits = [ivc_encode_term(x, freqs); double(rand (25, 1) < 0.5)];
%! state = [];
%! letters = zeros (0, 1);
%! for j = 1:5:50
%!   at = (j:j + 4)';
%!   [~, used] = ivc_decode_term (full_bits, freqs(1:at(end), :));
%!   part = full_bits(1:min (end, used + 14 + randi ([0 2])));   # all that this call reads
%!   [l, state] = ivc_decode_next (part, freqs(at, :), state);
%!   assert (state.used + 14 <= numel (part));
%!   letters = [letters; l];
%! endfor
%! assert (letters, x);
%! check_decoder_state (state, part, freqs, letters);
%! ## Ten positions from the first p elements, then the rest: from the full
%! ## vector while the decoder has not read past element p (it reads used + 14
%! ## elements), else only from a vector of length p again.
%! changed = "Bit array is not the one this state was decoding: its length changed after the decoder read past its end";
%! seen = [0 0];
%! for p = 0:2:numel (full_bits) - 1
%!   part = full_bits(1:p);
%!   [l, s] = ivc_decode_next (part, freqs(1:10, :), []);
%!   assert (s.coder(4), p);   # nbits
%!   if (s.used + 14 > p)
%!     assert_stream_error ("ivc_decode_next", "ivc:bitsChanged", changed, full_bits, freqs(11:50, :), s);
%!     [m, t] = ivc_decode_next (part', freqs(11:50, :), s);
%!     check_decoder_state (t, part, freqs, [l; m]);
%!     seen(1)++;
%!   else
%!     [m, t] = ivc_decode_next (full_bits, freqs(11:50, :), s);
%!     check_decoder_state (t, full_bits, freqs, [l; m]);
%!     assert ([l; m], x);
%!     seen(2)++;
%!   endif
%! endfor
%! ## The other way: ten positions from the full vector, then the first q elements.
%! [l, s] = ivc_decode_next (full_bits', freqs(1:10, :), []);
%! for q = 1:2:numel (full_bits) - 1
%!   part = full_bits(1:q);
%!   if (s.used + 14 > q)
%!     assert_stream_error ("ivc_decode_next", "ivc:bitsChanged", changed, part, freqs(11:50, :), s);
%!     seen(1)++;
%!   else
%!     [m, t] = ivc_decode_next (part, freqs(11:50, :), s);
%!     check_decoder_state (t, part, freqs, [l; m]);
%!     seen(2)++;
%!   endif
%! endfor
%! assert (all (seen > 10));

%!test  # a call that fails leaves the caller's state to continue from
%! rand ("seed", 18);
%! freqs = rand (30, 4) + 0.1;
%! x = randi (4, 30, 1);
%! term = ivc_encode_term (x, freqs);
%! [head, s] = ivc_encode_next (x(1:10), freqs(1:10, :), []);
%! bad = x(11:20);
%! bad(7) = 5;
%! assert_stream_error ("ivc_encode_next", "ivc:symbolOutOfRange", "Symbol out of range\n", bad, freqs(11:20, :), s);
%! zero = freqs(11:20, :);
%! zero(3, x(13)) = 0;
%! assert_stream_error ("ivc_encode_next", "ivc:zeroFrequency", "Can't encode symbol with zero frequency\n", x(11:20), zero, s);
%! [middle, s] = ivc_encode_next (x(11:20), freqs(11:20, :), s);
%! [tail, s] = ivc_encode_next (x(21:30), freqs(21:30, :), s);
%! assert ([head; middle; tail; ivc_encode_finish(s)], term);
%! ## The decoder: a row of zeros, then an invalid bit that only the second call reads.
%! [first, d] = ivc_decode_next (term, freqs(1:10, :), []);
%! zero = freqs(11:20, :);
%! zero(4, :) = 0;
%! assert_stream_error ("ivc_decode_next", "ivc:badSymbol", "Internal error: bad symbol!\n", term, zero, d);
%! broken = term;
%! assert (d.used + 15 <= numel (term));
%! broken(d.used + 15) = 2;     # beyond all that the first call read
%! assert_stream_error ("ivc_decode_next", "ivc:badInputBit", "bad input bit!\n", broken, freqs(11:30, :), d);
%! [second, d] = ivc_decode_next (term, freqs(11:30, :), d);
%! assert ({[first; second], d.used}, {x, numel(term)});

%!test  # nothing is printed: no growth line, no diagnostic line
%! lines = evalc ("ivc_encode_term (2 * ones (60, 1), repmat ([1000 0.001], 60, 1));");
%! assert (! isempty (lines));     # the one-call encoder grows its buffer here
%! out = evalc ("[b, s] = ivc_encode_next (2 * ones (60, 1), repmat ([1000 0.001], 60, 1), []);");
%! assert (out, "");
%! out = evalc ("e = ivc_encode_finish (s); o = ivc_encode_finish (s, 'open');");
%! assert (out, "");
%! assert ([b; e], quietly ("ivc_encode_term", 2 * ones (60, 1), repmat ([1000 0.001], 60, 1)));
%! out = evalc ("[l, d] = ivc_decode_next ([b; e], repmat ([1000 0.001], 60, 1), []);");
%! assert ({out, l}, {"", 2 * ones(60, 1)});
%! lines = evalc ("try, ivc_decode_term ([0 1], [0 0 0]); catch, end");
%! assert (lines, sprintf ("cf[0]=0, cf[1]=0, cf[2]=0, cum=0\n"));
%! assert_stream_error ("ivc_decode_next", "ivc:badSymbol", "Internal error: bad symbol!\n", [0 1], [0 0 0], []);

%!test  # no output requested: the bits or letters come back as ans
%! ivc_encode_next ([1; 3; 2; 2], repmat ([1 2 1], 4, 1), []);
%! assert (ans, [0; 0; 1; 1]);
%! ivc_decode_next ([0 0 1 1 1 0 0], repmat ([1 2 1], 4, 1), []);
%! assert (ans, [1; 3; 2; 2]);
%! ivc_encode_finish ([]);
%! assert (ans, [0; 1]);

## The states refused, each with identifier ivc:badState. A state edited and
## edited back is a state again.
%!test
%! freqs = repmat ([1 2 1], 4, 1);
%! [~, es] = ivc_encode_next ([1; 3; 2], freqs(1:3, :), []);
%! [~, ds] = ivc_decode_next ([0 0 1 1 1 0 0], freqs(1:2, :), []);
%! not_encoder = "State must be [] or a state that ivc_encode_next returned";
%! not_decoder = "State must be [] or a state that ivc_decode_next returned";
%! changed = "State has been changed: its fields do not match its check value";
%! calls = {"ivc_encode_next", es, not_encoder, @(s) {2, [1 2 1], s}
%!          "ivc_encode_finish", es, not_encoder, @(s) {s}
%!          "ivc_encode_finish", es, not_encoder, @(s) {s, "open"}
%!          "ivc_encode_next", es, not_encoder, @(s) {2, [1 2 1; 4 4 4], s, uint8(1)}
%!          "ivc_decode_next", ds, not_decoder, @(s) {[0 0 1 1 1 0 0], freqs(3:4, :), s}
%!          "ivc_decode_next", ds, not_decoder, @(s) {[0 0 1 1 1 0 0], freqs, s, [3 4]}};
%! for i = 1:size (calls, 1)
%!   [module, state, not_state, args] = calls{i, :};
%!   retyped = {not_state, changed};
%!   bad = cell (0, 2);
%!   for f = fieldnames (state)'
%!     v = state.(f{1});
%!     for k = 1:numel (v)   # every element of the row coder
%!       for edit = {v(k) + 1, v(k) - 1, -v(k) - 1, v(k) + 0.5, NaN, Inf, -Inf, 2^40, 65536}
%!         if (edit{1} != v(k))
%!           w = v;
%!           w(k) = edit{1};
%!           bad(end + 1, :) = {{setfield(state, f{1}, w)}, changed};
%!         endif
%!       endfor
%!     endfor
%!     for edit = {int32(v), single(v), logical(v != 0), complex(v, 1), [v 0], v(2:end), zeros(0, 1), "x", {v}, sparse(v)}
%!       bad(end + 1, :) = {{setfield(state, f{1}, edit{1})}, retyped};
%!     endfor
%!     bad(end + 1, :) = {{rmfield(state, f{1})}, not_state};
%!   endfor
%!   extra = state;
%!   extra.extra = 0;
%!   bad(end + 1, :) = {{extra}, not_state};
%!   for other = {5, 0, "abc", "", true, int8([]), single([]), {}, {state}, struct(), struct([]), ...
%!                [state state], @sin, struct("count", 0)}
%!     bad(end + 1, :) = {other, not_state};
%!   endfor
%!   if (strcmp (module, "ivc_decode_next"))
%!     bad(end + 1, :) = {{es}, "State belongs to the encoder: pass it to ivc_encode_next or ivc_encode_finish"};
%!   else
%!     bad(end + 1, :) = {{ds}, "State belongs to the decoder: pass it to ivc_decode_next"};
%!   endif
%!   for j = 1:size (bad, 1)
%!     a = args (bad{j, 1}{1});
%!     assert_stream_error (module, "ivc:badState", bad{j, 2}, a{:});
%!   endfor
%!   back = state;
%!   back.coder(1) += 1;
%!   back.coder(1) -= 1;
%!   a = args (back);
%!   feval (module, a{:});
%!   ## Its fields in another order: the same continuation, or a refusal.
%!   a = args (orderfields (state));
%!   want = args (state);
%!   try
%!     got = feval (module, a{:});
%!     assert (got, feval (module, want{:}));
%!   catch err
%!     assert (err.identifier, "ivc:badState");
%!   end_try_catch
%! endfor

%!test  # the index vectors refused, in both directions, each with identifier ivc:badIndex
%! table = [1 2 1; 4 1 1; 1 1 4];
%! stream = [0 0 1 1 1 0 0];
%! values = "Index array must hold whole numbers from 1 to the number of table rows";
%! bad = {[1 0 2 2], values; [1 4 2 2], values; [1 1.5 2 2], values; [1 NaN 2 2], values;
%!        [1 Inf 2 2], values; [1 -Inf 2 2], values; [1 -1 2 2], values; [1 2 2 2^53], values;
%!        int8([1 0 1 1]), values; int8([1 -3 1 1]), values; uint16([1 4 1 1]), values;
%!        int32([1 2 3 -1]), values; uint64([1 2 3 2^40]), values; int64([1 2 3 intmin("int64")]), values;
%!        [1 2; 3 1], "Index array must be a vector"; ones(2, 2, "int16"), "Index array must be a vector";
%!        true(1, 4), "Index array must be double or an integer class";
%!        single([1 2 3 1]), "Index array must be double or an integer class";
%!        "1231", "Index array must be double or an integer class";
%!        [1 2 3 1i], "Index array must be double or an integer class";
%!        complex([1 2 3 1], 0), "Index array must be double or an integer class";
%!        sparse([1 2 3 1]), "Index array must be double or an integer class";
%!        {1, 2, 3, 1}, "Index array must be double or an integer class";
%!        struct("i", {1, 2, 3, 1}), "Index array must be double or an integer class";
%!        @sin, "Index array must be double or an integer class"};
%! for j = 1:size (bad, 1)
%!   assert_stream_error ("ivc_encode_next", "ivc:badIndex", bad{j, 2}, [1; 3; 2; 2], table, [], bad{j, 1});
%!   assert_stream_error ("ivc_decode_next", "ivc:badIndex", bad{j, 2}, stream, table, [], bad{j, 1});
%! endfor
%! count = "Index array must have as many elements as the symbol array";
%! assert_stream_error ("ivc_encode_next", "ivc:badIndex", count, [1; 3; 2; 2], table, [], [1 2 3]);
%! assert_stream_error ("ivc_encode_next", "ivc:badIndex", count, [1; 3; 2], table, [], [1 2 3 1]);
%! assert_stream_error ("ivc_encode_next", "ivc:badIndex", count, zeros (0, 1), table, [], 1);
%! assert_stream_error ("ivc_encode_next", "ivc:badIndex", values, 1, zeros (0, 3), [], 1);
%! assert_stream_error ("ivc_decode_next", "ivc:badIndex", values, stream, zeros (0, 3), [], 1);
%! ## Refused on a state already under way as well, which then goes on.
%! [a, s] = ivc_encode_next (1, table, [], 1);
%! assert_stream_error ("ivc_encode_next", "ivc:badIndex", values, [3; 2; 2], table, s, [0 1 1]);
%! [b, s] = ivc_encode_next ([3; 2; 2], table, s, [1 1 1]);
%! assert ([a; b; ivc_encode_finish(s)], stream');

%!test  # argument counts, outputs, forms, and the order of the first checks
%! freqs = repmat ([1 2 1], 4, 1);
%! three = "Three or four inputs required";
%! for m = {"ivc_encode_next", "ivc_decode_next"}
%!   assert_stream_error (m{1}, "ivc:badArgumentCount", three);
%!   assert_stream_error (m{1}, "ivc:badArgumentCount", three, [1; 3; 2; 2]);
%!   assert_stream_error (m{1}, "ivc:badArgumentCount", three, [1; 3; 2; 2], freqs);
%!   assert_stream_error (m{1}, "ivc:badArgumentCount", three, [1; 3; 2; 2], freqs, [], 1:4, 1);
%! endfor
%! two = "One or two inputs required";
%! assert_stream_error ("ivc_encode_finish", "ivc:badArgumentCount", two);
%! assert_stream_error ("ivc_encode_finish", "ivc:badArgumentCount", two, [], "open", 1);
%! form = "Stream form must be 'terminated' or 'open'";
%! [~, s] = ivc_encode_next ([1; 3], freqs(1:2, :), []);
%! for f = {"term", "Open", "TERMINATED", "opened", "open ", "", "open"', ["open"; "open"], 1, true, {"open"}, [], double("open")}
%!   assert_stream_error ("ivc_encode_finish", "ivc:badForm", form, s, f{1});
%!   assert_stream_error ("ivc_encode_finish", "ivc:badForm", form, [], f{1});
%! endfor
%! outputs = {"[a, b, c] = ivc_encode_next ([1; 3; 2; 2], freqs, []);", "ivc_encode_next"
%!            "[a, b, c] = ivc_encode_next ([1 3], freqs, 'not a state');", "ivc_encode_next"
%!            "[a, b, c] = ivc_decode_next ([0 1], freqs, []);", "ivc_decode_next"
%!            "[a, b, c, d] = ivc_decode_next ([0 1], freqs, 'not a state', 1:4);", "ivc_decode_next"
%!            "[a, b] = ivc_encode_finish ([]);", "ivc_encode_finish"
%!            "[a, b] = ivc_encode_finish ('not a state', 'no form');", "ivc_encode_finish"};
%! for i = 1:size (outputs, 1)
%!   try
%!     eval (outputs{i, 1});
%!     error ("%s did not fail", outputs{i, 1});
%!   catch err
%!     assert ({err.identifier, err.message}, {"ivc:tooManyOutputs", [outputs{i, 2} ": Too many output arguments"]});
%!   end_try_catch
%! endfor
%! ## The argument count comes first, then the outputs, then the state.
%! try
%!   [a, b, c] = ivc_encode_next (1, 2, 3, 4, 5);
%!   error ("five inputs did not fail");
%! catch err
%!   assert (err.identifier, "ivc:badArgumentCount");
%! end_try_catch
%! assert_stream_error ("ivc_encode_next", "ivc:badState", "State must be [] or a state that ivc_encode_next returned", [1 3], "rows", "no");
%! assert_stream_error ("ivc_decode_next", "ivc:badState", "State must be [] or a state that ivc_decode_next returned", ones (2, 2), "rows", "no");

%!test  # the messages shared with the one-call modules, with their identifiers
%! freqs = repmat ([1 2 1], 4, 1);
%! stream = [0 0 1 1 1 0 0];
%! table = [1 2 1; 4 1 1];
%! e = "ivc_encode_next";
%! d = "ivc_decode_next";
%! calls = {
%!   e, "ivc:symbolsNotColumn", "Input symbol array must be a column vector", {[1 3 2 2], freqs, []}
%!   e, "ivc:symbolsNotColumn", "Input symbol array must be a column vector", {zeros(0, 0), zeros(0, 3), []}
%!   e, "ivc:symbolsNotColumn", "Input symbol array must be a column vector", {[1 3 2 2], table, [], [1 1 1 1]}
%!   e, "ivc:rowsDiffer", "Frequency array must have same num of rows as symbol array", {[1; 2; 3], ones(2, 2), []}
%!   e, "ivc:badSymbolsClass", "Input symbol array must be a real, full numeric or logical array", {"ab"', ones(2, 2), []}
%!   e, "ivc:badSymbolsClass", "Input symbol array must be a real, full numeric or logical array", {[1; 2i], table, [], [1 2]}
%!   e, "ivc:badFrequencyClass", "Frequency array must be a real, full numeric or logical array", {[1; 2], sparse(ones(2, 2)), []}
%!   e, "ivc:badFrequencyClass", "Frequency array must be a real, full numeric or logical array", {[1; 2], {table}, [], [1 1]}
%!   e, "ivc:frequencyTooLarge", "Frequency array is too large for 32-bit counts", {zeros(0, 1), zeros(0, 2^31), []}
%!   e, "ivc:allFrequenciesZero", "All symbol frequencies are 0\n", {[1; 1], [1 1; 0 0], []}
%!   e, "ivc:allFrequenciesZero", "All symbol frequencies are 0\n", {[1; 1], [1 1; NaN 1], [], [1 2]}
%!   e, "ivc:improperTable", "Improper cumulative freq table: frequencies must not be negative and there must be fewer than 16384 symbols\n", {1, [1 -1 1], []}
%!   e, "ivc:symbolOutOfRange", "Symbol out of range\n", {4, [1 2 1], []}
%!   e, "ivc:symbolOutOfRange", "Symbol out of range\n", {[1; 0], table, [], [2 1]}
%!   e, "ivc:zeroFrequency", "Can't encode symbol with zero frequency\n", {[1; 2], [1 1; 1 0], []}
%!   d, "ivc:bitsNotVector", "Input bit array must be a vector", {zeros(2, 2), freqs, []}
%!   d, "ivc:bitsNotVector", "Input bit array must be a vector", {zeros(0, 0), freqs, []}
%!   d, "ivc:badBitsClass", "Input bit array must be a real, full numeric or logical array", {"0011", freqs, []}
%!   d, "ivc:badBitsClass", "Input bit array must be a real, full numeric or logical array", {sparse(stream), table, [], [1 2]}
%!   d, "ivc:badFrequencyClass", "Frequency array must be a real, full numeric or logical array", {stream, struct(), []}
%!   d, "ivc:frequencyTooLarge", "Frequency array is too large for 32-bit counts", {[0 1], zeros(2^31, 0), []}
%!   d, "ivc:tooManyPositions", "Too many positions: at most 134217721 rows can be coded in one call", {[0 1], zeros(134217722, 0), []}
%!   d, "ivc:badInputBit", "bad input bit!\n", {[2 0 1], freqs, []}
%!   d, "ivc:badInputBit", "bad input bit!\n", {[0 NaN], table, [], 1}
%!   d, "ivc:badSymbol", "Internal error: bad symbol!\n", {stream, zeros(2, 0), []}
%!   d, "ivc:improperTable", "Improper cumulative freq table: frequencies must not be negative and there must be fewer than 16384 symbols\n", {stream, [1 -5 1], []}};
%! for i = 1:size (calls, 1)
%!   assert_stream_error (calls{i, 1:3}, calls{i, 4}{:});
%! endfor
