## ivc_soak (mexdir, calls, limit_mib)
## Calls the modules at least CALLS times in this one Octave process, mixing
## valid round trips, streams coded and decoded in pieces, and every kind of
## bad input (for the stream modules also garbage states, index vectors and
## forms), and checks each outcome: the expected result, or the expected error
## message (and, for the stream modules, its identifier). Measures the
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
  tally = stream_trip (tally);
  rss_start = resident_kib ();

  while (tally.calls < calls)
    ## A round trip makes six calls, a stream trip some tens, most of them
    ## valid: this keeps between half and two thirds of the calls valid.
    draw = rand ();
    if (draw < 0.12)
      tally = round_trip (tally);
    elseif (draw < 0.14)
      tally = stream_trip (tally);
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
## text ("" when none) and IDENTIFIER its identifier. NOUT 0 takes the stream
## from ans, as a user's statement would.
function [outs, message, console, identifier] = invoke (module, nout, args)
  outs = {};
  message = "";
  identifier = "";
  console = "";
  ## The error is caught inside evalc, so that the console lines printed
  ## before it are kept.
  if (nout == 0)
    console = evalc ("try, feval (module, args{:}); outs = {ans}; catch err, message = err.message; identifier = err.identifier; end");
  else
    outs = cell (1, nout);
    console = evalc ("try, [outs{:}] = feval (module, args{:}); catch err, message = err.message; identifier = err.identifier; end");
  endif
endfunction

## The outcome of one call against its expectation: EXPECTED is a message, a
## struct whose field one_of lists the messages allowed, or a cell of the
## outputs ({} for any result). EXPECTED_ID, when given, is the identifier
## the error must carry.
function tally = record (tally, module, what, outs, message, console, expected, expected_console,
                         identifier = "", expected_id = "")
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
  if (ischar (expected) || isstruct (expected))
    if (ischar (expected))
      wants = {expected};
    else
      wants = expected.one_of;
    endif
    wants = cellfun (@(w) [module ": " regexprep(w, '\n$', "")], wants, "UniformOutput", false);
    if (! any (strcmp (message, wants)))
      problem = sprintf ("expected error \"%s\", got %s", strjoin (wants, "\" or \""), describe (outs, message));
    elseif (! isempty (expected_id) && ! strcmp (identifier, expected_id))
      problem = sprintf ("error \"%s\" has identifier \"%s\", expected \"%s\"", message, identifier, expected_id);
    endif
  elseif (! isempty (message))
    problem = sprintf ("expected a result, got error \"%s\"", message);
  else
    for k = 1:numel (expected)
      if (! same_output (outs{k}, expected{k}))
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

## An output equal in class (double but for the bytes of ivc_pack_bits), shape
## and value; a state equal field by field.
function same = same_output (got, want)
  if (isstruct (want))
    same = isstruct (got) && isequal (fieldnames (got), fieldnames (want)) && isequal (got, want);
  else
    same = (strcmp (class (got), class (want)) && isreal (got) && ! issparse (got)
            && isequal (size (got), size (want)) && isequal (got, want));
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
  [outs, message, console, identifier] = invoke (c.module, c.nout, c.args);
  tally = record (tally, c.module, c.what, outs, message, console, c.expected, c.console, identifier, c.identifier);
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

function c = call_case (what, module, nout, args, expected, console, identifier)
  if (nargin < 6)
    console = "";
  endif
  if (nargin < 7)
    identifier = "";
  endif
  c = struct ("what", what, "module", module, "nout", nout, "console", console, "identifier", identifier);
  c.args = args;          # set apart: struct () would spread a cell
  c.expected = expected;  # a message, a struct of messages one_of, or a cell of the outputs
endfunction

## A case of a stream module: it prints nothing, and an error carries IDENTIFIER.
function c = stream_case (what, module, nout, args, expected, identifier = "")
  c = call_case (what, module, nout, args, expected, "", identifier);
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
  cases = [cases, stream_cases()];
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

## The stream modules' messages the soak expects.
function m = stream_messages ()
  m.changed = "State has been changed: its fields do not match its check value";
  m.not_encoder = "State must be [] or a state that ivc_encode_next returned";
  m.not_decoder = "State must be [] or a state that ivc_decode_next returned";
  m.decoder_given = "State belongs to the decoder: pass it to ivc_decode_next";
  m.encoder_given = "State belongs to the encoder: pass it to ivc_encode_next or ivc_encode_finish";
  m.values = "Index array must hold whole numbers from 1 to the number of table rows";
  m.index_class = "Index array must be double or an integer class";
  m.index_shape = "Index array must be a vector";
  m.index_count = "Index array must have as many elements as the symbol array";
  m.bits_changed = "Bit array is not the one this state was decoding: its length changed after the decoder read past its end";
  m.form = "Stream form must be 'terminated' or 'open'";
endfunction

## The fixed cases of the stream modules: known exchanges, argument counts,
## outputs, forms, and states and index vectors of every bad kind.
function cases = stream_cases ()
  m = stream_messages ();
  rows = repmat ([1 2 1], 4, 1);
  table = [1 2 1; 4 1 1; 1 1 4];
  stream = [0; 0; 1; 1; 1; 0; 0];
  open = [0; 0; 1; 1];
  [head, es] = ivc_encode_next ([1; 3], rows(1:2, :), []);
  [~, es_end] = ivc_encode_next ([2; 2], rows(3:4, :), es);
  [~, es_all] = ivc_encode_next ([1; 3; 2; 2], rows, []);
  [~, ds] = ivc_decode_next (stream, rows(1:2, :), []);
  [~, ds_end] = ivc_decode_next (stream, rows(3:4, :), ds);
  [~, ds_all] = ivc_decode_next (stream, rows, []);
  cases = {};

  ## Valid calls with known results: pieces against the one-call streams.
  cases{end+1} = stream_case ("exchange", "ivc_encode_next", 2, {[1; 3; 2; 2], rows, []}, {open, es_all});
  cases{end+1} = stream_case ("exchange, indexed", "ivc_encode_next", 2, {[1; 3; 2; 2], table, [], uint8([1 1 1 1])}, {open, es_all});
  cases{end+1} = stream_case ("second piece", "ivc_encode_next", 2, {[2; 2], rows(3:4, :), es}, {open(numel (head) + 1:end), es_end});
  cases{end+1} = stream_case ("empty piece", "ivc_encode_next", 2, {zeros(0, 1), zeros(0, 3), es}, {zeros(0, 1), es});
  cases{end+1} = stream_case ("no output", "ivc_encode_next", 0, {[1; 3; 2; 2], rows, []}, {open});
  cases{end+1} = stream_case ("finish", "ivc_encode_finish", 1, {es_end}, {stream(numel (open) + 1:end)});
  cases{end+1} = stream_case ("finish terminated", "ivc_encode_finish", 1, {es_end, "terminated"}, {stream(numel (open) + 1:end)});
  cases{end+1} = stream_case ("finish open", "ivc_encode_finish", 1, {es_end, "open"}, {zeros(0, 1)});
  cases{end+1} = stream_case ("finish no positions", "ivc_encode_finish", 1, {[]}, {[0; 1]});
  cases{end+1} = stream_case ("finish no positions, open", "ivc_encode_finish", 1, {zeros(0, 3), "open"}, {zeros(0, 1)});
  cases{end+1} = stream_case ("exchange", "ivc_decode_next", 2, {stream, rows, []}, {[1; 3; 2; 2], ds_all});
  cases{end+1} = stream_case ("exchange, indexed row", "ivc_decode_next", 2, {stream', table, [], int64([1 1 1 1])}, {[1; 3; 2; 2], ds_all});
  cases{end+1} = stream_case ("second piece", "ivc_decode_next", 2, {stream, rows(3:4, :), ds}, {[2; 2], ds_end});
  cases{end+1} = stream_case ("no output", "ivc_decode_next", 0, {stream, rows, []}, {[1; 3; 2; 2]});
  cases{end+1} = stream_case ("growth, nothing printed", "ivc_encode_next", 1, {2 * ones(60, 1), repmat([1000 0.001], 60, 1), []},
                              {evalc_result("ivc_encode_open", 2 * ones (60, 1), repmat ([1000 0.001], 60, 1))});
  cases{end+1} = stream_case ("row of zeros, nothing printed", "ivc_decode_next", 2, {stream, [0 0 0], []},
                              "Internal error: bad symbol!\n", "ivc:badSymbol");

  ## Argument counts and outputs.
  for mod = {"ivc_encode_next", "ivc_decode_next"}
    for args = {{}, {1}, {1, 2}, {1, 2, [], 1, 1}, num2cell(1:40)}
      cases{end+1} = stream_case (sprintf ("%d inputs", numel (args{1})), mod{1}, 2, args{1}, "Three or four inputs required", "ivc:badArgumentCount");
    endfor
    cases{end+1} = stream_case ("three outputs", mod{1}, 3, {stream, rows, []}, "Too many output arguments", "ivc:tooManyOutputs");
    cases{end+1} = stream_case ("forty outputs", mod{1}, 40, {stream, rows, "no state"}, "Too many output arguments", "ivc:tooManyOutputs");
  endfor
  for args = {{}, {[], "open", 1}, num2cell(1:40)}
    cases{end+1} = stream_case (sprintf ("%d inputs", numel (args{1})), "ivc_encode_finish", 1, args{1}, "One or two inputs required", "ivc:badArgumentCount");
  endfor
  cases{end+1} = stream_case ("two outputs", "ivc_encode_finish", 2, {[]}, "Too many output arguments", "ivc:tooManyOutputs");

  ## Forms.
  for f = {"term", "Open", "TERMINATED", "opened", "open ", "", "open"', ["open"; "open"], 1, true, {"open"}, [], double("open"), @sin}
    cases{end+1} = stream_case ("bad form", "ivc_encode_finish", 1, {es_end, f{1}}, m.form, "ivc:badForm");
    cases{end+1} = stream_case ("bad form, no positions", "ivc_encode_finish", 1, {[], f{1}}, m.form, "ivc:badForm");
  endfor

  ## States of every bad kind, against each module.
  calls = {"ivc_encode_next", es, "encoder", @(s) {2, [1 2 1], s}
           "ivc_encode_finish", es, "encoder", @(s) {s}
           "ivc_encode_next", es, "encoder", @(s) {[2; 2], table, s, [1 1]}
           "ivc_decode_next", ds, "decoder", @(s) {stream, rows(3:4, :), s}
           "ivc_decode_next", ds, "decoder", @(s) {stream, table, s, [1 1]}};
  for i = 1:size (calls, 1)
    [mod, state, coder, args] = calls{i, :};
    other = ds;
    if (strcmp (coder, "decoder"))
      other = es;
    endif
    for kind = {"edit", "retype", "remove", "add", "class", "other"}
      for repeat = 1:3
        [bad, expected] = garbage_state (state, coder, other, kind{1});
        cases{end+1} = stream_case (["state: " kind{1}], mod, 1, args(bad), expected, "ivc:badState");
      endfor
    endfor
  endfor

  ## Index vectors of every bad kind, in both directions.
  for kind = {"value", "shape", "class", "count"}
    for repeat = 1:4
      [index, expected] = garbage_index (4, 3, kind{1});
      cases{end+1} = stream_case (["index: " kind{1}], "ivc_encode_next", 2, {[1; 3; 2; 2], table, es, index}, expected, "ivc:badIndex");
      if (! strcmp (kind{1}, "count"))
        cases{end+1} = stream_case (["index: " kind{1}], "ivc_decode_next", 2, {stream, table, ds, index}, expected, "ivc:badIndex");
      endif
    endfor
  endfor

  ## A bit vector of another length after the decoder read past the end.
  cases{end+1} = stream_case ("longer bits", "ivc_decode_next", 2, {[stream; 0], rows(3:4, :), ds}, m.bits_changed, "ivc:bitsChanged");
  cases{end+1} = stream_case ("shorter bits", "ivc_decode_next", 2, {stream(1:6), rows(3:4, :), ds}, m.bits_changed, "ivc:bitsChanged");
  cases{end+1} = stream_case ("same length, a row", "ivc_decode_next", 2, {stream', rows(3:4, :), ds}, {[2; 2], ds_end});

  ## The messages shared with the five modules, with their identifiers.
  cases{end+1} = stream_case ("symbols as a row", "ivc_encode_next", 2, {[1 3 2 2], rows, []}, "Input symbol array must be a column vector", "ivc:symbolsNotColumn");
  cases{end+1} = stream_case ("rows differ", "ivc_encode_next", 2, {[1; 3; 2], rows, es}, "Frequency array must have same num of rows as symbol array", "ivc:rowsDiffer");
  cases{end+1} = stream_case ("symbols of class char", "ivc_encode_next", 2, {"ab"', ones(2, 2), []}, "Input symbol array must be a real, full numeric or logical array", "ivc:badSymbolsClass");
  cases{end+1} = stream_case ("rows sparse", "ivc_encode_next", 2, {[1; 2], sparse(ones(2, 2)), []}, "Frequency array must be a real, full numeric or logical array", "ivc:badFrequencyClass");
  cases{end+1} = stream_case ("2^31 columns", "ivc_encode_next", 2, {zeros(0, 1), zeros(0, 2^31), es}, "Frequency array is too large for 32-bit counts", "ivc:frequencyTooLarge");
  cases{end+1} = stream_case ("row of zeros", "ivc_encode_next", 2, {[1; 1], [1 1; 0 0], es}, "All symbol frequencies are 0\n", "ivc:allFrequenciesZero");
  cases{end+1} = stream_case ("negative row", "ivc_encode_next", 2, {1, [1 -1 1], es}, "Improper cumulative freq table: frequencies must not be negative and there must be fewer than 16384 symbols\n", "ivc:improperTable");
  cases{end+1} = stream_case ("symbol 4", "ivc_encode_next", 2, {[1; 4], table, es, [1 2]}, "Symbol out of range\n", "ivc:symbolOutOfRange");
  cases{end+1} = stream_case ("symbol at frequency 0", "ivc_encode_next", 2, {[1; 2], [1 1; 1 0], es}, "Can't encode symbol with zero frequency\n", "ivc:zeroFrequency");
  cases{end+1} = stream_case ("bits 2 x 2", "ivc_decode_next", 2, {zeros(2, 2), rows, []}, "Input bit array must be a vector", "ivc:bitsNotVector");
  cases{end+1} = stream_case ("bits of class char", "ivc_decode_next", 2, {"0011", rows, []}, "Input bit array must be a real, full numeric or logical array", "ivc:badBitsClass");
  cases{end+1} = stream_case ("rows struct", "ivc_decode_next", 2, {stream, struct(), ds}, "Frequency array must be a real, full numeric or logical array", "ivc:badFrequencyClass");
  cases{end+1} = stream_case ("2^27 rows", "ivc_decode_next", 2, {[0 1], zeros(134217722, 0), []}, "Too many positions: at most 134217721 rows can be coded in one call", "ivc:tooManyPositions");
  cases{end+1} = stream_case ("bit 2 first", "ivc_decode_next", 2, {[2 0 1], rows, []}, "bad input bit!\n", "ivc:badInputBit");
  cases{end+1} = stream_case ("negative row", "ivc_decode_next", 2, {stream, [1 -5 1], ds}, "Improper cumulative freq table: frequencies must not be negative and there must be fewer than 16384 symbols\n", "ivc:improperTable");

  ## The modules beside the coders.
  cases{end+1} = stream_case ("pack", "ivc_pack_bits", 1, {stream}, {uint8([56])});
  cases{end+1} = stream_case ("pack 2 x 2", "ivc_pack_bits", 1, {zeros(2, 2)}, "Input bit array must be a vector", "ivc:bitsNotVector");
  cases{end+1} = stream_case ("pack a 2", "ivc_pack_bits", 1, {[0 1 2]}, "Input bit array must hold only 0s and 1s", "ivc:badBitValue");
  cases{end+1} = stream_case ("unpack", "ivc_unpack_bits", 1, {uint8(56), 7}, {stream});
  cases{end+1} = stream_case ("unpack 9 of 8", "ivc_unpack_bits", 1, {uint8(56), 9}, "Bit count must be a whole number from 0 to 8 times the number of bytes", "ivc:badBitCount");
  cases{end+1} = stream_case ("unpack doubles", "ivc_unpack_bits", 1, {[1 2], 8}, "Input byte array must be a real, full uint8 array", "ivc:badBytesClass");
  cases{end+1} = stream_case ("cost", "ivc_cost", 1, {[1; 3; 2; 2], rows}, {ivc_cost([1; 3; 2; 2], rows)});
  cases{end+1} = stream_case ("cost indexed", "ivc_cost", 1, {[1; 3; 2; 1], table, [1 1 1 2]}, {ivc_cost([1; 3; 2; 1], table([1 1 1 2], :))});
  cases{end+1} = stream_case ("cost symbol 4", "ivc_cost", 1, {[1; 4], table, [1 2]}, "Symbol out of range\n", "ivc:symbolOutOfRange");
  cases{end+1} = stream_case ("cost index 0", "ivc_cost", 1, {[1; 2], table, [1 0]}, "Index array must hold whole numbers from 1 to the number of table rows", "ivc:badIndex");
  cases{end+1} = stream_case ("cost rows differ", "ivc_cost", 1, {[1; 2; 3], rows}, "Frequency array must have same num of rows as symbol array", "ivc:rowsDiffer");
endfunction

function out = evalc_result (module, varargin)
  evalc ("out = feval (module, varargin{:});");
endfunction

## A state of CODER made bad in the way KIND names, and the refusal it must
## meet: a value edited, a field of another class or size, a field removed or
## added, another class altogether, the other coder's state (OTHER).
function [bad, expected] = garbage_state (state, coder, other, kind)
  m = stream_messages ();
  not_state = m.(["not_" coder]);
  if (isstruct (state))
    names = fieldnames (state);
    name = names{randi(numel (names))};
    v = state.(name);
  elseif (any (strcmp (kind, {"edit", "retype", "remove", "add"})))
    kind = "class";   # a fresh state [] has no fields to spoil
  endif
  switch (kind)
    case "edit"
      k = randi (numel (v));
      choices = {v(k) + randi([1 1000]) * (2 * (rand () < 0.5) - 1), v(k) + 0.5, NaN, Inf, -Inf, -1, ...
                 2^31, 2^53, floor(rand () * 1e6), -v(k), 65536};
      w = choices{randi(numel (choices))};
      if (isequal (w, v(k)))   # an edit that changes nothing, or lost in rounding
        w = NaN;
      endif
      v(k) = w;
      bad = state;
      bad.(name) = v;
      expected = m.changed;
    case "retype"
      choices = {int32(v), single(v), logical(v != 0), complex(v, 1), [v 0], v(2:end), [], "x", {v}, sparse(v), uint8(3)};
      bad = state;
      bad.(name) = choices{randi(numel (choices))};
      ## Either refusal: the field is not the state's, or not what it was.
      expected = struct ("one_of", {{not_state, m.changed}});
    case "remove"
      bad = rmfield (state, name);
      expected = not_state;
    case "add"
      bad = state;
      bad.(sprintf ("x%d", randi (99))) = 0;
      expected = not_state;
    case "class"
      choices = {5, "abc", "", {}, {state}, true, int8([]), single([]), struct(), struct([]), @sin, 1:3, NaN, zeros(2, 0, "uint16")};
      if (isstruct (state))
        choices{end+1} = [state state];
      endif
      bad = choices{randi(numel (choices))};
      expected = not_state;
    case "other"
      bad = other;
      expected = m.([ifelse_coder(coder) "_given"]);
  endswitch
endfunction

function other = ifelse_coder (coder)
  if (strcmp (coder, "encoder"))
    other = "decoder";
  else
    other = "encoder";
  endif
endfunction

## An index vector that is bad in the way KIND names, for N positions (at
## least 1) and a table of C rows, and the refusal it must meet ("count" for
## the encoder only). Only a "count" index has other than N elements.
function [index, expected] = garbage_index (N, C, kind)
  m = stream_messages ();
  index = randi (C, 1, N);
  if (strcmp (kind, "shape") && (N < 4 || isprime (N)))
    kind = "class";   # N elements in no other shape than a vector
  endif
  switch (kind)
    case "value"
      choices = {0, C + 1, -1, 1.5, NaN, Inf, -Inf, 2^53, C + 0.5, -2^63};
      w = choices{randi(numel (choices))};
      index(randi (N)) = w;
      if (w == round (w) && rand () < 0.6)   # whole numbers in an integer class too
        classes = {"int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64"};
        index = cast (index, classes{randi(numel (classes))});   # saturates out of range, never to 1..C
      endif
      expected = m.values;
    case "shape"
      f = factor (N)(1);
      index = reshape (index, f, N / f);
      expected = m.index_shape;
    case "class"
      choices = {logical(index), single(index), char(index + 48), complex(index, 1), complex(index, 0), sparse(index), ...
                 num2cell(index), struct("i", num2cell(index))};
      index = choices{randi(numel (choices))};
      expected = m.index_class;
    case "count"
      if (N > 1 && rand () < 0.5)
        index = index(2:end);
      else
        index = [index 1];
      endif
      expected = m.index_count;
  endswitch
endfunction

## Piece sizes that add up to N, with empty pieces among them.
function sizes = piece_sizes (N)
  sizes = [];
  left = N;
  while (left > 0 || rand () < 0.3)
    n = min (left, randi ([0 max(2, ceil(N / 4))]));
    sizes(end + 1) = n;
    left -= n;
  endwhile
  if (isempty (sizes))
    sizes = 0;
  endif
endfunction

## The index of a piece as a user may pass it: double or an integer class, row or column.
function index = user_index (index, C)
  classes = {"double", "int16", "uint16", "int32", "uint32", "int64", "uint64"};
  if (C <= 127)
    classes(end+1:end+2) = {"int8", "uint8"};
  endif
  index = cast (index, classes{randi(numel (classes))});
  if (rand () < 0.5)
    index = index';
  endif
endfunction

## A random stream coded and decoded in pieces, full and indexed calls mixed,
## against the one-call modules. Now and then a garbage call (a bad state,
## index or form, or bits of another length) comes between the pieces: it
## must be refused with its message and identifier, and the stream goes on
## from the state the caller kept.
function tally = stream_trip (tally)
  m = stream_messages ();
  N = randi ([0 60]);
  K = randi ([1 12]);
  if (rand () < 0.1)
    K = randi ([13 300]);
  endif
  C = randi ([1 20]);
  table = randi ([0 9], C, K);
  table(sub2ind ([C K], (1:C)', randi (K, C, 1))) += 1;   # every row has a letter
  table = table .* exp (randn (C, 1) * 8);
  index = randi (C, N, 1);
  symbols = zeros (N, 1);
  for j = 1:N
    letters = find (table(index(j), :) > 0);
    symbols(j) = letters(randi (numel (letters)));
  endfor
  rows = table(index, :);
  [outs, message] = invoke ("ivc_encode_term", 1, {symbols, rows});
  tally = record (tally, "ivc_encode_term", "stream trip", outs, message, "", {}, "");
  [outs2, message2] = invoke ("ivc_encode_open", 1, {symbols, rows});
  tally = record (tally, "ivc_encode_open", "stream trip", outs2, message2, "", {}, "");
  if (! (isempty (message) && isempty (message2)))
    return;
  endif
  term = outs{1};
  open = outs2{1};
  [~, other_decoder] = ivc_decode_next ([0 1], ones (1, 2), []);
  [~, other_encoder] = ivc_encode_next (1, ones (1, 2), []);

  ## Encoding in pieces.
  state = [];
  bits = zeros (0, 1);
  done = 0;
  for n = piece_sizes (N)
    at = done + (1:n)';
    indexed = rand () < 0.5;
    if (indexed)
      args = {symbols(at, :), table, state, user_index(index(at), C)};
    else
      args = {symbols(at, :), rows(at, :), state};
    endif
    if (rand () < 0.25)
      tally = garbage_call (tally, "ivc_encode_next", 2, args, "encoder", other_decoder, indexed, C);
    endif
    [outs, message, console] = invoke ("ivc_encode_next", 2, args);
    tally = record (tally, "ivc_encode_next", "stream piece", outs, message, console, {}, "");
    if (! isempty (message))
      return;
    endif
    [b, state] = outs{:};
    done += n;
    if (! (isequal (size (b), [numel(b) 1]) && all (b == 0 | b == 1) && isstruct (state) && state.count == done))
      tally.failures{end+1} = sprintf ("stream piece N=%d K=%d: bits or count out of place", N, K);
      return;
    endif
    bits = [bits; b];
  endfor
  if (rand () < 0.25)
    tally = garbage_call (tally, "ivc_encode_finish", 1, {state}, "encoder", other_decoder, false, C);
  endif
  [outs, message] = invoke ("ivc_encode_finish", 1, {state});
  tally = record (tally, "ivc_encode_finish", "stream trip", outs, message, "", {term(numel (bits) + 1:end)}, "");
  [outs, message] = invoke ("ivc_encode_finish", 1, {state, "open"});
  tally = record (tally, "ivc_encode_finish", "stream trip, open", outs, message, "", {zeros(0, 1)}, "");
  if (! isequal (bits, open))
    tally.failures{end+1} = sprintf ("stream trip N=%d K=%d: the pieces are not the open stream", N, K);
    return;
  endif

  ## Decoding in pieces, from the terminated stream with a tail, cut, the open stream or other bits.
  switch (randi (4))
    case 1
      input = [term; double(rand (randi ([0 20]), 1) < 0.5)];
    case 2
      input = term(1:randi ([0 numel(term)]));
    case 3
      input = open;
    case 4
      input = double (rand (randi ([0 numel(term) + 20]), 1) < 0.5);
  endswitch
  if (rand () < 0.5)
    input = input';
  endif
  state = [];
  letters = zeros (0, 1);
  done = 0;
  for n = piece_sizes (N)
    at = done + (1:n)';
    indexed = rand () < 0.5;
    if (indexed)
      args = {input, table, state, user_index(index(at), C)};
    else
      args = {input, rows(at, :), state};
    endif
    if (rand () < 0.25)
      tally = garbage_call (tally, "ivc_decode_next", 2, args, "decoder", other_encoder, indexed, C);
    endif
    [outs, message, console] = invoke ("ivc_decode_next", 2, args);
    tally = record (tally, "ivc_decode_next", "stream piece", outs, message, console, {}, "");
    if (! isempty (message))
      return;
    endif
    [l, state] = outs{:};
    if (! isequal (size (l), [n 1]))
      tally.failures{end+1} = sprintf ("stream piece N=%d K=%d: %d letters for %d positions", N, K, numel (l), n);
      return;
    endif
    letters = [letters; l];
    done += n;
  endfor
  [outs, message] = invoke ("ivc_decode_term", 3, {input, rows});
  tally = record (tally, "ivc_decode_term", "stream trip", outs, message, "", {}, "");
  [outs2, message2] = invoke ("ivc_decode_open", 3, {input, rows});
  tally = record (tally, "ivc_decode_open", "stream trip", outs2, message2, "", {}, "");
  if (! (isempty (message) && isempty (message2)))
    return;
  endif
  if (! isequal ({letters, state.count, state.used, state.used_open}, {outs{1}, outs{3}, outs{2}, outs2{2}}))
    tally.failures{end+1} = sprintf ("stream trip N=%d K=%d: decoding in pieces differs from ivc_decode_term", N, K);
    return;
  endif

  ## Bits of another length: refused once the decoder has read past the end
  ## of the shorter vector (it reads used + 14 elements), else taken.
  other = input(1:randi ([0 numel(input)]));
  if (rand () < 0.5)
    other = [input(:); double(rand (randi ([1 20]), 1) < 0.5)];
  endif
  [outs, message, console, identifier] = invoke ("ivc_decode_next", 2, {other, zeros(0, K), state});
  if (numel (other) != numel (input) && state.used + 14 > min (numel (other), numel (input)))
    tally = record (tally, "ivc_decode_next", "bits of another length", outs, message, console, m.bits_changed, "",
                    identifier, "ivc:bitsChanged");
  else
    tally = record (tally, "ivc_decode_next", "bits of another length", outs, message, console, {}, "");
    if (isempty (message) && ! (isequal (size (outs{1}), [0 1]) && outs{2}.used == state.used && outs{2}.count == state.count))
      tally.failures{end+1} = sprintf ("stream trip N=%d K=%d: bits of another length changed the counts", N, K);
    endif
  endif
endfunction

## One call of MODULE with ARGS made bad: its state (slot 3, or 1 for
## ivc_encode_finish), its index (slot 4 of an indexed call), or the form of
## ivc_encode_finish. It must be refused with the message and identifier.
function tally = garbage_call (tally, module, nout, args, coder, other, indexed, C)
  m = stream_messages ();
  slot = 3;
  if (strcmp (module, "ivc_encode_finish"))
    slot = 1;
  endif
  draw = rand ();
  if (indexed && draw < 0.4)
    kinds = {"value", "shape", "class"};
    if (strcmp (module, "ivc_encode_next"))
      kinds{end+1} = "count";
    endif
    kind = kinds{randi(numel (kinds))};
    N = numel (args{4});
    if (N == 0)   # an empty index is bad only in its count
      N = 1;
      if (strcmp (module, "ivc_encode_next"))
        kind = "count";
      endif
    endif
    [args{4}, expected] = garbage_index (N, C, kind);
    id = "ivc:badIndex";
  elseif (strcmp (module, "ivc_encode_finish") && draw < 0.4)
    forms = {"term", "Open", "", "open"', 1, {"open"}, []};
    args{2} = forms{randi(numel (forms))};
    expected = m.form;
    id = "ivc:badForm";
  else
    kinds = {"edit", "retype", "remove", "add", "class", "other"};
    [args{slot}, expected] = garbage_state (args{slot}, coder, other, kinds{randi(numel (kinds))});
    id = "ivc:badState";
  endif
  [outs, message, console, identifier] = invoke (module, nout, args);
  tally = record (tally, module, "garbage between pieces", outs, message, console, expected, "", identifier, id);
endfunction
