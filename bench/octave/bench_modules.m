% bench_modules(mexdir): whole module calls in Octave at the core benchmark's
% sizes, each beside Octave's own sum(F, 2) of the same matrix (the least any
% call of this interface does) and the targets for that ratio, then ivc beside
% the communications package's Huffman coder for one static distribution,
% then the stream modules (bench_streams.m). Prints markdown tables. Timings
% are the fastest of a few calls; nothing is asserted about them.
%
%   octave-cli -f -q --eval "addpath('bench/octave'); bench_modules('build-bench/mex')"
function bench_modules(mexdir)
  addpath(mexdir);
  rand('state', 20261222);

  printf('\nivc modules in Octave %s: ns per symbol, fastest of %d calls\n\n', OCTAVE_VERSION, 3);
  printf('| N | K | ivc_encode_term | ivc_decode_term | sum(F, 2) | encode / sum | decode / sum | bits per symbol | ideal bits per symbol |\n');
  printf('|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n');
  shapes = [1e6 2; 1e6 8; 1e6 16; 1e6 24; 2e5 256; 2e4 4096];
  over_sum = NaN(rows(shapes), 2);
  for i = 1:rows(shapes)
    N = shapes(i, 1);
    K = shapes(i, 2);
    freq = rand(N, K) .^ 4;
    symbols = draw_letters(freq);
    [t_enc, bits] = fastest(@() ivc_encode_term(symbols, freq), 3);
    [t_dec, letters] = fastest(@() ivc_decode_term(bits, freq), 3);
    t_sum = fastest(@() sum(freq, 2), 3);
    if (! isequal(letters, symbols))
      error('bench_modules: the decoded letters differ at N = %d, K = %d', N, K);
    end
    over_sum(i, :) = [t_enc t_dec] / t_sum;
    printf('| %d | %d | %.1f | %.1f | %.2f | %.2fx | %.2fx | %.3f | %.3f |\n', N, K, 1e9 * t_enc / N, ...
           1e9 * t_dec / N, 1e9 * t_sum / N, over_sum(i, 1), over_sum(i, 2), numel(bits) / N, ...
           ideal_bits(freq, symbols) / N);
    clear freq symbols bits letters;
  end
  print_targets(shapes, over_sum);

  pkg load communications
  N = 1e5;
  printf('\nOne static distribution, N = %d: ivc (a frequency matrix of N equal rows) beside\n', N);
  printf('huffmanenco/huffmandeco (the dictionary built once, not timed). Times in ms,\n');
  printf('fastest of 3 calls (huffmandeco: 1 call).\n\n');
  printf('| K | ivc encode | huffmanenco | speed-up | ivc decode | huffmandeco | speed-up | ivc bits | Huffman bits | ideal bits |\n');
  printf('|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n');
  for K = [16 256]
    % huffmandeco runs out of memory on dictionaries with very long code words
    % (u .^ 4 at K = 256 gives some of 30 bits and more), so this distribution
    % keeps every letter above a floor.
    p = rand(1, K) .^ 2 + 0.01;
    p = p / sum(p);
    freq = repmat(p, N, 1);
    symbols = draw_letters(freq);
    dict = huffmandict(1:K, p);

    [t_enc, bits] = fastest(@() ivc_encode_term(symbols, freq), 3);
    [t_dec, letters] = fastest(@() ivc_decode_term(bits, freq), 3);
    [t_henc, code] = fastest(@() huffmanenco(symbols, dict), 3);
    [t_hdec, back] = fastest(@() huffmandeco(code, dict), 1);
    if (! isequal(letters, symbols) || ! isequal(back(:), symbols))
      error('bench_modules: a decoder did not give back the letters at K = %d', K);
    end
    ideal = -sum(log2(p(symbols)));
    printf('| %d | %.2f | %.2f | %.1fx | %.2f | %.1f | %.0fx | %d | %d | %.0f |\n', K, 1e3 * t_enc, ...
           1e3 * t_henc, t_henc / t_enc, 1e3 * t_dec, 1e3 * t_hdec, t_hdec / t_dec, numel(bits), ...
           numel(code), ideal);
  end

  bench_streams(mexdir);
end


% The targets for a whole call against sum(F, 2) of the same matrix (ns per
% symbol above), each with how far it is met or missed.
function print_targets(shapes, over_sum)
  % N (0: any), K, 1 encode / 2 decode, at most this multiple of sum(F, 2)
  targets = [1e6 16 1 3.0; 1e6 16 2 3.0; 0 256 1 0.7; 0 256 2 0.8];
  names = {'ivc_encode_term', 'ivc_decode_term'};
  printf('\nTargets in Octave:\n');
  for t = 1:rows(targets)
    [N, K, which, bound] = deal(targets(t, 1), targets(t, 2), targets(t, 3), targets(t, 4));
    i = find(shapes(:, 2) == K & (N == 0 | shapes(:, 1) == N), 1);
    where = sprintf('K = %d', K);
    if (N > 0)
      where = sprintf('%s, N = %d', where, N);
    end
    what = sprintf('%-21s %s <= %.1fx sum(F, 2)', [where ':'], names{which}, bound);
    if (isempty(i))
      printf('  %-57s n/a (not measured)\n', what);
      continue;
    end
    measured = over_sum(i, which);
    if (measured <= bound)
      verdict = 'met';
    else
      verdict = 'MISSED';
    end
    % Below 1 % in hundredths, as the core table prints it.
    margin = 100 * abs(measured - bound) / bound;
    if (margin < 1)
      printf('  %-57s %.2fx: %s by %.2f%%\n', what, measured, verdict, margin);
    else
      printf('  %-57s %.2fx: %s by %.0f%%\n', what, measured, verdict, margin);
    end
  end
end


% The ideal code length of the letters, in bits, under each row's own weights.
function b = ideal_bits(freq, symbols)
  N = rows(freq);
  chosen = freq(sub2ind(size(freq), (1:N)', symbols));
  b = -sum(log2(chosen ./ sum(freq, 2)));
end
