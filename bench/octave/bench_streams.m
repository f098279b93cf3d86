% bench_streams(mexdir): the stream modules in Octave, as ratios measured in
% the same run. Prints one markdown table; each ratio is the fastest of a few
% rounds of each side. Nothing is asserted about the figures.
%   - per call: a stream coded one position per call (K = 256), against a
%     module that only returns its inputs, called in the same loop with the
%     same arguments ([b, state] = f(symbol, state, row) hands back the symbol
%     and the state);
%   - in one call: ivc_encode_next / ivc_decode_next over 10^5 positions against
%     ivc_encode_term / ivc_decode_term of the same matrix;
%   - indexed: C = 64 table rows and an index against the expanded matrix
%     table(index, :), given (the one-call modules) and built for the call.
function bench_streams(mexdir)
  addpath(mexdir);
  rand('state', 7);
  rounds = 5;
  printf('\nStream modules in Octave %s: fastest of %d rounds\n\n', OCTAVE_VERSION, rounds);
  printf('| case | stream modules | reference | time / reference | reference / time | target |\n');
  printf('|---|---:|---:|---:|---:|---|\n');

  % One position per call.
  K = 256;
  M = 3000;
  freq = rand(M, K) .^ 4 + 1e-3;
  symbols = draw_letters(freq);
  stream = ivc_encode_term(symbols, freq);
  t_enc = fastest(@() encode_one_by_one(symbols, freq), rounds);
  t_dec = fastest(@() decode_one_by_one(stream, freq), rounds);
  [~, encoder_state] = ivc_encode_next(symbols, freq, []);
  [~, decoder_state] = ivc_decode_next(stream, freq, []);
  t_id_enc = fastest(@() identity_one_by_one(symbols, freq, encoder_state), rounds);
  t_id_dec = fastest(@() identity_one_by_one(symbols, freq, decoder_state), rounds);
  report(sprintf('encode, one position per call, K = %d (us per call)', K), t_enc / M, t_id_enc / M, 1e6, 'time / reference <= 2');
  report(sprintf('decode, one position per call, K = %d (us per call)', K), t_dec / M, t_id_dec / M, 1e6, 'time / reference <= 2');
  if (! isequal(encode_one_by_one(symbols, freq), stream) || ! isequal(decode_one_by_one(stream, freq), symbols))
    error('bench_streams: coding one position per call differs from the one-call modules');
  end

  % One call over many positions.
  N = 1e5;
  for K = [16 256]
    freq = rand(N, K) .^ 4;
    symbols = draw_letters(freq);
    bits = ivc_encode_term(symbols, freq);
    t_next = fastest(@() ivc_encode_next(symbols, freq, []), rounds);
    t_term = fastest(@() ivc_encode_term(symbols, freq), rounds);
    report(sprintf('encode in one call, N = %d, K = %d (ms)', N, K), t_next, t_term, 1e3, 'time / reference <= 1.05');
    t_next = fastest(@() ivc_decode_next(bits, freq, []), rounds);
    t_term = fastest(@() ivc_decode_term(bits, freq), rounds);
    report(sprintf('decode in one call, N = %d, K = %d (ms)', N, K), t_next, t_term, 1e3, 'time / reference <= 1.05');
  end
  clear freq;

  % Indexed model against the expanded matrix.
  K = 256;
  C = 64;
  table = rand(C, K) .^ 4;
  index = randi(C, N, 1);
  expanded = table(index, :);
  symbols = draw_letters(expanded);
  bits = ivc_encode_term(symbols, expanded);
  t_idx = fastest(@() ivc_encode_next(symbols, table, [], index), rounds);
  t_full = fastest(@() ivc_encode_term(symbols, expanded), rounds);
  t_build = fastest(@() ivc_encode_term(symbols, table(index, :)), rounds);
  report(sprintf('encode indexed, C = %d, K = %d, N = %d: vs the matrix given (ms)', C, K, N), ...
         t_idx, t_full, 1e3, 'reference / time >= 8');
  report('  ... vs the matrix built for the call (ms)', t_idx, t_build, 1e3, 'reference / time >= 8');
  t_idx = fastest(@() ivc_decode_next(bits, table, [], index), rounds);
  t_full = fastest(@() ivc_decode_term(bits, expanded), rounds);
  t_build = fastest(@() ivc_decode_term(bits, table(index, :)), rounds);
  report(sprintf('decode indexed, C = %d, K = %d, N = %d: vs the matrix given (ms)', C, K, N), ...
         t_idx, t_full, 1e3, 'reference / time >= 8');
  report('  ... vs the matrix built for the call (ms)', t_idx, t_build, 1e3, 'reference / time >= 8');
  [letters, state] = ivc_decode_next(bits, table, [], index);
  if (! isequal(letters, symbols) || state.used != numel(bits))
    error('bench_streams: the indexed decoder gave other letters');
  end
end

function report(what, t, t_ref, unit, target)
  printf('| %s | %.3f | %.3f | %.2f | %.2f | %s |\n', what, unit * t, unit * t_ref, t / t_ref, ...
         t_ref / t, target);
end

function bits = encode_one_by_one(symbols, freq)
  state = [];
  pieces = cell(numel(symbols) + 1, 1);
  for j = 1:numel(symbols)
    [pieces{j}, state] = ivc_encode_next(symbols(j), freq(j, :), state);
  end
  pieces{end} = ivc_encode_finish(state);
  bits = vertcat(pieces{:});
end

function letters = decode_one_by_one(stream, freq)
  state = [];
  letters = zeros(rows(freq), 1);
  for j = 1:rows(freq)
    [letters(j), state] = ivc_decode_next(stream, freq(j, :), state);
  end
end

% The same loop with a module that only returns its inputs: the symbol, and
% a state of the stream modules' own shape.
function out = identity_one_by_one(symbols, freq, state)
  pieces = cell(numel(symbols) + 1, 1);
  for j = 1:numel(symbols)
    [pieces{j}, state] = ivc_bench_identity(symbols(j), state, freq(j, :));
  end
  out = vertcat(pieces{:});
end
