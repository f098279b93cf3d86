function result = ivc_demo(file, outfile)
%IVC_DEMO  Compress a text with a context model and the ivc coder, then decode it.
%
%   IVC_DEMO compresses /usr/share/common-licenses/GPL-3, writes the
%   compressed file, reads it back, decodes it and checks that every byte
%   comes back. It prints the sizes next to those that gzip -9, bzip2 -9,
%   xz -9e, zstd --ultra -22, brotli -q 11 and PPMd (7z, order 6) reach on the
%   same file in the same run (a tool that is not installed is marked so).
%   IVC_DEMO(FILE) does the same for FILE; IVC_DEMO(FILE, OUTFILE) writes the
%   compressed file to OUTFILE (default: FILE's name plus .ivc in tempdir).
%   RESULT = IVC_DEMO(...) also returns the figures in a struct.
%   A decoded text that differs from the original raises an error.
%
%   The output never costs a file: an OUTFILE that is FILE (by any path or
%   link) is refused, and so is one that is a folder or a device. The
%   compressed file is written to a new file beside OUTFILE, checked, read
%   back and decoded, and only then renamed to OUTFILE; a link found at
%   OUTFILE is replaced, never followed. Files beyond 16 MiB are refused.
%
%   The model: the whole file is one stream, coded letter by letter over the
%   alphabet of the bytes that occur. Before each letter the contexts of
%   orders 7 down to 0 (the letters just before it, hashed into fixed
%   tables) give their counts, discounted, and pass an escape weight to the
%   order below; order 0 passes it to an even spread, so every letter keeps
%   a positive weight. The escapes start from the interpolated Kneser-Ney
%   value and are corrected by offsets that the model learns as it goes
%   (a gradient step per letter, applied every 64 letters), per class of
%   context (order, count, distinct letters, longest seen). Counts are
%   updated after every letter, with update exclusion. The decoder runs that
%   loop with IVC_DECODE_NEXT, one letter per call; the encoder, which knows
%   the text, builds the same rows 4096 at a time with array operations and
%   codes them with IVC_ENCODE_NEXT, then IVC_ENCODE_FINISH.
%
%   The table shows the model's ideal code length (the sum of -log2 of the
%   coded letters' probabilities), what scaling the rows to the coder's
%   whole counts costs (from IVC_COST) and the coder's own overhead.
%
%   The modules must be on the path, e.g. addpath('build/mex').
%
%   The stream is written eight bits to a byte with IVC_PACK_BITS and read
%   back with IVC_UNPACK_BITS.
%
%   See also IVC_ENCODE_NEXT, IVC_DECODE_NEXT, IVC_ENCODE_FINISH, IVC_COST, IVC_PACK_BITS.

  if nargin < 1 || isempty(file)
    file = '/usr/share/common-licenses/GPL-3';
  end
  if nargin < 2 || isempty(outfile)
    [~, name, ext] = fileparts(file);
    outfile = fullfile(tempdir, [name ext '.ivc']);
  end
  if exist('ivc_encode_next') ~= 3 || exist('ivc_decode_next') ~= 3 || exist('ivc_pack_bits') ~= 3 %#ok<EXIST>
    error('ivc_demo: the ivc modules are not on the path; addpath the folder that holds them (build/mex)');
  end

  % Everything that can refuse the output is settled before any coding.
  io = ivc_demo_io('ivc_demo');
  io.refuse_same_file(file, outfile);
  out = io.open_output(outfile);
  cleanup = onCleanup(@() io.discard_output(out));
  text = io.read_bytes(file, max_input_bytes());
  fprintf('ivc demo: %s\n', file);

  t0 = tic;
  [header, bits, stats] = compress(text);
  encode_seconds = toc(t0);
  file_bytes = io.write_output(out, [uint8(header); ivc_pack_bits(bits)]);

  t0 = tic;
  [header, bits] = split_compressed(io.read_back(out.temporary, file_bytes));
  [decoded, decoded_ideal_bits] = decompress(header, bits);
  decode_seconds = toc(t0);

  if ~isequal(decoded, text)
    error('ivc_demo: the decoded text differs from the original (first difference at byte %d)', ...
          first_difference(decoded, text));
  end
  if ~isequal(decoded_ideal_bits, stats.ideal_bits)
    error('ivc_demo: the decoder''s rows differ from the encoder''s (ideal code length %.17g, not %.17g)', ...
          decoded_ideal_bits, stats.ideal_bits);
  end
  io.publish_output(out);

  r = stats;
  r.file = file;
  r.compressed_file = outfile;
  r.original_bytes = numel(text);
  r.compressed_bytes = file_bytes;
  r.others = other_compressors(file, io);
  r.gzip_bytes = r.others(1).bytes;
  r.xz_bytes = r.others(3).bytes;
  r.encode_seconds = encode_seconds;
  r.decode_seconds = decode_seconds;
  r.matches = true;
  print_table(r);
  if nargout > 0
    result = r;
  end
end

% ---------------------------------------------------------------- model ----
% One stream for the whole text, one letter per position. Before each letter
% the model turns what it has learnt into a row of weights over the alphabet;
% the letter is coded under that row, and then the model learns from it.
%
% The row chains the contexts of orders max_order down to 0 (the letters just
% before). A context that has seen n letters, u of them distinct, gives each
% letter max(count - d, 0) of its weight 1 - e and passes its escape weight e
% on to the order below; order 0 passes it to an even spread over the
% alphabet, so every letter keeps a positive weight. The escape starts at the
% interpolated Kneser-Ney value (d u + beta) / (n + beta) and is corrected on
% a logistic scale by an offset learnt for the context's class (order, count,
% 1, 2 or more distinct letters, whether it is the longest context seen so
% far): for each letter, one gradient step on its code length, the steps of
% 64 letters applied together.
% Counts are updated in every context that had not seen the letter and in the
% longest one that had (update exclusion), so the lower orders count in how
% many contexts a letter follows more than how often it occurs.
%
% Everything is kept in plain arrays; orders are stored longest first. The
% decoder runs the plain loop, letter by letter. The encoder knows the whole
% text, so it builds the counts of a piece of 4096 positions with array
% operations, the escapes 64 positions at a time, and codes the piece's rows
% in one call; every number it computes is computed by the same
% operations, in the same order, as in the decoder's loop, so both build
% bit-identical rows (the decoded text is checked byte for byte).

function p = model_parameters(T, K)
  p.max_order = 7;
  N = p.max_order;
  p.discount = [0.8 0.8 0.8 0.8 0.75 0.7 0.6 0.5];  % orders 7 down to 0
  p.beta = 0.5;
  p.learning_rate = 0.12;
  % The letters' steps are summed and applied every learn_every letters (the
  % encoder then computes a block's escapes at once; on GPL-3 this costs 3
  % bytes against a step after every letter). The offsets are held within
  % +-offset_bound every bound_every letters (a multiple of learn_every, and
  % the encoder's piece); a letter's step is at most 1 in size, so they
  % cannot run far in between, and floor_weight keeps every row positive.
  p.learn_every = 64;
  p.offset_bound = 6;
  p.bound_every = 4096;
  % Every letter gets this weight on top, so that no row has a zero weight
  % whatever the escapes learn; far below the coder's smallest count.
  p.floor_weight = 1e-12;
  % Class of a context: count bucket (n = 0 or 1, 2, 3, 4-5, 6-8, 9-15,
  % 16-31, 32 or more) + 8 (u = 1) + 16 (u = 2) + 32 (the longest seen: the
  % first after as many unseen ones as there are) + 64 order; tables indexed
  % by n + 1, u + 1 and the number of unseen contexts + 1.
  buckets = [0 0 1 2 3 3 4 4 4 5 5 5 5 5 5 5 6 * ones(1, 16) 7];
  p.count_class = int32([buckets, 7 * ones(1, max(T - 32, 0))] + 1);
  p.distinct_class = int32([0 8 16 zeros(1, max(K - 2, 0))]);
  p.order_class = int32(64 * (0:N) + 32 * ((0:N + 1)' == (0:N)));
  % Context hashing: the order-k context is h(k) = mod(h(k-1) * multiplier +
  % letter, slots) of the letters before it, looked up in a slot table per
  % order that gives its count column.
  p.hash_multiplier = 1000003;
  primes = [65521 131071 262139 524287 1048573];
  p.slots = primes(min(numel(primes), sum(primes < 16 * T) + 1));
  % Memory: count columns (K doubles each) up to 2^27 bytes; contexts found
  % once they are all taken get none, and stay at counts of 0.
  p.max_columns = max(2 + N, min(N * T + 2, floor(2^27 / (8 * max(K, 1)))));
  p.piece = p.bound_every;
end

function [x, ideal_bits] = decode_letters(bits, T, K)
  % The plain loop: the row of each letter from the counts so far, the letter
  % decoded under it, then the model learns it. The loop body is written out,
  % with few calls, because every statement costs the interpreter more than
  % the arithmetic in it.
  p = model_parameters(T, K);
  N = p.max_order;
  [slot, slot_base, C, used, h, offset] = model_start(p, K);
  d = p.discount;
  beta = p.beta;
  mult = p.hash_multiplier;
  slots = p.slots;
  count_class = p.count_class;
  distinct_class = p.distinct_class;
  order_class = p.order_class;
  rate = p.learning_rate;
  floor_weight = p.floor_weight;
  max_columns = p.max_columns;
  full = false;
  next_bound = p.bound_every;
  learn_every = p.learn_every;
  next_learn = learn_every;
  steps = zeros(size(offset));

  % h and slot_base have one more element, for order 0: h there stays 0 and
  % its slot (the table's last) holds -1, so cols ends with column 1.
  h = [h, 0];
  slot_base = [slot_base, numel(slot)];
  shift = [2:N + 1, N + 1];
  letter_mask = [ones(1, N), 0];
  discount = repmat(d, K, 1);

  x = zeros(T, 1);
  px = zeros(T, 1);
  state = [];
  progress = progress_new('decoding', T);
  for i = 1:T
    keys = h + slot_base;
    cols = slot(keys) + 2;
    Cs = C(:, cols);
    G = Cs > 0;
    n = sum(Cs, 1);
    u = sum(G, 1);
    D = Cs - discount .* G;
    m = n - d .* u;
    dead = n == 0;
    z = count_class(n + 1) + distinct_class(u + 1) + order_class(sum(dead) + 1, :);
    e = 1 ./ (1 + m ./ (d .* u + beta) .* exp(-offset(z)));
    r = cumprod([1, e]);
    aw = (1 - e) ./ (m + dead) .* r(1:N + 1);
    P = sum(D .* aw, 2) + (r(end) + floor_weight) / K;

    [c, state] = ivc_decode_next(bits, P', state);
    if c == 0
      error('ivc_demo: the compressed file is damaged (it ends before letter %d)', i);
    end
    x(i) = c;
    pc = P(c);
    px(i) = pc;

    Dc = D(c, :);
    t = Dc .* aw;
    step = (pc - cumsum(t) - t .* e ./ (1 - e + dead)) .* (1 - e) / pc;
    steps(z) = steps(z) + step;
    if i == next_learn
      offset = offset + rate * steps;
      steps(:) = 0;
      next_learn = next_learn + learn_every;
      if i == next_bound
        offset = min(max(offset, -p.offset_bound), p.offset_bound);
        next_bound = next_bound + p.bound_every;
        progress = progress_show(progress, i);
      end
    end

    if ~full && any(cols == 2)
      fresh = find(cols == 2);
      if used + N > max_columns
        full = true;
      else
        if used + N > size(C, 2)
          C(:, min(max_columns, 2 * size(C, 2))) = 0;
        end
        columns = used + (1:numel(fresh));
        slot(keys(fresh)) = columns - 2;
        cols(fresh) = columns;
        used = used + numel(fresh);
      end
    end
    f = Dc > 0;
    C(c, cols) = C(c, cols) + (~f | cumsum(f) == 1);
    if full
      C(c, 2) = 0;  % the column of the contexts left without one stays empty
    end
    h = mod(h(shift) * mult + c * letter_mask, slots);
  end
  ideal_bits = -sum(log2(px));
end

function [slot, slot_base, C, used, h, offset] = model_start(p, K)
  N = p.max_order;
  % slot(h + 1, k) + 2 is the count column of the context with hash h of the
  % k-th order (longest first), 0 there (column 2, always empty) not seen
  % yet; column 1 is order 0.
  slot = zeros(1, p.slots * N + 1, 'int32');
  slot(end) = -1;
  slot_base = 1 + (0:N - 1) * p.slots;
  C = zeros(K, min(p.max_columns, 4096));
  used = 2;
  h = zeros(1, N);
  offset = zeros(1, 64 * (N + 1));
end

function [bits, ideal_bits, scaled_bits, coder_seconds, used] = encode_letters(x, K)
  % The encoder's counterpart of decode_letters, a piece at a time.
  T = numel(x);
  p = model_parameters(T, K);
  N = p.max_order;
  [slot, slot_base, C, used, h, offset] = model_start(p, K);
  d = p.discount;
  beta = p.beta;
  rate = p.learning_rate;
  floor_weight = p.floor_weight;
  full = false;
  next_bound = p.bound_every;
  can_cost = exist('ivc_cost') == 3; %#ok<EXIST>

  pieces = cell(ceil(T / p.piece) + 1, 1);
  px = zeros(T, 1);
  scaled_bits = 0;
  coder_seconds = 0;
  state = [];
  progress = progress_new('encoding', T);
  for first = 1:p.piece:T
    idx = (first:min(T, first + p.piece - 1))';
    B = numel(idx);
    xc = x(idx);

    % The hashes of every position's contexts, as the decoder updates them.
    H = zeros(B, N);
    H(1, :) = h;
    H(2:B, N) = xc(1:B - 1);
    for k = N - 1:-1:1
      H(2:B, k) = mod(H(1:B - 1, k + 1) * p.hash_multiplier + xc(1:B - 1), p.slots);
    end
    h = mod([H(B, 2:N), 0] * p.hash_multiplier + xc(B), p.slots);
    keys = H + slot_base;

    % Columns: in the decoder's order (position by position, longest first),
    % a context's first appearance takes the next column while there is room
    % for N more.
    [keys, cols, used, full, C] = allocate_columns(keys, slot, used, full, C, p, N);
    slot(keys(cols > 2)) = cols(cols > 2) - 2;
    cols = [cols, ones(B, 1)];  % order 0

    % Counts at each position: those of the pieces before plus the updates of
    % this piece's earlier positions in the same column.
    seen_before = false(B, N + 1);
    base = cell(1, N + 1);
    for k = 1:N + 1
      base{k} = C(:, cols(:, k));
      had = reshape(base{k}((0:B - 1)' * K + xc) > 0, B, 1);  % a row when K is 1
      seen_before(:, k) = (had | earlier_in_group(cols(:, k) * K + xc)) & cols(:, k) ~= 2;
    end
    update = ~seen_before | cumsum(seen_before, 2) == 1;
    update(cols == 2) = false;

    nn = zeros(B, N + 1);
    uu = zeros(B, N + 1);
    Dc = zeros(B, N + 1);
    Dk = cell(1, N + 1);
    for k = 1:N + 1
      counts = base{k} + counts_within_piece(cols(:, k), xc, update(:, k), K);
      Gk = counts > 0;
      nn(:, k) = sum(counts, 1)';
      uu(:, k) = sum(Gk, 1)';
      Dk{k} = counts - d(k) .* Gk;
      Dc(:, k) = reshape(Dk{k}((0:B - 1)' * K + xc), B, 1);
    end
    mm = nn - d .* uu;
    Z = p.count_class(nn + 1) + p.distinct_class(uu + 1) + p.order_class(sum(nn == 0, 2) + 1, :);

    % The escapes, a block of learn_every letters at a time: the offsets stay
    % fixed within a block, and its steps are summed per class in letter
    % order (accumarray adds in element order, which is letter order for
    % each class, as the decoder adds them), then applied.
    dead = nn == 0;
    spread = mm ./ (d .* uu + beta);
    mass = mm + dead;
    AW = zeros(B, N + 1);
    R = zeros(B, 1);
    for block = 1:p.learn_every:B
      rows = (block:min(B, block + p.learn_every - 1))';
      z = Z(rows, :);
      e = 1 ./ (1 + spread(rows, :) .* exp(-offset(z)));
      r = cumprod([ones(numel(rows), 1), e], 2);
      aw = (1 - e) ./ mass(rows, :) .* r(:, 1:N + 1);
      AW(rows, :) = aw;
      R(rows) = r(:, end);
      t = Dc(rows, :) .* aw;
      pc = sum(t, 2) + (r(:, end) + floor_weight) / K;
      px(first - 1 + rows) = pc;
      step = (pc - cumsum(t, 2) - t .* e ./ (1 - e + dead(rows, :))) .* (1 - e) ./ pc;
      if numel(rows) == p.learn_every
        offset = offset + rate * accumarray(double(z(:)), step(:), [numel(offset), 1])';
      end
    end
    if idx(end) == next_bound  % pieces end where the decoder bounds the offsets
      offset = min(max(offset, -p.offset_bound), p.offset_bound);
      next_bound = next_bound + p.bound_every;
    end

    % The rows, summed over the orders in the decoder's order, then coded.
    P = zeros(K, B);
    for k = 1:N + 1
      P = P + Dk{k} .* AW(:, k)';
    end
    P = (P + (R' + floor_weight) / K)';
    t0 = tic;
    [pieces{ceil(first / p.piece)}, state] = ivc_encode_next(xc, P, state);
    coder_seconds = coder_seconds + toc(t0);
    if can_cost
      scaled_bits = scaled_bits + sum(ivc_cost(xc, P));
    end

    % Learn the piece's counts.
    cells = (cols - 1) * K + xc;
    cells = reshape(cells(update), [], 1);
    [cells, occurrences] = distinct(cells);
    if ~isempty(cells) && max(cells) > numel(C)
      C(:, ceil(max(cells) / K)) = 0;
    end
    counted = C(cells);
    C(cells) = counted(:) + occurrences;  % C(cells) is a row when K is 1
    if full
      C(:, 2) = 0;
    end
    progress = progress_show(progress, idx(end));
  end
  t0 = tic;
  bits = vertcat(zeros(0, 1), pieces{:}, ivc_encode_finish(state));
  coder_seconds = coder_seconds + toc(t0);
  ideal_bits = -sum(log2(px));
  if ~can_cost
    scaled_bits = NaN;
  end
end

function [keys, cols, used, full, C] = allocate_columns(keys, slot, used, full, C, p, N)
  % cols(j, k): the column of context keys(j, k), 2 for none. A context new
  % to the slot table takes a column at its first position in the piece, in
  % the decoder's order, unless the table is full: the decoder stops giving
  % columns at the first position whose new contexts might not fit.
  B = size(keys, 1);
  s = double(slot(keys)) + 2;
  order = reshape(keys', [], 1);      % position by position, longest first
  firsts = ~earlier_in_group(order) & reshape(s', [], 1) == 2;
  fresh = reshape(firsts, N, B)';
  new_at = sum(fresh, 2);
  before = used + [0; cumsum(new_at(1:end - 1))];
  if full
    stop = 1;
  else
    stop = find(new_at > 0 & before + N > p.max_columns, 1);
    if isempty(stop)
      stop = B + 1;
    else
      full = true;
    end
  end
  fresh(stop:end, :) = false;
  count = sum(new_at(1:stop - 1));
  numbers = zeros(N, B);
  numbers(fresh') = used + (1:count);
  used = used + count;
  if used > size(C, 2)
    C(:, min(p.max_columns, max(used, 2 * size(C, 2)))) = 0;
  end
  % Every appearance of a context that got a column here uses it.
  new_column = zeros(size(order));
  new_column(reshape(fresh', [], 1)) = numbers(fresh');
  new_column = column_of_first(order, new_column);
  cols = max(s, reshape(new_column, N, B)');
end

function flags = earlier_in_group(values)
  % True where the same value appears at an earlier position of the column.
  [sorted, at] = sort(values);
  repeat = [false; sorted(2:end) == sorted(1:end - 1)];
  flags = false(size(values));
  flags(at) = repeat;
end

function out = column_of_first(values, numbers)
  % Every element gets numbers at the first appearance of its value.
  [sorted, at] = sort(values);
  starts = [true; sorted(2:end) ~= sorted(1:end - 1)];
  group = cumsum(starts);
  first_number = numbers(at(starts));
  out = zeros(size(values));
  out(at) = first_number(group);
end

function W = counts_within_piece(cols, xc, update, K)
  % Column j of W: for each letter, how many times an earlier position of
  % the piece with the same column updated it.
  B = numel(cols);
  U = zeros(K, B);
  U((find(update) - 1) * K + xc(update)) = 1;
  [sorted, at] = sort(cols);
  starts = [true; sorted(2:end) ~= sorted(1:end - 1)];
  Us = U(:, at);
  S = cumsum(Us, 2) - Us;
  first = find(starts);
  group = cumsum(starts);
  S = S - S(:, first(group));
  W = zeros(K, B);
  W(:, at) = S;
end

function [values, occurrences] = distinct(x)
  % The distinct values of the column x, ascending, and how often each occurs.
  x = sort(x);
  first = [~isempty(x); x(2:end) ~= x(1:end - 1)];
  values = x(first);
  occurrences = diff([find(first); numel(x) + 1]);
end

% ---------------------------------------------------------------- coding ---

function [header, bits, stats] = compress(text)
  T = numel(text);
  present = false(1, 256);
  present(text + 1) = true;
  alphabet = find(present) - 1;
  letter_of_byte = zeros(256, 1);
  letter_of_byte(alphabet + 1) = 1:numel(alphabet);
  K = numel(alphabet);

  [bits, stats.ideal_bits, stats.scaled_bits, stats.encode_coder_seconds, stats.context_columns] = ...
      encode_letters(letter_of_byte(text + 1), K);

  header = file_header(T, present);
  stats.header_bytes = numel(header);
  stats.stream_bits = numel(bits);
  stats.alphabet_size = K;
  stats.max_order = model_parameters(T, K).max_order;
end

function [text, decoded_ideal_bits] = decompress(header, bits)
  [T, present] = read_header(header);
  alphabet = find(present) - 1;
  [x, decoded_ideal_bits] = decode_letters(bits, T, numel(alphabet));
  text = reshape(alphabet(x), [], 1);
end

% ------------------------------------------------------------------ file ---
% The file: "IVC" and a format byte (2), the text length (uint32), the
% alphabet as a 256-bit set (32 bytes), then the stream, eight bits to a
% byte, the first in the high bit. The last byte is filled with 0s: a
% terminated stream decodes whatever follows it, so the decoder needs no bit
% count.

function header = file_header(T, present)
  set_bits = double(present(:));
  header = [double('IVC')'; 2; be_bytes(T, 4); double(ivc_pack_bits(set_bits))];
end

function n = header_bytes()
  n = 4 + 4 + 32;
end

function [T, present] = read_header(header)
  if numel(header) < header_bytes() || ~isequal(header(1:4), [double('IVC')'; 2])
    error('ivc_demo: not a file written by ivc_demo');
  end
  T = [2^24 2^16 2^8 1] * header(5:8);
  present = ivc_unpack_bits(uint8(header(9:40)), 256)' == 1;
end

function bytes = be_bytes(value, count)
  bytes = mod(floor(value ./ 256.^(count - 1:-1:0)'), 256);
end

% ------------------------------------------------------------- file I/O ---
% Reading the input, writing the output beside its name and renaming it
% into place: ivc_demo_io, shared with ivc_demo_image.

function n = max_input_bytes()
  n = 2^24;
end

function [header, bits] = split_compressed(data)
  header = double(data(1:min(end, header_bytes())));
  bits = ivc_unpack_bits(data(header_bytes() + 1:end), 8 * max(numel(data) - header_bytes(), 0));
end

% --------------------------------------------------------------- report ----

function n = first_difference(a, b)
  m = min(numel(a), numel(b));
  n = find(a(1:m) ~= b(1:m), 1);  % a and b are columns
  if isempty(n)
    n = m + 1;
  end
end

function others = other_compressors(file, io)
  % What the general-purpose compressors that Debian ships make of the file
  % at their strongest settings, measured in this run; NaN for a tool that
  % is not installed.
  quoted = io.shell_quote(file);
  others = struct('name', {'gzip -9', 'bzip2 -9', 'xz -9e', 'zstd --ultra -22', ...
                           'brotli -q 11', 'PPMd (7z a -m0=PPMd:o=6:mem=64m)'}, ...
                  'tool', {'gzip', 'bzip2', 'xz', 'zstd', 'brotli', '7z'}, ...
                  'command', {'gzip -9 -c <', 'bzip2 -9 -c <', 'xz -9e -c <', 'zstd --ultra -22 -q -c --', ...
                              'brotli -q 11 -c <', ''}, 'bytes', NaN);
  for k = 1:numel(others)
    [status, ~] = system(['command -v ' others(k).tool ' > /dev/null 2>&1']);
    if status ~= 0
      continue;
    end
    if isempty(others(k).command)
      others(k).bytes = ppmd_size(quoted, io);
    else
      % zstd reads the file itself: knowing its size, it sizes its tables
      % to it (on a pipe it sets up for the largest window, most of a second).
      others(k).bytes = io.command_size([others(k).command ' ' quoted]);
    end
  end
end

function bytes = ppmd_size(quoted, io)
  % 7z writes an archive, not a stream: its size is the whole archive, the
  % container and the file's name included, made in a new folder of its own.
  bytes = NaN;
  folder = tempname();
  if ~mkdir(folder)
    return;
  end
  cleanup = onCleanup(@() io.remove_folder(folder));
  archive = fullfile(folder, 'ppmd.7z');
  % -spd and --: the file's name is a name, never a wildcard or a switch.
  [status, ~] = system(['7z a -bd -spd -m0=PPMd:o=6:mem=64m ''' archive ''' -- ' quoted ' > /dev/null 2>&1']);
  listing = dir(archive);
  if status == 0 && numel(listing) == 1
    bytes = listing.bytes;
  end
end

function p = progress_new(what, total)
  % Long runs report every few seconds; short ones stay quiet.
  p.what = what;
  p.total = total;
  p.clock = tic;
  p.last = 0;
end

function p = progress_show(p, done)
  now = toc(p.clock);
  if now - p.last >= 2 && done < p.total
    fprintf('  %s: letter %d of %d (%.0f%%), %.0f s\n', p.what, done, p.total, 100 * done / p.total, now);
    p.last = now;
    if exist('OCTAVE_VERSION', 'builtin')
      fflush(stdout);
    end
  end
end

function print_table(r)
  T = r.original_bytes;
  bpc = @(bytes) 8 * bytes / T;  % NaN for an empty file
  stream_bytes = r.compressed_bytes - r.header_bytes;
  fprintf(['  model: orders 0..%d, each context''s counts discounted and chained by learned\n' ...
           '  escapes; one stream, letter by letter, over a %d-letter alphabet\n\n'], ...
          r.max_order, r.alphabet_size);
  fprintf('  %-40s %10s %10s\n', '', 'bytes', 'bits/char');
  row = @(label, bytes) fprintf('  %-40s %10.0f %10.3f\n', label, bytes, bpc(bytes));
  fine = @(label, bytes) fprintf('  %-40s %10.1f %10.4f\n', label, bytes, bpc(bytes));
  row('original', T);
  row('ivc: compressed file', r.compressed_bytes);
  fprintf('  %-40s %10.0f\n', '  header (length, alphabet)', r.header_bytes);
  row('  one terminated stream', stream_bytes);
  fine('  model''s ideal code length', r.ideal_bits / 8);
  if isfinite(r.scaled_bits)
    % The coder scales each row to whole counts (a total up to 16384, every
    % letter at least 1): the model's own figure does not show that cost.
    fine('  + scaling its rows to the coder''s counts', (r.scaled_bits - r.ideal_bits) / 8);
    if r.scaled_bits < r.ideal_bits
      fprintf('  %-40s   (below 0: rounding gave the coded letters a little more than the model)\n', '');
    end
    fine('  + coder''s overhead over those counts', (r.stream_bits - r.scaled_bits) / 8);
  else
    fprintf('  %-40s %10.1f   (scaling to counts and the ending; no ivc_cost)\n', ...
            '  + overhead over the ideal', (r.stream_bits - r.ideal_bits) / 8);
  end
  for k = 1:numel(r.others)
    if isfinite(r.others(k).bytes)
      row(r.others(k).name, r.others(k).bytes);
    else
      fprintf('  %-40s %10s   (%s is not installed)\n', r.others(k).name, '-', r.others(k).tool);
    end
  end
  fprintf('\n  encode %.2f s (coder %.3f s, in pieces of 4096 letters)   decode %.2f s (letter by letter)\n', ...
          r.encode_seconds, r.encode_coder_seconds, r.decode_seconds);
  fprintf('  decoded %d bytes: identical to the original\n', T);
  best = min([r.others.bytes]);
  if isfinite(best)
    fprintf('  compressed file %s: %.1f%% of the smallest other (%.0f bytes)\n', ...
            r.compressed_file, 100 * r.compressed_bytes / best, best);
  else
    fprintf('  compressed file %s\n', r.compressed_file);
  end
end

%!demo
%! ## The GNU GPL 3 compressed, decoded and compared, beside gzip -9 and
%! ## xz -9; the compressed file is a temporary one, removed afterwards.
%! outfile = [tempname() ".ivc"];
%! r = ivc_demo ("", outfile);
%! delete (outfile);
