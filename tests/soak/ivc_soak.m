## ivc_soak (mexdir, calls, limit_mib)
## Calls the five modules at least CALLS times in this one Octave process,
## mixing valid round trips with every kind of bad input, and checks each
## outcome: the expected result, or the expected error message. Measures the
## process's resident memory before and after. Returns 0 when every outcome
## was the expected one and memory grew by at most LIMIT_MIB (20 unless
## given; under valgrind, whose held-back freed blocks count as resident, Inf),
## else 1. The last line printed is the summary.
function status = ivc_soak (mexdir, calls, limit_mib = 20)
  addpath (mexdir);
  rand ("seed", 1); randn ("seed", 1);
  rand ("state", 1); randn ("state", 1);
  cases = bad_and_fixed_cases ();
  tally.calls = 0;
  tally.valid = 0;
  tally.failures = {};
  tally.messages = containers.Map ();

  ## One pass over every case first, so that Octave's own first-use
  ## allocations are behind us when the start measurement is taken.
  for i = 1:numel (cases)
    tally = run_case (cases{i}, tally);
  endfor
  tally = round_trip (tally);
  rss_start = resident_kib ();

  while (tally.calls < calls)
    ## A round trip makes six calls: this keeps about half the calls valid.
    if (rand () < 0.15)
      tally = round_trip (tally);
    else
      tally = run_case (cases{randi(numel (cases))}, tally);
    endif
    if (numel (tally.failures) > 20)
      break;
    endif
  endwhile

  rss_end = resident_kib ();
  growth_mib = (rss_end - rss_start) / 1024;

  for i = 1:numel (tally.failures)
    printf ("UNEXPECTED: %s\n", tally.failures{i});
  endfor
  keys = tally.messages.keys ();
  parts = cell (1, numel (keys));
  for i = 1:numel (keys)
    parts{i} = sprintf ("%d x \"%s\"", tally.messages(keys{i}), strtrim (keys{i}));
  endfor
  status = ! isempty (tally.failures) || growth_mib > limit_mib;
  verdict = "passed";
  if (status)
    verdict = "FAILED";
  endif
  printf ("soak %s: %d calls (%d returned results, %d raised errors: %s), %d unexpected outcomes, resident memory %.1f MiB -> %.1f MiB (growth %.2f MiB, limit %g)\n",
          verdict, tally.calls, tally.valid, tally.calls - tally.valid, strjoin (parts, ", "),
          numel (tally.failures), rss_start / 1024, rss_end / 1024, growth_mib, limit_mib);
endfunction

## VmRSS of this process, in KiB.
function kib = resident_kib ()
  text = fileread ("/proc/self/status");
  kib = str2double (regexp (text, 'VmRSS:\s*(\d+)', "tokens", "once"){1});
endfunction

## Calls MODULE with NOUT outputs; OUTS holds what came back, MESSAGE the error
## text ("" when none). NOUT 0 takes the stream from ans, as a user's
## statement would.
function [outs, message, console] = invoke (module, nout, args)
  outs = {};
  message = "";
  console = "";
  ## The error is caught inside evalc, so that the console lines printed
  ## before it are kept.
  if (nout == 0)
    console = evalc ("try, feval (module, args{:}); outs = {ans}; catch err, message = err.message; end");
  else
    outs = cell (1, nout);
    console = evalc ("try, [outs{:}] = feval (module, args{:}); catch err, message = err.message; end");
  endif
endfunction

## The outcome of one call against its expectation.
function tally = record (tally, module, what, outs, message, console, expected, expected_console)
  tally.calls++;
  if (isempty (message))
    tally.valid++;
  else
    key = regexprep (message, ['^' module ': '], "");
    if (tally.messages.isKey (key))
      tally.messages(key) += 1;
    else
      tally.messages(key) = 1;
    endif
  endif
  problem = "";
  if (ischar (expected))
    want = [module ": " regexprep(expected, '\n$', "")];
    if (! strcmp (message, want))
      problem = sprintf ("expected error \"%s\", got %s", want, describe (outs, message));
    endif
  elseif (! isempty (message))
    problem = sprintf ("expected a result, got error \"%s\"", message);
  else
    for k = 1:numel (expected)
      got = outs{k};
      if (! (strcmp (class (got), "double") && isreal (got) && ! issparse (got)
             && isequal (size (got), size (expected{k})) && isequal (got, expected{k})))
        problem = sprintf ("output %d differs: %s", k, describe (outs, message));
        break;
      endif
    endfor
  endif
  if (isempty (problem) && ! strcmp (console, expected_console))
    problem = sprintf ("console \"%s\", expected \"%s\"", console, expected_console);
  endif
  if (! isempty (problem))
    tally.failures{end+1} = sprintf ("%s (%s): %s", module, what, problem);
  endif
endfunction

function text = describe (outs, message)
  if (! isempty (message))
    text = ["error \"" message "\""];
  else
    shown = cell (1, numel (outs));
    for k = 1:numel (outs)
      x = outs{k};
      if (isnumeric (x) && numel (x) <= 40)
        shown{k} = sprintf ("%s %s", class (x), mat2str (x));
      else
        shown{k} = sprintf ("%s %s", class (x), mat2str (size (x)));
      endif
    endfor
    text = ["outputs " strjoin(shown, ", ")];
  endif
endfunction

function tally = run_case (c, tally)
  [outs, message, console] = invoke (c.module, c.nout, c.args);
  tally = record (tally, c.module, c.what, outs, message, console, c.expected, c.console);
endfunction

## A random valid exchange: both encoders, then the three decoders on the
## terminated stream followed by valid bits, and on the open stream.
function tally = round_trip (tally)
  N = randi ([0 40]);
  K = randi ([1 12]);
  if (rand () < 0.1)
    K = randi ([13 300]);
  endif
  F = randi ([0 9], N, K);
  symbols = randi (K, N, 1);
  F(sub2ind ([N K], (1:N)', symbols)) += 1;
  ## Rows of any positive scale, whole or not.
  F = F .* exp (randn (N, 1) * 8);
  letters = symbols;
  if (rand () < 0.2)
    symbols += 0.99 * rand (N, 1);  # truncated toward zero
  endif

  [outs, message] = invoke ("ivc_encode_term", 1, {symbols, F});
  tally = record (tally, "ivc_encode_term", "round trip", outs, message, "", {}, "");
  if (! isempty (message))
    return;
  endif
  term = outs{1};
  [outs, message] = invoke ("ivc_encode_open", 1, {symbols, F});
  tally = record (tally, "ivc_encode_open", "round trip", outs, message, "", {}, "");
  if (! isempty (message))
    return;
  endif
  open = outs{1};
  if (! (iscolumn (term) && all (term == 0 | term == 1) && numel (term) >= numel (open) + 2
         && isequal (open, term(1:numel (open)))))
    tally.failures{end+1} = sprintf ("round trip N=%d K=%d: the open stream is not the terminated one less its end", N, K);
    return;
  endif

  tail = double (rand (randi ([0 20]), 1) < 0.5);
  bits = [term; tail];
  if (rand () < 0.5)
    bits = bits';
  endif
  if (N == 0)
    letters = zeros (0, 1);
  endif
  for m = {"ivc_decode_term", "ivc_decode_open", "ivc_decode"}
    used = numel (open);
    if (strcmp (m{1}, "ivc_decode_term"))
      used = numel (term);
    endif
    [outs, message] = invoke (m{1}, 3, {bits, F});
    tally = record (tally, m{1}, "round trip", outs, message, "", {letters, used, N}, "");
  endfor

  ## The open stream alone: any letters the filler bits give, but a result.
  [outs, message] = invoke ("ivc_decode_open", 3, {open, F});
  tally = record (tally, "ivc_decode_open", "open stream", outs, message, "", {}, "");
  if (isempty (message))
    count = outs{3};
    got = outs{1};
    if (! (count <= N && (N == 0 || count >= 1) && all (got(1:count) >= 1 & got(1:count) <= K)
           && all (got(count+1:end) == 0)))
      tally.failures{end+1} = sprintf ("open stream N=%d K=%d: count %d, letters out of place", N, K, count);
    endif
  endif
endfunction

function c = call_case (what, module, nout, args, expected, console)
  if (nargin < 6)
    console = "";
  endif
  c = struct ("what", what, "module", module, "nout", nout, "console", console);
  c.args = args;          # set apart: struct () would spread a cell
  c.expected = expected;  # a message, or a cell of the outputs
endfunction

## Every fixed case: the worked exchanges, then each kind of bad input, for
## every module it applies to.
function cases = bad_and_fixed_cases ()
  encoders = {"ivc_encode_term", "ivc_encode_open"};
  decoders = {"ivc_decode_term", "ivc_decode_open", "ivc_decode"};
  table_rows = repmat ([1 2 1], 4, 1);
  stream = [0; 0; 1; 1; 1; 0; 0];
  two_inputs = "Two inputs required";
  too_many = "Too many output arguments";
  cases = {};

  ## Valid calls with known results.
  cases{end+1} = call_case ("exchange", "ivc_encode_term", 1, {[1; 3; 2; 2], table_rows}, {stream});
  cases{end+1} = call_case ("exchange, no output", "ivc_encode_term", 0, {[1; 3; 2; 2], table_rows}, {stream});
  cases{end+1} = call_case ("exchange", "ivc_encode_open", 1, {[1; 3; 2; 2], table_rows}, {[0; 0; 1; 1]});
  cases{end+1} = call_case ("range row", "ivc_encode_term", 1, {3, 1:3}, {ivc_encode_term(3, [1 2 3])});
  cases{end+1} = call_case ("no positions", "ivc_encode_term", 1, {zeros(0, 1), zeros(0, 0)}, {[0; 1]});
  cases{end+1} = call_case ("no positions", "ivc_encode_open", 1, {zeros(0, 1), zeros(0, 5)}, {zeros(0, 1)});
  evalc ("grown = ivc_encode_term (2 * ones (60, 1), repmat ([1000 0.001], 60, 1));");
  cases{end+1} = call_case ("growth lines", "ivc_encode_open", 1, {2 * ones(60, 1), repmat([1000 0.001], 60, 1)},
                            {grown(1:820)},
                            sprintf ("reallocating memory for 440 ints\nreallocating memory for 880 ints\n"));
  cases{end+1} = call_case ("logical", "ivc_encode_term", 1, {true(2, 1), true(2, 2)}, {ivc_encode_term([1; 1], ones(2, 2))});
  used = struct ("ivc_decode_term", 6, "ivc_decode_open", 2, "ivc_decode", 2);
  for m = decoders
    d = m{1};
    cases{end+1} = call_case ("exchange", d, 3, {stream, table_rows}, {[1; 3; 2; 2], ifelse_term(d, 7, 4), 4});
    cases{end+1} = call_case ("example", d, 3, {[0 0 1 0 0 0], repmat([1 3], 4, 1)}, {[1; 2; 2; 1], used.(d), 4});
    cases{end+1} = call_case ("no output", d, 0, {stream, table_rows}, {[1; 3; 2; 2]});
    cases{end+1} = call_case ("one output", d, 1, {stream', table_rows}, {[1; 3; 2; 2]});
    cases{end+1} = call_case ("no rows", d, 3, {[0 1], zeros(0, 3)}, {zeros(0, 1), ifelse_term(d, 2, 0), 0});
    cases{end+1} = call_case ("empty bits", d, 3, {zeros(1, 0), [1 1]}, feval_all (d, 3, {[0 0], [1 1]}));
    for cls = {"single", "int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64", "logical"}
      cases{end+1} = call_case (["bits and rows as " cls{1}], d, 3, {cast(stream, cls{1}), cast(table_rows, cls{1})},
                                feval_all (d, 3, {stream, double(cast(table_rows, cls{1}))}));
    endfor
  endfor
  for cls = {"single", "int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64"}
    for e = encoders
      cases{end+1} = call_case (["symbols and rows as " cls{1}], e{1}, 1, {cast([1; 3; 2; 2], cls{1}), cast(table_rows, cls{1})},
                                {feval(e{1}, [1; 3; 2; 2], table_rows)});
    endfor
  endfor

  ## Octave's special storage of double arrays: ranges, lazy indices, diagonal
  ## and permutation matrices read as the full arrays they stand for.
  [~, ~, permutation] = lu ([1 2 0; 0 1 3; 4 0 1]);
  [~, permuted] = max (full (permutation), [], 2);  # the letter each row allows
  for e = encoders
    cases{end+1} = call_case ("range symbols", e{1}, 1, {(1:3)', ones(3, 3)}, {feval(e{1}, [1; 2; 3], ones(3, 3))});
    cases{end+1} = call_case ("lazy index symbols", e{1}, 1, {find([1 1 0 1])', ones(3, 4)}, {feval(e{1}, [1; 2; 4], ones(3, 4))});
    cases{end+1} = call_case ("diagonal rows", e{1}, 1, {[1; 2; 3], eye(3)}, {feval(e{1}, [1; 2; 3], full(eye(3)))});
    cases{end+1} = call_case ("permutation rows", e{1}, 1, {permuted, permutation}, {feval(e{1}, permuted, full(permutation))});
  endfor
  for d = decoders
    cases{end+1} = call_case ("range bits", d{1}, 3, {0:1, eye(3)}, feval_all (d{1}, 3, {[0 1], full(eye(3))}));
    cases{end+1} = call_case ("diagonal rows", d{1}, 3, {stream, 2 * eye(4)}, feval_all (d{1}, 3, {stream, full(2 * eye(4))}));
    cases{end+1} = call_case ("permutation rows", d{1}, 3, {stream, permutation}, feval_all (d{1}, 3, {stream, full(permutation)}));
  endfor

  ## Argument counts, for every module.
  for m = [encoders decoders]
    cases{end+1} = call_case ("no inputs", m{1}, 1, {}, two_inputs);
    cases{end+1} = call_case ("one input", m{1}, 1, {stream}, two_inputs);
    cases{end+1} = call_case ("three inputs", m{1}, 1, {stream, table_rows, 1}, two_inputs);
    cases{end+1} = call_case ("three inputs, five outputs", m{1}, 5, {stream, table_rows, 1}, two_inputs);
    cases{end+1} = call_case ("forty inputs", m{1}, 1, num2cell (1:40), two_inputs);
    cases{end+1} = call_case ("two inputs, forty outputs", m{1}, 40, {stream, table_rows}, too_many);
  endfor
  for e = encoders
    cases{end+1} = call_case ("two outputs", e{1}, 2, {[1; 3; 2; 2], table_rows}, too_many);
  endfor
  for d = decoders
    cases{end+1} = call_case ("four outputs", d{1}, 4, {stream, table_rows}, too_many);
  endfor

  ## Inputs of every other class and kind, in each argument.
  bad_kinds = {"abc", {1}, struct("a", 1), @sin, sparse([1; 1]), sparse(true(2, 1)), ...
               [1; 2i], single([1; 2i]), containers.Map(), "", {}};
  for i = 1:numel (bad_kinds)
    x = bad_kinds{i};
    what = ["class " class(x)];
    shape = builtin ("size", x);  # an object's own size () may say otherwise
    if (isobject (x))
      what = [what " object"];
    elseif (issparse (x))
      what = [what " sparse"];
    elseif (! isreal (x))
      what = [what " complex"];
    endif
    for e = encoders
      if (shape(2) == 1)  # the shape checks come before the class check
        cases{end+1} = call_case (["symbols of " what], e{1}, 1, {x, ones(shape(1), 2)},
                                  "Input symbol array must be a real, full numeric or logical array");
      endif
      cases{end+1} = call_case (["rows of " what], e{1}, 1, {ones(shape(1), 1), x},
                                "Frequency array must be a real, full numeric or logical array");
    endfor
    for d = decoders
      if (shape(1) == 1 || shape(2) == 1)
        cases{end+1} = call_case (["bits of " what], d{1}, 3, {x, table_rows},
                                  "Input bit array must be a real, full numeric or logical array");
      endif
      cases{end+1} = call_case (["rows of " what], d{1}, 3, {stream, x},
                                "Frequency array must be a real, full numeric or logical array");
    endfor
  endfor

  ## Shapes, the empty and the huge ones (huge only without elements).
  for e = encoders
    cases{end+1} = call_case ("symbols 0 x 0", e{1}, 1, {zeros(0, 0), zeros(0, 0)}, "Input symbol array must be a column vector");
    cases{end+1} = call_case ("symbols as a row", e{1}, 1, {[1 3 2 2], table_rows}, "Input symbol array must be a column vector");
    cases{end+1} = call_case ("symbols 4 x 2", e{1}, 1, {ones(4, 2), table_rows}, "Input symbol array must be a column vector");
    cases{end+1} = call_case ("rows differ", e{1}, 1, {[1; 2; 3], ones(2, 2)}, "Frequency array must have same num of rows as symbol array");
    cases{end+1} = call_case ("3-d rows", e{1}, 1, {[1; 1], ones(2, 2, 2)}, {feval(e{1}, [1; 1], ones(2, 4))});
    cases{end+1} = call_case ("no columns", e{1}, 1, {[1; 1], zeros(2, 0)}, "All symbol frequencies are 0\n");
    cases{end+1} = call_case ("2^31 columns", e{1}, 1, {zeros(0, 1), zeros(0, 2^31)}, "Frequency array is too large for 32-bit counts");
    cases{end+1} = call_case ("2^29 columns", e{1}, 1, {zeros(0, 1), zeros(0, 2^29)}, "Frequency array is too large for 32-bit counts");
  endfor
  for d = decoders
    cases{end+1} = call_case ("bits 0 x 0", d{1}, 3, {zeros(0, 0), table_rows}, "Input bit array must be a vector");
    cases{end+1} = call_case ("bits 2 x 2", d{1}, 3, {zeros(2, 2), table_rows}, "Input bit array must be a vector");
    cases{end+1} = call_case ("bits 2 x 0", d{1}, 3, {zeros(2, 0), table_rows}, "Input bit array must be a vector");
    cases{end+1} = call_case ("bits 1 x 1 x 2", d{1}, 3, {zeros(1, 1, 2), table_rows}, feval_all (d{1}, 3, {[0 0], table_rows}));
    cases{end+1} = call_case ("bits 2^31 x 0", d{1}, 3, {zeros(2^31, 0), table_rows}, "Input bit array must be a vector");
    cases{end+1} = call_case ("2^31 rows", d{1}, 3, {[0 1], zeros(2^31, 0)}, "Frequency array is too large for 32-bit counts");
    cases{end+1} = call_case ("2^31 columns", d{1}, 3, {[0 1], zeros(0, 2^31)}, "Frequency array is too large for 32-bit counts");
    cases{end+1} = call_case ("2^27 rows", d{1}, 3, {[0 1], zeros(134217722, 0)},
                              "Too many positions: at most 134217721 rows can be coded in one call");
    cases{end+1} = call_case ("no columns", d{1}, 3, {[0 1], zeros(3, 0)}, "Internal error: bad symbol!\n",
                              "cf[0]=0, cf[1]=0, cf[2]=0, cum=0\n");
  endfor

  ## Frequencies: NaN, Inf, negative, subnormal, all zero, zero at the symbol.
  zero_message = "All symbol frequencies are 0\n";
  improper = "Improper cumulative freq table: frequencies must not be negative and there must be fewer than 16384 symbols\n";
  bad_rows = {[1 NaN 1], zero_message; [1 Inf 1], zero_message; [1 -Inf 1], zero_message;
              [0 0 0], zero_message; [1e-320 0 4e-320], zero_message; [1 -1 1], improper; [3 -1], improper;
              ones(1, 16384), zero_message; ones(1, 16385), zero_message;
              ## rows that are not proper but scale to a proper table, as this row would
              [-1 0 0], {[1 0 0]}; [-1 -2 -1], {[1 2 1]}; [realmax realmax 0], {[1 1 0]}};
  for i = 1:rows (bad_rows)
    r = bad_rows{i, 1};
    for e = encoders
      F = [ones(1, numel (r)); r];
      expected = bad_rows{i, 2};
      if (iscell (expected))
        expected = {feval(e{1}, [1; 1], [F(1, :); expected{1}])};
      endif
      cases{end+1} = call_case (sprintf ("second row %s", mat2str (r(1:min (3, end)))), e{1}, 1, {[1; 1], F}, expected);
    endfor
  endfor
  for d = decoders
    cases{end+1} = call_case ("row of zeros", d{1}, 3, {stream, [0 0 0]}, "Internal error: bad symbol!\n",
                              "cf[0]=0, cf[1]=0, cf[2]=0, cum=0\n");
    cases{end+1} = call_case ("row with NaN", d{1}, 3, {stream, [1 NaN 1]}, "Internal error: bad symbol!\n",
                              "cf[0]=0, cf[1]=0, cf[2]=0, cum=0\n");
    cases{end+1} = call_case ("negative row", d{1}, 3, {stream, [1 -1 1]}, improper);
  endfor

  ## Symbols out of range, and at a zero frequency.
  for e = encoders
    for s = {0, 4, -1, NaN, Inf, -Inf, 0.5, 2^31, -2^31, 1e300}
      cases{end+1} = call_case (sprintf ("symbol %g", s{1}), e{1}, 1, {[1; s{1}], ones(2, 3)}, "Symbol out of range\n");
    endfor
    cases{end+1} = call_case ("int8 symbol -1", e{1}, 1, {int8([1; -1]), ones(2, 3)}, "Symbol out of range\n");
    cases{end+1} = call_case ("uint64 symbol 2^64-1", e{1}, 1, {uint64([1; 18446744073709551615]), ones(2, 3)}, "Symbol out of range\n");
    cases{end+1} = call_case ("symbol at frequency 0", e{1}, 1, {[1; 2], [1 0 1; 1 0 1]}, "Can't encode symbol with zero frequency\n");
  endfor

  ## Bits out of range, among the first 16 and later.
  long_rows = ones (30, 2);
  long_stream = ivc_encode_term (ones (30, 1) + (mod (1:30, 3) == 0)', long_rows);
  for d = decoders
    for b = {2, -1, NaN, Inf, -Inf, 1 + eps, -1e-300}
      bad = stream;
      bad(1) = b{1};
      cases{end+1} = call_case (sprintf ("bit %g first", b{1}), d{1}, 3, {bad, table_rows}, "bad input bit!\n");
      bad = long_stream;
      bad(end) = b{1};
      cases{end+1} = call_case (sprintf ("bit %g last", b{1}), d{1}, 3, {bad, long_rows}, "bad input bit!\n");
    endfor
    cases{end+1} = call_case ("int8 bit 2", d{1}, 3, {int8([0 0 1 2]), table_rows}, "bad input bit!\n");
    cases{end+1} = call_case ("bits 0.5, -0, 0.999", d{1}, 3, {[0.5 -0 0.999 1 1 0.5 -0], table_rows}, feval_all (d{1}, 3, {[0 0 0 1 1 0 0], table_rows}));
  endfor
endfunction

function out = feval_all (module, nout, args)
  out = cell (1, nout);
  [out{:}] = feval (module, args{:});
endfunction

function v = ifelse_term (module, term_value, open_value)
  if (any (strcmp (module, {"ivc_encode_term", "ivc_decode_term"})))
    v = term_value;
  else
    v = open_value;
  endif
endfunction
