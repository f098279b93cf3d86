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
%   OUTFILE is replaced, never followed. Files beyond 64 MiB are refused;
%   the text is held a byte per letter, and besides it the demo needs a
%   16 MiB window table and at most 128 MiB of counts, whatever its size.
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
%   updated after every letter, with update exclusion.
%
%   Long repeats are copied instead: where the 32 letters before a position
%   occurred before (found through a hash table of the latest position of
%   each such window, and checked), the stream holds how many letters the
%   earlier occurrence goes on to predict rightly, in Elias-gamma under
%   adaptive counts; those letters are copied at once, and the letter after
%   them is coded by the model with the mispredicted letter excluded. So a
%   repeat of any length costs a few bytes, and the time for copied letters
%   is array work, linear in their number.
%
%   The decoder runs that loop with IVC_DECODE_NEXT, one letter or one
%   decision of a length per call; the encoder, which knows the text, finds
%   every match first, then builds the model's rows 4096 letters at a time
%   with array operations and codes them with IVC_ENCODE_NEXT, the lengths'
%   rows (two letters each) between them, then IVC_ENCODE_FINISH.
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
  text = io.read_bytes(file, max_input_bytes(), 'uint8');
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
  p.count_class = int32(buckets + 1);  % n past 32 counts as 32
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

function [xb, ideal_bits] = decode_text(bits, T, alphabet)
  % The plain loop, position by position: where the window before a position
  % occurred before, the match length first; the copied letters at once;
  % every other letter from the model's row, decoded under it, then learnt.
  % The loop body is written out, with few calls, because every statement
  % costs the interpreter more than the arithmetic in it.
  K = numel(alphabet);
  p = model_parameters(T, K);
  N = p.max_order;
  [slot, slot_base, C, used, offset] = model_start(p, K);
  d = p.discount;
  beta = p.beta;
  mult = p.hash_multiplier;
  slots = p.slots;
  count_class = p.count_class;
  top_count = numel(count_class) - 1;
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
  h = zeros(1, N + 1);
  slot_base = [slot_base, numel(slot)];
  shift = [2:N + 1, N + 1];
  letter_mask = [ones(1, N), 0];
  discount = repmat(d, K, 1);

  mp = match_parameters();
  M = mp.window;
  window_weights = mp.weights(end:-1:1);  % oldest letter first
  table_size = mp.table_size;
  seen_at = zeros(table_size, 1, 'int32');
  length_counts = {zeros(mp.contexts, 2), zeros(mp.contexts, 2)};  % after a window, resumed
  letter_of_byte = zeros(256, 1);
  letter_of_byte(alphabet + 1) = 1:K;
  byte_of_letter = uint8(alphabet(:));

  xb = zeros(T, 1, 'uint8');
  px = zeros(p.piece, 1);
  filled = 0;
  letter_bits = 0;
  match_bits = 0;
  state = [];
  progress = progress_new('decoding', T);
  i = 0;  % letters from the model
  j = 1;  % position in the text
  excluded = 0;
  resume_at = 0;  % where a match that ended may go on at its distance
  distance = 0;
  while j <= T
    if excluded == 0 && j > M
      key = mod(double(xb(j - M:j - 1))' * window_weights, table_size) + 1;
      from = double(seen_at(key));
      seen_at(key) = j;
      kind = 0;
      if from > 0 && isequal(xb(from - M:from - 1), xb(j - M:j - 1))
        kind = 1;
      elseif j == resume_at
        from = j - distance;
        kind = 2;
      end
      if kind > 0
        [L, length_counts{kind}, state, cost] = decode_length(bits, length_counts{kind}, state, mp, T - j + 1);
        match_bits = match_bits + cost;
        if L >= mp.resume_after
          resume_at = j + L + 1;
          distance = j - from;
        end
        if L > 0
          % An overlapping copy repeats the distance's letters.
          for s = 0:mp.piece:L - 1
            n = min(mp.piece, L - s);
            xb(j + s:j + s + n - 1) = xb(from + mod(s + (0:n - 1)', j - from));
          end
          last = min(T, j + L);
          for s = j + 1:mp.piece:last
            e = min(last, s + mp.piece - 1);
            seen_at(window_keys(xb, s, e, mp)) = int32(s:e)';
          end
          h(:) = 0;
          for t = max(1, j + L - N):j + L - 1
            h = mod(h(shift) * mult + letter_of_byte(double(xb(t)) + 1) * letter_mask, slots);
          end
          progress = progress_show(progress, j + L - 1);
        end
        j = j + L;
        if j > T
          break;
        end
        % The letter here is not the one the match predicted, or it would
        % have gone on: that one is excluded.
        excluded = letter_of_byte(double(xb(from + L)) + 1);
      end
    end

    i = i + 1;
    keys = h + slot_base;
    cols = slot(keys) + 2;
    Cs = C(:, cols);
    G = Cs > 0;
    n = sum(Cs, 1);
    u = sum(G, 1);
    D = Cs - discount .* G;
    m = n - d .* u;
    dead = n == 0;
    z = count_class(min(n, top_count) + 1) + distinct_class(u + 1) + order_class(sum(dead) + 1, :);
    e = 1 ./ (1 + m ./ (d .* u + beta) .* exp(-offset(z)));
    r = cumprod([1, e]);
    aw = (1 - e) ./ (m + dead) .* r(1:N + 1);
    P = sum(D .* aw, 2) + (r(end) + floor_weight) / K;

    if excluded > 0
      Pc = P;
      Pc(excluded) = 0;
      [c, state] = ivc_decode_next(bits, Pc', state);
      if c > 0
        filled = filled + 1;
        px(filled) = Pc(c) / sum(Pc);
      end
      excluded = 0;
    else
      [c, state] = ivc_decode_next(bits, P', state);
      if c > 0
        filled = filled + 1;
        px(filled) = P(c);
      end
    end
    if c == 0
      error('ivc_demo: the compressed file is damaged (it ends before letter %d)', j);
    end
    xb(j) = byte_of_letter(c);
    j = j + 1;
    pc = P(c);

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
        letter_bits = letter_bits - sum(log2(px));
        filled = 0;
        progress = progress_show(progress, j - 1);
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
  letter_bits = letter_bits - sum(log2(px(1:filled)));
  ideal_bits = letter_bits + match_bits;
end

function [L, counts, state, cost] = decode_length(bits, counts, state, mp, most)
  % The match length L as encode_length writes it: L + 1 in Elias-gamma.
  cost = 0;
  n = 0;
  while true
    row = counts(n + 1, :) + mp.prior;
    [s, state] = ivc_decode_next(bits, row, state);
    if s == 0 || (s == 2 && n == mp.longest)
      error('ivc_demo: the compressed file is damaged (a match length ends the stream)');
    end
    [counts, cost] = learn_decision(counts, n + 1, s, row, cost, mp);
    if s == 1
      break;
    end
    n = n + 1;
  end
  v = 1;
  for b = n:-1:1
    context = mp.longest + 1 + mp.longest * (n - 1) + b;
    row = counts(context, :) + mp.prior;
    [s, state] = ivc_decode_next(bits, row, state);
    if s == 0
      error('ivc_demo: the compressed file is damaged (a match length ends the stream)');
    end
    [counts, cost] = learn_decision(counts, context, s, row, cost, mp);
    v = 2 * v + (s - 1);
  end
  L = v - 1;
  if L > most
    error('ivc_demo: the compressed file is damaged (a match runs past the end of the text)');
  end
end

function [slot, slot_base, C, used, offset] = model_start(p, K)
  N = p.max_order;
  % slot(h + 1, k) + 2 is the count column of the context with hash h of the
  % k-th order (longest first), 0 there (column 2, always empty) not seen
  % yet; column 1 is order 0.
  slot = zeros(1, p.slots * N + 1, 'int32');
  slot(end) = -1;
  slot_base = 1 + (0:N - 1) * p.slots;
  C = zeros(K, min(p.max_columns, 4096));
  used = 2;
  offset = zeros(1, 64 * (N + 1));
end

function [bits, s] = encode_text(xb, alphabet)
  % The encoder's counterpart of decode_text: the matches first, then the
  % model's letters a piece at a time, each piece's rows coded in the
  % stream's order with the matches' decisions between them.
  T = numel(xb);
  K = numel(alphabet);
  p = model_parameters(T, K);
  N = p.max_order;
  [slot, slot_base, C, used, offset] = model_start(p, K);
  d = p.discount;
  beta = p.beta;
  rate = p.learning_rate;
  floor_weight = p.floor_weight;
  full = false;
  next_bound = p.bound_every;
  can_cost = exist('ivc_cost') == 3; %#ok<EXIST>
  letter_of_byte = zeros(256, 1);
  letter_of_byte(alphabet + 1) = 1:K;
  top_count = numel(p.count_class) - 1;

  mp = match_parameters();
  t0 = tic;
  [at, len, from, kind] = find_matches(xb, mp);
  s.match_seconds = toc(t0);
  % The model's letters: all but the copied ones. before(t) is the number of
  % the model's letter that follows match t (one past the last for a match
  % that runs to the end), excluded(t) the letter the match mispredicted.
  modelled = T - sum(len);
  before = at - [0; cumsum(len(1:end - 1))];
  ends_inside = at + len <= T;
  excluded = zeros(size(at));
  excluded(ends_inside) = letter_of_byte(double(xb(from(ends_inside) + len(ends_inside))) + 1);
  length_counts = {zeros(mp.contexts, 2), zeros(mp.contexts, 2)};
  match_bits = 0;
  next_match = 1;
  copied_before = 0;

  pieces = cell(2 * numel(at) + ceil(modelled / p.piece) + 1, 1);
  calls = 0;
  letter_bits = 0;
  scaled_bits = 0;
  coder_seconds = 0;
  state = [];
  progress = progress_new('encoding', T);
  for first = 1:p.piece:modelled
    idx = (first:min(modelled, first + p.piece - 1))';
    B = numel(idx);
    % The text positions of the piece's letters.
    last_match = next_match - 1 + sum(before(next_match:end) <= idx(end));
    here = (next_match:last_match)';
    skip = zeros(B, 1);
    skip(before(here) - first + 1) = len(here);
    pos = idx + copied_before + cumsum(skip);
    xc = letter_of_byte(double(xb(pos)) + 1);

    % The hashes of every position's contexts, as the decoder updates them:
    % run over each position and the N - 1 before it, so that each run of
    % letters between matches starts afresh.
    run = pos - (N - 1:-1:0);
    run = unique(run(run >= 1));
    previous = zeros(numel(run), 1);
    inside = run > 1;
    previous(inside) = letter_of_byte(double(xb(run(inside) - 1)) + 1);
    Hrun = zeros(numel(run), N);
    Hrun(:, N) = previous;
    for k = N - 1:-1:1
      Hrun(2:end, k) = mod(Hrun(1:end - 1, k + 1) * p.hash_multiplier + previous(2:end), p.slots);
      Hrun(1, k) = previous(1);
    end
    [~, row_of] = ismember(pos, run);
    H = Hrun(row_of, :);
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
    Z = p.count_class(min(nn, top_count) + 1) + p.distinct_class(uu + 1) + p.order_class(sum(nn == 0, 2) + 1, :);

    % The escapes, a block of learn_every letters at a time: the offsets stay
    % fixed within a block, and its steps are summed per class in letter
    % order (accumarray adds in element order, which is letter order for
    % each class, as the decoder adds them), then applied.
    dead = nn == 0;
    spread = mm ./ (d .* uu + beta);
    mass = mm + dead;
    AW = zeros(B, N + 1);
    R = zeros(B, 1);
    px = zeros(B, 1);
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
      px(rows) = pc;
      step = (pc - cumsum(t, 2) - t .* e ./ (1 - e + dead(rows, :))) .* (1 - e) ./ pc;
      if numel(rows) == p.learn_every
        offset = offset + rate * accumarray(double(z(:)), step(:), [numel(offset), 1])';
      end
    end
    if idx(end) == next_bound  % pieces end where the decoder bounds the offsets
      offset = min(max(offset, -p.offset_bound), p.offset_bound);
      next_bound = next_bound + p.bound_every;
    end

    % The rows, summed over the orders in the decoder's order.
    P = zeros(K, B);
    for k = 1:N + 1
      P = P + Dk{k} .* AW(:, k)';
    end
    P = (P + (R' + floor_weight) / K)';
    for t = here'
      if excluded(t) > 0
        b = before(t) - first + 1;
        row = P(b, :);
        row(excluded(t)) = 0;
        P(b, :) = row;
        px(b) = row(xc(b)) / sum(row);
      end
    end
    letter_bits = letter_bits - sum(log2(px));

    % Coded in the stream's order: the letters before each match, its length.
    start = 1;
    t0 = tic;
    for t = here'
      b = before(t) - first + 1;
      calls = calls + 1;
      [pieces{calls}, state] = ivc_encode_next(xc(start:b - 1), P(start:b - 1, :), state);
      calls = calls + 1;
      [pieces{calls}, state, length_counts{kind(t)}, match_bits, scaled_bits] = ...
          code_length(len(t), length_counts{kind(t)}, state, mp, match_bits, scaled_bits, can_cost);
      start = b;
    end
    calls = calls + 1;
    [pieces{calls}, state] = ivc_encode_next(xc(start:B), P(start:B, :), state);
    coder_seconds = coder_seconds + toc(t0);
    if can_cost
      scaled_bits = scaled_bits + sum(ivc_cost(xc, P));
    end
    next_match = last_match + 1;
    copied_before = copied_before + sum(len(here));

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
    progress = progress_show(progress, pos(end));
  end
  % A match that runs to the end of the text follows the last letter.
  t0 = tic;
  for t = next_match:numel(at)
    calls = calls + 1;
    [pieces{calls}, state, length_counts{kind(t)}, match_bits, scaled_bits] = ...
        code_length(len(t), length_counts{kind(t)}, state, mp, match_bits, scaled_bits, can_cost);
  end
  bits = vertcat(zeros(0, 1), pieces{1:calls}, ivc_encode_finish(state));
  coder_seconds = coder_seconds + toc(t0);
  s.ideal_bits = letter_bits + match_bits;
  s.match_bits = match_bits;
  if ~can_cost
    scaled_bits = NaN;
  end
  s.scaled_bits = scaled_bits;
  s.encode_coder_seconds = coder_seconds;
  s.context_columns = used;
  s.match_count = numel(at);
  s.resumed_count = sum(kind == 2);
  s.copied_letters = T - modelled;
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

% --------------------------------------------------------------- matches ---
% Long repeats are copied, not modelled. At a position whose last M letters
% (the window) occurred before, found through a table of the latest
% position of each window's hash and checked letter by letter, the stream
% holds the number L of letters that the earlier occurrence goes on to
% predict rightly; those L letters are copied, and the letter after them is
% coded by the model with the mispredicted one excluded (weight 0). Copied
% letters enter the window table but not the model's counts. Both sides
% find the same windows from the text alone: the table holds every position
% past M, entered in text order, looked up at a position before it enters.
% Right after a match's mispredicted letter, where no window is found, the
% match is offered again at the same distance (a letter changed in a copy,
% as in machine code or an edited text), its length under counts of its
% own; offered only after a match of 16 letters or more (in text a short
% match mostly ends where the repeat does), so never letter by letter.
% L + 1 is coded in Elias-gamma (its bit count in unary, then its bits
% below the top), every decision a row of two under an adaptive count of
% its own, so a repeat of any length costs a few dozen decisions and O(L)
% array work.

function mp = match_parameters()
  mp.window = 32;            % letters that must repeat before a match is tried
  mp.table_size = 4194301;   % a prime: the window table, int32, 16 MiB
  base = 65599;
  w = ones(mp.window, 1);    % w(k): the weight of the k-th letter back
  for k = 2:mp.window
    w(k) = mod(w(k - 1) * base, mp.table_size);
  end
  mp.weights = w;            % sums of 32 bytes times these are whole numbers below 2^35
  mp.longest = 31;           % L + 1 below 2^32
  mp.contexts = mp.longest + 1 + mp.longest^2;
  mp.prior = 0.4;
  mp.resume_after = 16;      % a match this long may be resumed after its mispredicted letter
  mp.count_limit = 60;       % counts are halved past this: lengths drift
  mp.piece = 2^20;           % copies and table entries are made this many at a time
end

function keys = window_keys(xb, a, b, mp)
  % The table's row for positions a..b (a > M): the hash of the M letters
  % before each, a whole number computed exactly, however it is summed.
  M = mp.window;
  y = filter(mp.weights, 1, double(xb(a - M:b - 1)));
  keys = mod(y(M:end), mp.table_size) + 1;
end

function [counts, cost] = learn_decision(counts, context, s, row, cost, mp)
  cost = cost - log2(row(s) / (row(1) + row(2)));
  counts(context, s) = counts(context, s) + 1;
  if counts(context, 1) + counts(context, 2) > mp.count_limit
    counts(context, :) = counts(context, :) / 2;
  end
end

function [piece, state, counts, match_bits, scaled_bits] = code_length(L, counts, state, mp, match_bits, scaled_bits, can_cost)
  % Codes a match length in the stream, adding its ideal and scaled code lengths.
  [symbols, rows, counts, cost] = encode_length(L, counts, mp);
  match_bits = match_bits + cost;
  [piece, state] = ivc_encode_next(symbols, rows, state);
  if can_cost
    scaled_bits = scaled_bits + sum(ivc_cost(symbols, rows));
  end
end

function [symbols, rows, counts, cost] = encode_length(L, counts, mp)
  % decode_length's decisions for L, with their rows.
  v = L + 1;
  [~, e] = log2(v);
  n = e - 1;  % v has n bits below its top one
  symbols = [2 * ones(n, 1); 1; mod(floor(v ./ 2.^(n - 1:-1:0)'), 2) + 1];
  contexts = [(1:n + 1)'; mp.longest + 1 + mp.longest * (n - 1) + (n:-1:1)'];
  rows = zeros(numel(symbols), 2);
  cost = 0;
  for k = 1:numel(symbols)
    row = counts(contexts(k), :) + mp.prior;
    rows(k, :) = row;
    [counts, cost] = learn_decision(counts, contexts(k), symbols(k), row, cost, mp);
  end
end

function [at, len, from, kind] = find_matches(xb, mp)
  % Every match the decoder will take, in text order: at position at(t) the
  % earlier occurrence from(t) predicts len(t) letters rightly; kind(t) is 1
  % where a window found it, 2 where it resumes the match before it at the
  % same distance, right after that match's mispredicted letter. Windows of
  % positions are hashed and looked up at once; the table is brought up to
  % a position only once everything before it is known.
  T = numel(xb);
  M = mp.window;
  seen_at = zeros(mp.table_size, 1, 'int32');
  found = zeros(0, 4);
  count = 0;
  j = M + 1;
  resume_at = 0;
  distance = 0;
  span = 1024;
  while j <= T
    e = min(T, j + span - 1);
    keys = window_keys(xb, j, e, mp);
    positions = (j:e)';
    earlier = double(seen_at(keys));
    [sorted, order] = sort(keys);  % stable: equal keys in text order
    repeat = find([false; sorted(2:end) == sorted(1:end - 1)]);
    earlier(order(repeat)) = positions(order(repeat - 1));
    candidates = find(earlier > 0);
    same = true(size(candidates));
    for k = 1:M
      same = same & xb(positions(candidates) - k) == xb(earlier(candidates) - k);
    end
    first = candidates(find(same, 1));
    if j == resume_at && (isempty(first) || positions(first) > j)
      % No window here: the match before goes on at its distance.
      q = j;
      from = j - distance;
      kind = 2;
    elseif isempty(first)
      seen_at(keys) = int32(positions);
      j = e + 1;
      span = min(2 * span, mp.piece);
      continue;
    else
      q = positions(first);
      from = earlier(first);
      kind = 1;
    end
    L = match_length(xb, q, from);
    last = min(T, q + L);
    for s = j:mp.piece:last
      e = min(last, s + mp.piece - 1);
      seen_at(window_keys(xb, s, e, mp)) = int32(s:e)';
    end
    count = count + 1;
    if count > size(found, 1)
      found(2 * count, 4) = 0;
    end
    found(count, :) = [q, L, from, kind];
    j = q + L + 1;
    if L >= mp.resume_after
      resume_at = j;
      distance = q - from;
    end
    span = 256;
  end
  at = found(1:count, 1);
  len = found(1:count, 2);
  from = found(1:count, 3);
  kind = found(1:count, 4);
end

function L = match_length(xb, q, from)
  % How many letters from q on equal those from 'from' on (from < q; the
  % two may overlap), up to the end of the text.
  T = numel(xb);
  L = 0;
  chunk = 64;
  while q + L <= T
    n = min(chunk, T - q - L + 1);
    differ = find(xb(q + L:q + L + n - 1) ~= xb(from + L:from + L + n - 1), 1);
    if ~isempty(differ)
      L = L + differ - 1;
      return;
    end
    L = L + n;
    chunk = min(2 * chunk, 2^20);
  end
end

% ---------------------------------------------------------------- coding ---

function [header, bits, stats] = compress(text)
  % text: a column of bytes (uint8).
  T = numel(text);
  present = false(1, 256);
  for s = 1:2^20:T  % a piece at a time: doubles of the whole text would be 8 bytes a letter
    present(double(text(s:min(T, s + 2^20 - 1))) + 1) = true;
  end
  alphabet = find(present) - 1;
  K = numel(alphabet);

  [bits, stats] = encode_text(text, alphabet);

  header = file_header(T, present);
  stats.header_bytes = numel(header);
  stats.stream_bits = numel(bits);
  stats.alphabet_size = K;
  stats.max_order = model_parameters(T, K).max_order;
  stats.match_window = match_parameters().window;
end

function [text, decoded_ideal_bits] = decompress(header, bits)
  [T, present] = read_header(header);
  [text, decoded_ideal_bits] = decode_text(bits, T, find(present) - 1);
end

% ------------------------------------------------------------------ file ---
% The file: "IVC" and a format byte (2), the text length (uint32), the
% alphabet as a 256-bit set (32 bytes), then the stream, eight bits to a
% byte, the first in the high bit. The last byte is filled with 0s: a
% terminated stream decodes whatever follows it, so the decoder needs no bit
% count.

function header = file_header(T, present)
  set_bits = double(present(:));
  header = [double('IVC')'; 3; be_bytes(T, 4); double(ivc_pack_bits(set_bits))];
end

function n = header_bytes()
  n = 4 + 4 + 32;
end

function [T, present] = read_header(header)
  if numel(header) < header_bytes() || ~isequal(header(1:4), [double('IVC')'; 3])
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
  n = 2^26;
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
           '  escapes; one stream, letter by letter, over a %d-letter alphabet\n' ...
           '  matches (after a %d-letter window seen before): %d, copying %d letters;\n' ...
           '  their lengths cost %.1f bytes of the ideal code length\n\n'], ...
          r.max_order, r.alphabet_size, r.match_window, r.match_count, r.copied_letters, r.match_bits / 8);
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
