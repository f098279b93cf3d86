## status = test_large_inputs (mexdir)
## Encodes and decodes inputs near the size limits of the modules' counts:
##   - 10^7 positions with two letters, whose stream of tens of millions of bits
##     makes the bit buffer grow past 2^27 slots;
##   - a 10^5 x 4096 matrix (4.1e8 elements, 3.3 GB of doubles);
##   - the same shape as single, which the modules convert into a 3.3 GB copy.
## Each case runs only when MemAvailable covers what it needs, and says so when
## it does not. Returns 0 when every case that ran passed, 77 (skipped) when
## none could run, 1 on a failure.
function status = test_large_inputs (mexdir)
  addpath (mexdir);
  rand ("state", 7);
  cases = {@many_positions, 3; @wide_rows, 5; @wide_single_rows, 6};
  ran = 0;
  failed = 0;
  for i = 1:rows (cases)
    [run_case, need_gib] = cases{i, :};
    name = func2str (run_case);
    available = available_gib ();
    if (available < need_gib)
      printf ("%s: skipped, needs %g GiB of available memory, MemAvailable is %.1f GiB\n",
              name, need_gib, available);
      continue;
    endif
    ran++;
    tic ();
    try
      run_case ();
      printf ("%s: passed in %.1f s\n", name, toc ());
    catch err
      failed++;
      printf ("%s: FAILED: %s\n", name, err.message);
    end_try_catch
  endfor
  if (failed > 0)
    status = 1;
  elseif (ran == 0)
    status = 77;
  else
    status = 0;
  endif
endfunction

function gib = available_gib ()
  text = fileread ("/proc/meminfo");
  gib = str2double (regexp (text, 'MemAvailable:\s*(\d+)', "tokens", "once"){1}) / 2^20;
endfunction

## Decodes BITS with all three decoders and checks letters, lengths and count.
function check_decoders (bits, freq, letters, term_length, open_length)
  N = rows (freq);
  [got, used, count] = ivc_decode_term (bits, freq);
  assert (isequal (got, letters), "ivc_decode_term: the letters differ");
  assert ([used, count], [term_length, N]);
  [got, used, count] = ivc_decode_open (bits, freq);
  assert (isequal (got, letters), "ivc_decode_open: the letters differ");
  assert ([used, count], [open_length, N]);
  [got, used, count] = ivc_decode (bits, freq);
  assert (isequal (got, letters), "ivc_decode: the letters differ");
  assert ([used, count], [open_length, N]);
endfunction

## Encodes with both forms, checks that the open stream is the terminated one
## less its end, and that every growth line doubles the capacity before it,
## from start slots; returns the terminated stream and the open length.
function [term, open_length] = encode_both (symbols, freq, start)
  console = evalc ("term = ivc_encode_term (symbols, freq);");
  check_growth_lines (console, start);
  console = evalc ("open = ivc_encode_open (symbols, freq);");
  check_growth_lines (console, start);
  assert (iscolumn (term) && numel (term) >= numel (open) + 2);
  assert (isequal (open, term(1:numel (open))), "the open stream is not the terminated one less its end");
  assert (all (term == 0 | term == 1));
  open_length = numel (open);
endfunction

function check_growth_lines (console, start)
  grown = sscanf (console, "reallocating memory for %d ints\n");
  expected = start * 2 .^ (1:numel (grown))';
  assert (grown, expected);
endfunction

function many_positions ()
  N = 1e7;
  K = 2;
  ## Rows from even to 16382 : 1; the second letter half the time, so a
  ## position costs from nothing to 14 bits.
  weights = [1; 1000; 16382](randi (3, N, 1));
  freq = [weights, ones(N, 1)];
  symbols = 1 + (rand (N, 1) < 0.5);
  [term, open_length] = encode_both (symbols, freq, N * K + 100);
  assert (numel (term) > 2^25, "the stream is shorter than the case needs (%d bits)", numel (term));
  ## Followed by more bits, and as a row.
  check_decoders ([term; 1; 0; 1], freq, symbols, numel (term), open_length);
  check_decoders (term', freq, symbols, numel (term), open_length);
endfunction

function [symbols, freq] = wide_case (class_name)
  N = 1e5;
  K = 4096;
  freq = rand (N, K, class_name);
  freq(freq < 0.1) = 0;
  symbols = randi (K, N, 1);
  freq(sub2ind ([N K], (1:N)', symbols)) = 0.5;
endfunction

function wide_rows ()
  [symbols, freq] = wide_case ("double");
  [term, open_length] = encode_both (symbols, freq, rows (freq) * 16 + 100);
  check_decoders (term, freq, symbols, numel (term), open_length);
endfunction

function wide_single_rows ()
  [symbols, freq] = wide_case ("single");
  [term, open_length] = encode_both (symbols, freq, rows (freq) * 16 + 100);
  check_decoders (term, freq, symbols, numel (term), open_length);
endfunction
