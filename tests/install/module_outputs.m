## outputs = module_outputs ()
## Runs the modules on the path over a fixed set of inputs and returns every
## output, console lines included, so that modules built two ways can be
## compared result for result. The inputs cover the stream forms, a
## bit-buffer growth, rows of very different scales and an early stop, and a
## stream coded in pieces, in full and indexed, with its states.
function outputs = module_outputs ()
  rand ("seed", 29);
  N = 3000;
  K = 40;
  freq = rand (N, K) .^ 4 .* (rand (N, K) > 0.5);   # skewed rows, many zeros
  freq(:, 7) += 1e-6;                                # letter 7 always possible
  freq(1:3:end, :) *= 1e9;                           # and scales far apart
  symbols = zeros (N, 1);
  for j = 1:N
    letters = find (freq(j, :) > 0);
    symbols(j) = letters(randi (numel (letters)));
  endfor
  cases = {
    [1; 3; 2; 2], repmat([1 2 1], 4, 1)
    2 * ones(60, 1), repmat([1000 0.001], 60, 1)
    symbols, freq
    zeros(0, 1), zeros(0, 3)};

  outputs = {};
  for i = 1:rows (cases)
    [s, f] = cases{i, :};
    for e = {"ivc_encode_term", "ivc_encode_open"}
      [console, bits] = evalc_call (e{1}, s, f);
      outputs(end + 1, :) = {e{1}, i, {console, bits}};
      for d = {"ivc_decode_term", "ivc_decode_open", "ivc_decode"}
        [console, letters, used, count] = evalc_call (d{1}, bits, f);
        outputs(end + 1, :) = {d{1}, i, {console, letters, used, count}};
      endfor
    endfor
  endfor
  ## A stream cut short: the run stops early, and that must agree too.
  bits = ivc_encode_open (symbols, freq);
  [~, letters, used, count] = evalc_call ("ivc_decode_term", bits(1:end - 200), freq);
  outputs(end + 1, :) = {"ivc_decode_term", 0, {letters, used, count}};

  ## The same rows in pieces: rows 1..1000 in full, the rest as table rows 1..N
  ## picked by an index.
  pieces = [0 1 1 700 1000 2400 N];
  state = [];
  for p = 1:numel (pieces) - 1
    j = pieces(p) + 1:pieces(p + 1);
    if (pieces(p) < 1000)
      [console, bits, state] = evalc_call ("ivc_encode_next", symbols(j), freq(j, :), state);
    else
      [console, bits, state] = evalc_call ("ivc_encode_next", symbols(j), freq, state, int32 (j));
    endif
    outputs(end + 1, :) = {"ivc_encode_next", p, {console, bits, state}};
  endfor
  for form = {"terminated", "open"}
    outputs(end + 1, :) = {"ivc_encode_finish", 0, {ivc_encode_finish(state, form{1})}};
  endfor
  bits = ivc_encode_term (symbols, freq);
  state = [];
  for p = 1:numel (pieces) - 1
    j = pieces(p) + 1:pieces(p + 1);
    [console, letters, state] = evalc_call ("ivc_decode_next", bits, freq, state, j);
    outputs(end + 1, :) = {"ivc_decode_next", p, {console, letters, state}};
  endfor
endfunction

function [console, varargout] = evalc_call (name, varargin)
  varargout = cell (1, nargout - 1);
  console = evalc ("[varargout{:}] = feval (name, varargin{:});");
endfunction
