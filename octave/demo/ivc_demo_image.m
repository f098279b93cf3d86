function result = ivc_demo_image(image, outfile)
%IVC_DEMO_IMAGE  Lossless coding of an 8-bit grayscale image with an adaptive model and the ivc coder.
%
%   IVC_DEMO_IMAGE codes three images: penny.mat from Octave's data
%   folder, octave-sombrero.png from its image folder (made gray) and a
%   synthetic one (a smooth gradient, shapes and noise, the same in every
%   run). For each it writes the compressed file, reads it back, decodes it
%   pixel by pixel and checks every pixel, then prints bits per pixel beside
%   PNG (imwrite), WebP lossless (cwebp -lossless -z 9), JPEG 2000 lossless
%   (opj_compress, default lossless settings), JPEG XL lossless (cjxl -d 0
%   -e 9), gzip -9 and xz -9 of the raw pixels, measured in the same run (a
%   tool that is not installed is marked so).
%   IVC_DEMO_IMAGE(IMAGE) codes IMAGE: the name of a file that imread reads
%   (a colour image is made gray with the luma weights 0.299, 0.587, 0.114,
%   rounded), or a uint8 matrix. IVC_DEMO_IMAGE(IMAGE, OUTFILE) writes the
%   compressed file to OUTFILE (default: the image's name plus .ivcimg in
%   tempdir; image.ivcimg for a matrix). With no IMAGE (or []), OUTFILE is
%   the folder for the three files (default tempdir).
%   RESULT = IVC_DEMO_IMAGE(...) also returns the figures, one struct per image.
%   A decoded image that differs from the original raises an error.
%
%   The output never costs a file: an OUTFILE that is the image file (by any
%   path or link) is refused, and so is one that is a folder or a device.
%   The compressed file is written to a new file beside OUTFILE, checked,
%   read back and decoded, and only then renamed to OUTFILE; a link found at
%   OUTFILE is replaced, never followed. Image files beyond 64 MiB and
%   images beyond 2^22 pixels are refused.
%
%   The model codes the pixels in raster order over the gray levels that
%   occur (their ranks, so that an image with few levels codes small
%   steps). Each pixel is predicted from its causal neighbours by twenty
%   predictors: eleven from the nearest (N, W, the plane W+N-NW, MED, ...)
%   and nine smooth ones that average noise away over wider causal areas
%   (least-squares fits of a plane over the pixels up to 2, 3 and 6 rows
%   or columns away and within a distance of 6, of a quadratic up to 4, 5
%   and 6 away and within 6, and the mean of the four pixels above). Three
%   blends weight them by 1/(recent error + 0.3)^power: a local one, of the
%   eleven near ones by their errors at W, N, NW, NE, WW, NN (power 2),
%   follows edges; a wide one, of all twenty, and a smooth one, of the nine
%   smooth ones, by their errors within 5 pixels (power 8), let a smooth
%   predictor take over in smooth, noisy areas. The three are blended alike
%   (errors within 5 pixels, power 10). The pixel's context is the final
%   blend's mean error within 5 pixels in 16 levels; each context counts
%   its residuals (modulo the number of levels, mirrored when the blend was
%   rounded up; the counts start from a discrete Laplace shape and are
%   halved when they pass 16000), and a pixel's row takes 85% of its shape
%   from the counts of its context and the two next to it. A
%   neighbour model ranks the distinct levels among W N NW NE by their
%   distance to the blend and counts, per number of distinct levels and
%   context, which rank the pixel takes (or none, then the residual counts
%   shape the other levels); its row and the plain residual row are mixed
%   by the bits each has lost so far in that context. Two match
%   models remember, for each value of W N NW NE (and of those with WW NN
%   NNE), the level that came last and how often it came again running;
%   when one has a level for the pixel, that level gets its learnt chance
%   (per run length and context) and the mixed row shares the rest.
%   Everything learns after each image row. The decoder runs that loop with
%   IVC_DECODE_NEXT, one pixel per call; the encoder, which knows every
%   pixel, computes all predictions and contexts at once and codes a row
%   per call with IVC_ENCODE_NEXT. The demo checks the decoded image pixel
%   for pixel and the decoder's ideal code length against the encoder's.
%
%   The modules must be on the path, e.g. addpath('build/mex').
%
%   See also IVC_DEMO, IVC_ENCODE_NEXT, IVC_DECODE_NEXT, IVC_COST, IVC_PACK_BITS.

  if exist('ivc_encode_next') ~= 3 || exist('ivc_decode_next') ~= 3 || exist('ivc_pack_bits') ~= 3 %#ok<EXIST>
    error('ivc_demo_image: the ivc modules are not on the path; addpath the folder that holds them (build/mex)');
  end
  if nargin < 2
    outfile = '';
  end
  if nargin < 1 || (isempty(image) && ~isa(image, 'uint8'))  % an empty uint8 image is refused below
    if isempty(outfile)
      outfile = tempdir;
    end
    if ~ischar(outfile) || ~exist(outfile, 'dir')
      error('ivc_demo_image: with no image, the output %s must be a folder', char(outfile));
    end
    inputs = demo_images();
    for k = 1:numel(inputs)
      r(k) = code_image(inputs(k), fullfile(outfile, [inputs(k).name '.ivcimg'])); %#ok<AGROW>
    end
    print_summary(r);
  else
    input = image_input(image);
    if isempty(outfile)
      outfile = fullfile(tempdir, [input.name '.ivcimg']);
    end
    r = code_image(input, outfile);
  end
  if nargout > 0
    result = r;
  end
end

% ---------------------------------------------------------------- images ---

function inputs = demo_images()
  % MATLAB has penny.mat on its path but no sombrero: that one is left out.
  if exist('OCTAVE_VERSION', 'builtin')
    data = fullfile(OCTAVE_HOME, 'share', 'octave', version);
    penny = fullfile(data, 'data', 'penny.mat');
    sombrero = fullfile(data, 'imagelib', 'octave-sombrero.png');
  else
    penny = which('penny.mat');
    sombrero = '';
  end
  inputs = struct('name', {'penny', 'sombrero', 'synthetic'}, 'file', {penny, sombrero, ''}, 'pixels', []);
  if ~isempty(penny)
    P = load(penny, 'P');  % doubles 1..255, whole numbers
    inputs(1).pixels = uint8(P.P);
  end
  if ~isempty(sombrero)
    inputs(2).pixels = read_image(sombrero);
  end
  inputs(3).pixels = synthetic_image(256, 256);
  inputs = inputs(~cellfun(@isempty, {inputs.pixels}));
end

function X = synthetic_image(R, C)
  % A smooth gradient with a soft ripple, a disc, a striped square, and
  % noise (-2..2, most often 0) from an integer hash of the pixel index, so
  % every run and host makes the same image.
  [c, r] = meshgrid(1:C, 1:R);
  X = 40 + 120 * (r + c) / (R + C) + 20 * sin(c / 9) .* cos(r / 13);
  X((r - 0.35 * R).^2 + (c - 0.6 * C).^2 < (0.18 * R)^2) = 215;
  square = r > 0.6 * R & r < 0.85 * R & c > 0.1 * C & c < 0.4 * C;
  X(square) = 30 + 8 * mod(floor(c(square) / 4), 2);
  h = mod((1:R * C)' * 2654435761, 2^32);  % exact in doubles below 2^53
  h = bitxor(h, floor(h / 2^15));
  h = mod(h * 69069 + 12345, 2^32);
  h = bitxor(h, floor(h / 2^13));
  noise = mod(floor(h / 2^8), 3) + mod(floor(h / 2^20), 3) - 2;
  X = uint8(min(max(round(X + reshape(noise, R, C)), 0), 255));
end

function input = image_input(image)
  % A file is read only once the output is settled (code_image).
  if ischar(image)
    [~, name, ext] = fileparts(image);
    input = struct('name', [name ext], 'file', image, 'pixels', []);
  elseif isa(image, 'uint8') && ismatrix(image)
    check_size(image);
    input = struct('name', 'image', 'file', '', 'pixels', image);
  else
    error('ivc_demo_image: IMAGE must be a file name or a uint8 matrix');
  end
end

function check_size(pixels)
  if isempty(pixels) || numel(pixels) > 2^22
    error('ivc_demo_image: the image has %d pixels; this demo codes 1 to %d', numel(pixels), 2^22);
  end
end

function X = read_image(file)
  % Only a plain file of bounded size reaches imread.
  if exist('OCTAVE_VERSION', 'builtin')
    [info, err] = stat(file);
    plain = err == 0 && S_ISREG(info.mode);
    bytes = ifelse_number(err == 0, info.size, 0);
  else
    listing = dir(file);
    err = numel(listing) ~= 1;
    plain = ~err && ~listing.isdir;
    bytes = ifelse_number(err, 0, listing.bytes);
  end
  if err ~= 0
    error('ivc_demo_image: cannot open %s', file);
  end
  if ~plain
    error('ivc_demo_image: %s is not a plain file', file);
  end
  if bytes > 2^26
    error('ivc_demo_image: %s is larger than %d bytes, the most this demo reads', file, 2^26);
  end
  [A, map] = imread(file);
  if ~isempty(map)
    A = uint8(round(255 * reshape(map(double(A) + 1, :), [size(A), size(map, 2)])));
  end
  if islogical(A)
    A = uint8(A) * 255;
  end
  if ~isa(A, 'uint8')
    error('ivc_demo_image: %s is not an 8-bit image (%s)', file, class(A));
  end
  if size(A, 3) >= 3
    A = double(A);
    A = uint8(round(0.299 * A(:, :, 1) + 0.587 * A(:, :, 2) + 0.114 * A(:, :, 3)));
  elseif size(A, 3) == 2
    A = A(:, :, 1);  % gray and alpha: the gray
  end
  X = A;
end

% ---------------------------------------------------------------- model ----
% The pixels are held in a padded array, six rows above and six columns on
% each side: the rows above hold 128; the left columns of a row hold the
% pixel above its first, the right columns its own last pixel (set once the
% row is known), so every neighbour of every pixel is causal. The functions
% below take their pixels as columns and work element by element, so the
% encoder calls them on every pixel at once and the decoder on one: both
% compute the same numbers by the same operations.

function p = model_parameters(n)
  % Every weight below that multiplies pixels or errors is a short binary
  % fraction, so those sums are exact whatever their order: the encoder's
  % matrix products over all pixels and the decoder's over one agree.
  % The neighbours, as (row, column) offsets: W N NW NE WW NN NNE first,
  % then the rest of the causal pixels up to pad rows above and columns on
  % each side, row by row.
  p.pad = 6;
  p.offsets = [0 -1; -1 0; -1 -1; -1 1; 0 -2; -2 0; -2 1];
  for dr = -p.pad:0
    for dc = -p.pad:p.pad
      if (dr < 0 || dc < 0) && ~any(p.offsets(:, 1) == dr & p.offsets(:, 2) == dc)
        p.offsets(end + 1, :) = [dr dc];
      end
    end
  end
  % The linear predictors, on W N NW NE WW NN NNE: N, W, W+N-NW, W+NE-N,
  % N+NE-NNE, (W+NE)/2, 2N-NN, 2W-WW, NE, NW; then smooth ones that average
  % the noise away over wider causal areas: least-squares fits of a plane
  % (to the causal pixels up to 2, 3 and 6 rows or columns away, and within
  % a distance of 6) and of a quadratic (up to 4, 5 and 6 away, and within
  % 6), each evaluated at the pixel, and the mean of the four pixels above.
  % MED is the last predictor.
  near = [0 1 0 0 0 0 0; 1 0 0 0 0 0 0; 1 1 -1 0 0 0 0; 1 -1 0 1 0 0 0; 0 1 0 1 0 0 -1
          0.5 0 0 0.5 0 0 0; 0 2 0 0 0 -1 0; 2 0 0 0 -1 0 0; 0 0 0 1 0 0 0; 0 0 1 0 0 0 0];
  k = size(p.offsets, 1);
  reach = max(abs(p.offsets), [], 2);
  distance2 = sum(p.offsets .^ 2, 2);
  above = zeros(1, k);
  above(p.offsets(:, 2) == 0 & p.offsets(:, 1) >= -4) = 0.25;
  p.linear = [near zeros(size(near, 1), k - 7)
              fit_weights(p.offsets, reach <= 2, 1)
              fit_weights(p.offsets, reach <= 3, 1)
              fit_weights(p.offsets, reach <= 6, 1)
              fit_weights(p.offsets, distance2 <= 36.5, 1)
              fit_weights(p.offsets, reach <= 4, 2)
              fit_weights(p.offsets, reach <= 5, 2)
              fit_weights(p.offsets, reach <= 6, 2)
              fit_weights(p.offsets, distance2 <= 36.5, 2)
              above];
  p.predictors = size(p.linear, 1) + 1;
  % Three blends, each predictor weighted by 1/(its recent error +
  % 0.3)^power: the local one, of the first ten and MED, by their errors at
  % W N NW NE WW NN (power 2), follows edges; the wide one, of all, by their
  % errors at every causal pixel within a distance of 5.1 (weights 1, 1/2,
  % 1/4 by distance; power 8), and the smooth one, of the smooth predictors
  % alone, alike, let those take over where the image is smooth and noisy.
  % The three blends (rounded to 1/4096) are blended alike by their errors
  % over the wide area (power 10).
  p.local_predictors = [1:size(near, 1) p.predictors];
  p.smooth_predictors = size(near, 1) + 1:p.predictors - 1;
  p.local_at = 1:6;
  p.local_weight = [1 1 0.75 0.75 0.375 0.375]';
  p.local_power = 2;
  distance = sqrt(distance2);
  p.wide_at = find(distance <= 5.1)';
  p.wide_weight = 2 .^ -round(0.5 * (distance(p.wide_at) - 1));
  p.wide_power = 8;
  p.final_power = 10;
  p.error_floor = 0.3;
  p.hash = [1 256 65536 16777216];  % levels and pads are below 256
  % The activity: 8 times the final blend's mean absolute error over the
  % wide area (weighted as there), in 16 levels by these thresholds.
  p.activity_scale = 8;
  p.wide_total = sum(p.wide_weight);
  p.activity_thresholds = [1 2 3 5 7 10 14 19 26 35 48 65 90 125 180]';
  p.contexts = numel(p.activity_thresholds) + 1;  % context q: q - 1 thresholds reached
  p.start_mass = 0.2;   % per level, of the Laplace shape each row starts from
  p.start_floor = 0.02;
  p.count_limit = 16000;
  p.share = 0.85;  % of a pixel's residual row taken from its context and the two next to it
  % The match models: W N NW NE, and those with WW NN NNE, hashed into
  % match_slots slots each (a prime, about 4 per pixel), each holding
  % the level last seen there and how many times running it came again (up
  % to max_run). The longer one speaks when it has a level; the chance that
  % it comes again is counted per model, run and activity context, halved
  % past hit_limit tries.
  primes = [4093 16381 65521 262139 1048573 4194301 16777213];
  p.match_slots = primes(min(numel(primes), sum(primes < 4 * n) + 1));
  p.max_run = 15;
  p.hit_limit = 4000;
  % The neighbour model: the distinct levels among W N NW NE ranked by
  % their distance to the blend, and counts (per number of distinct levels
  % and activity context) of which rank the pixel takes, or none; halved
  % past neighbour_limit. Its row and the plain one are mixed by the bits
  % each lost so far in that context (2^(-mix_rate * difference)).
  p.neighbour_start = [0.4 0.2 0.1 0.1 0.2];
  p.neighbour_limit = 2000;
  p.mix_rate = 0.05;
end

function w = fit_weights(offsets, in_fit, degree)
  % The weights, in 1/4096, of a least-squares fit of a plane (degree 1)
  % or a quadratic (2) in the row and column offset to the pixels in_fit,
  % evaluated at the pixel; rounded, with the largest taking the remainder
  % so that they sum to 1. The exact weights must lie far from the rounding
  % boundaries, so that every host rounds them alike (checked here).
  dr = offsets(in_fit, 1);
  dc = offsets(in_fit, 2);
  A = [ones(size(dr)) dr dc];
  if degree == 2
    A = [A dr .^ 2 dc .^ 2 dr .* dc];
  end
  exact = [1 zeros(1, size(A, 2) - 1)] * ((A' * A) \ A');
  r = round(4096 * exact);
  if any(abs(abs(4096 * exact - r) - 0.5) < 1e-6)
    error('ivc_demo_image: a fit weight lies at a rounding boundary');
  end
  [~, largest] = max(abs(r));
  r(largest) = r(largest) + 4096 - sum(r);
  w = zeros(1, size(offsets, 1));
  w(in_fit) = r / 4096;
end

function [Rp, neighbours, local_neighbours, wide_neighbours] = padded_layout(R, p)
  % Offsets in the padded array (column-major) of the neighbours and of
  % those the local and the wide blends' errors are taken at.
  Rp = R + p.pad;
  neighbours = p.offsets(:, 2) * Rp + p.offsets(:, 1);
  local_neighbours = neighbours(p.local_at)';
  wide_neighbours = neighbours(p.wide_at)';
end

% The encoder's model, over all pixels at once (pixels as columns); the
% decoder's loop writes the same statements out for one pixel.

function P = predictors(nb, p)
  % nb: the neighbours (p.offsets) x n; P: p.predictors x n predictions.
  W = nb(1, :);
  N = nb(2, :);
  P = [p.linear * nb; min(max(W + N - nb(3, :), min(W, N)), max(W, N))];
end

function s = error_sums(E, at, offsets, weight)
  % Each row of E (errors in the padded array) summed at the offsets from
  % each pixel at, weighted; the terms are exact, so any order gives this.
  s = zeros(size(E, 1), numel(at));
  for k = 1:numel(offsets)
    s = s + weight(k) * E(:, at + offsets(k));
  end
end

function pred = blend(P, s, power, p)
  % s: the weighted error sums of each predictor (rows) for each pixel.
  w = 1 ./ (s + p.error_floor) .^ power;
  pred = sum(w .* P, 1) ./ sum(w, 1);
end

function [q, slot] = context(nb, AW, p)
  % AW: 1 x n weighted sums of the blend's absolute errors (in 1/16 levels)
  % over the wide area; slot: the slots of the short and the long match
  % model, as rows.
  activity = p.activity_scale * AW / p.wide_total / 16;
  q = sum(activity >= p.activity_thresholds, 1) + 1;
  short = mod(p.hash * nb(1:4, :), p.match_slots);
  long = mod(short * 16777216 + p.hash(1:3) * nb(5:7, :), p.match_slots);  % below 2^53
  slot = [short + 1; long + 1 + p.match_slots];
end

function M = start_model(p, K)
  % T row q: a discrete Laplace shape over the residuals 0, 1, ..., -1
  % (modulo K), wider for busier contexts.
  M.T = zeros(p.contexts, K);
  e = [0:floor((K - 1) / 2), -floor(K / 2):-1];
  lower = [0; p.activity_thresholds];
  for q = 1:p.contexts
    row = exp(-abs(e) / (1 + lower(q) / 6));
    M.T(q, :) = p.start_mass * K * row / sum(row) + p.start_floor;
  end
  M.level = zeros(2 * p.match_slots, 1);  % 0: none yet, else the level + 1
  M.run = zeros(2 * p.match_slots, 1);
  M.hits = 0.4 * ones(3 * p.max_run + 4, p.contexts);
  M.tries = ones(3 * p.max_run + 4, p.contexts);
  M.H = repmat(p.neighbour_start, 5 * p.contexts, 1);
  M.L = zeros(5 * p.contexts, 2);  % bits lost so far by the neighbour row, by the plain one
end

function [nrank, nctx] = neighbour_ranks(nb, p16, q, K, p)
  % nrank: 4 x n, for each of W N NW NE that holds a level (the pad of 128
  % above the image does not when there are 128 levels or fewer) and is the
  % first with its level, its rank by distance to the blend (ties to the
  % earlier), else 0; nctx: the neighbour model's context.
  v = nb(1:4, :);
  first = v <= K - 1;
  for j = 2:4
    for i = 1:j - 1
      first(j, :) = first(j, :) & v(i, :) ~= v(j, :);
    end
  end
  d = abs(16 * v - p16);
  nrank = zeros(size(v));
  for j = 1:4
    r = ones(1, size(v, 2));
    for i = 1:4
      if i < j
        r = r + (first(i, :) & d(i, :) <= d(j, :));
      elseif i > j
        r = r + (first(i, :) & d(i, :) < d(j, :));
      end
    end
    nrank(j, :) = first(j, :) .* r;
  end
  nctx = sum(first, 1) * p.contexts + q;
end

function outcome = neighbour_outcome(nb, nrank, x)
  % The rank of the neighbour whose level the pixel took, 5 for none.
  outcome = 5 * ones(size(x));
  for j = 1:4
    hit = nrank(j, :) > 0 & nb(j, :) == x;
    outcome(hit) = nrank(j, hit);
  end
end

function [row, m, plain, neighbour] = pixel_rows(M, q, slot, xhat, K, p, nbv, nrank, nctx, sign)
  % Each pixel's row over the levels 0..K-1 (one row per pixel, q, slot and
  % xhat as columns): the residual counts of its context, turned to levels
  % around the prediction; when the match model has a level for it, that
  % level gets its learnt chance on top, the rest scaled to the remainder.
  % slot: the two slots of each pixel, as columns; m: the match state (1
  % for none, the short model's run + 2, the long one's + max_run + 3 when
  % the short one has the same level, + 2 max_run + 4 when not).
  rows = numel(q);
  columns = mod(sign .* ((0:K - 1) - xhat), K) * p.contexts;
  R = M.T(q + columns);
  around = R + M.T(max(q - 1, 1) + columns) + M.T(min(q + 1, p.contexts) + columns);
  short = M.level(slot(:, 1));
  long = M.level(slot(:, 2));
  use_long = long > 0;
  level = short;
  level(use_long) = long(use_long);
  m = (short > 0 & ~use_long) .* (M.run(slot(:, 1)) + 1) ...
      + use_long .* (M.run(slot(:, 2)) + p.max_run + 2 + (short ~= long) * (p.max_run + 1)) + 1;
  cells = m + (q - 1) * (3 * p.max_run + 4);
  chance = M.hits(cells) ./ M.tries(cells) .* (level > 0);
  % plain: the residual counts, of the context and (most) of it with the
  % two next to it; neighbour: each distinct neighbour level its rank's
  % share, the other levels the share of none, shaped as in plain. nbv,
  % nrank: the neighbours' levels and ranks, as rows.
  plain = (1 - p.share) * (R ./ sum(R, 2)) + p.share * (around ./ sum(around, 2));
  Hn = M.H(nctx, :);
  Ht = sum(Hn, 2);
  neighbour = plain;
  for j = 1:4
    valid = find(nrank(:, j) > 0);
    neighbour(valid + nbv(valid, j) * rows) = 0;
  end
  neighbour = neighbour .* ((Hn(:, 5) ./ Ht) ./ max(sum(neighbour, 2), realmin));
  for j = 1:4
    valid = find(nrank(:, j) > 0);
    neighbour(valid + nbv(valid, j) * rows) = Hn(valid + (nrank(valid, j) - 1) * rows) ./ Ht(valid);
  end
  a = 1 ./ (1 + 2 .^ min(max(p.mix_rate * (M.L(nctx, 1) - M.L(nctx, 2)), -60), 60));
  row = (a .* neighbour + (1 - a) .* plain) .* (1 - chance);
  at = find(level > 0);
  at = at + (level(at) - 1) * rows;
  row(at) = row(at) + chance(level > 0);
end

function [M, slot, run, level] = learn(M, q, slot, m, x, residual, p, nctx, outcome, loss_neighbour, loss_plain)
  % After each image row: its residuals counted in their contexts, the match
  % model's hits counted; the caller sets M.run(slot) = run and
  % M.level(slot) = level (a slot that several pixels of the row share takes
  % the last one's level), where the arrays are not copied.
  M.H = M.H + accumarray([nctx(:) outcome(:)], 1, size(M.H));
  M.L = M.L + [accumarray(nctx(:), loss_neighbour(:), [size(M.L, 1) 1]) accumarray(nctx(:), loss_plain(:), [size(M.L, 1) 1])];
  over = sum(M.H, 2) > p.neighbour_limit;
  M.H(over, :) = M.H(over, :) / 2;
  M.L(over, :) = M.L(over, :) / 2;
  M.T = M.T + accumarray([q(:) residual(:)], 1, size(M.T));
  over = sum(M.T, 2) > p.count_limit;
  M.T(over, :) = M.T(over, :) / 2;
  short = M.level(slot(:, 1));
  long = M.level(slot(:, 2));
  level = short;
  level(long > 0) = long(long > 0);
  hit = level == x + 1;
  cells = m(:) + (q(:) - 1) * (3 * p.max_run + 4);
  M.hits = M.hits + reshape(accumarray(cells, hit(:), [numel(M.hits) 1]), size(M.hits));
  M.tries = M.tries + reshape(accumarray(cells, 1, [numel(M.tries) 1]), size(M.tries));
  over = M.tries > p.hit_limit;
  M.hits(over) = M.hits(over) / 2;
  M.tries(over) = M.tries(over) / 2;
  slot = slot(:);
  x = [x(:); x(:)];
  run = min(M.run(slot) + 1, p.max_run) .* (M.level(slot) == x + 1);
  level = x + 1;
end

function [bits, stats] = encode_pixels(X, K)
  % X: ranks 0..K-1. Everything but the counts is known from the pixels, so
  % it is computed for all of them at once; the counts change after each
  % image row, so the rows are coded one per call.
  [R, C] = size(X);
  p = model_parameters(R * C);
  [Rp, neighbours, local_neighbours, wide_neighbours] = padded_layout(R, p);
  d = p.pad;
  Xp = 128 * ones(Rp, C + 2 * d);
  Xp(d + 1:end, d + 1:C + d) = X;
  Xp(d + 1:end, 1:d) = repmat(Xp(d:end - 1, d + 1), 1, d);
  Xp(d + 1:end, C + d + 1:C + 2 * d) = repmat(Xp(d + 1:end, C + d), 1, d);
  [r, c] = ndgrid(1:R, 1:C);
  at = reshape(((c + d - 1) * Rp + r + d)', 1, []);  % raster order
  n = numel(at);
  x = Xp(at);
  % The predictions in pieces, so that all neighbours of all pixels are
  % never held at once; the rest needs only W N NW NE WW NN NNE.
  P = zeros(p.predictors, n);
  for first = 1:65536:n
    piece = first:min(n, first + 65535);
    P(:, piece) = predictors(Xp(at(piece) + neighbours), p);
  end
  nb = Xp(at + neighbours(1:7));
  E = zeros(p.predictors, numel(Xp));
  E(:, at) = abs(x - P);
  local = blend(P(p.local_predictors, :), error_sums(E(p.local_predictors, :), at, local_neighbours, p.local_weight), ...
                p.local_power, p);
  wide_sums = error_sums(E, at, wide_neighbours, p.wide_weight);
  wide = blend(P, wide_sums, p.wide_power, p);
  smooth = blend(P(p.smooth_predictors, :), wide_sums(p.smooth_predictors, :), p.wide_power, p);
  B = round(4096 * [local; wide; smooth]) / 4096;
  EB = zeros(size(B, 1), numel(Xp));
  EB(:, at) = abs(x - B);
  pred = blend(B, error_sums(EB, at, wide_neighbours, p.wide_weight), p.final_power, p);
  p16 = round(16 * pred);
  A = zeros(numel(Xp), 1);
  A(at) = abs(16 * x - p16);
  [q, slot] = context(nb, error_sums(A', at, wide_neighbours, p.wide_weight), p);
  xhat = min(max(round(p16 / 16), 0), K - 1);
  % A blend rounded up counts its residuals mirrored, so that a table row
  % learns on which side of the rounded prediction the blend lay.
  sign = 1 - 2 * (16 * xhat > p16);
  residuals = mod(sign .* (x - xhat), K) + 1;
  [nrank, nctx] = neighbour_ranks(nb, p16, q, K, p);
  outcome = neighbour_outcome(nb, nrank, x);

  M = start_model(p, K);
  px = zeros(n, 1);
  scaled_bits = 0;
  can_cost = exist('ivc_cost') == 3; %#ok<EXIST>
  pieces = cell(R + 1, 1);
  state = [];
  coder = 0;
  for image_row = 1:R
    j = ((image_row - 1) * C + (1:C))';
    [rows, m, plain, neighbour] = pixel_rows(M, q(j)', slot(:, j)', xhat(j)', K, p, nb(1:4, j)', nrank(:, j)', nctx(j)', sign(j)');
    letters = x(j)' + 1;
    px(j) = rows((letters - 1) * C + (1:C)') ./ sum(rows, 2);
    t0 = tic;
    [pieces{image_row}, state] = ivc_encode_next(letters, rows, state);
    coder = coder + toc(t0);
    if can_cost
      scaled_bits = scaled_bits + sum(ivc_cost(letters, rows));
    end
    taken = (letters - 1) * C + (1:C)';
    [M, at, run, level] = learn(M, q(j)', slot(:, j)', m, x(j)', residuals(j)', p, nctx(j)', outcome(j)', ...
                                -log2(neighbour(taken)), -log2(plain(taken)));
    M.run(at) = run;
    M.level(at) = level;
  end
  pieces{R + 1} = ivc_encode_finish(state);
  bits = vertcat(pieces{:});
  stats.ideal_bits = -sum(log2(px));
  stats.scaled_bits = ifelse_number(can_cost, scaled_bits, NaN);
  stats.encode_coder_seconds = coder;
end

function [X, ideal_bits] = decode_pixels(bits, R, C, K)
  % The plain loop: each pixel's prediction, context and row from the pixels
  % decoded so far, its level decoded under that row. The statements of
  % predictors, blend, context, neighbour_ranks and pixel_rows are written
  % out for one pixel (a call costs the interpreter more than the
  % arithmetic in it).
  p = model_parameters(R * C);
  [Rp, neighbours, local_neighbours, wide_neighbours] = padded_layout(R, p);
  pad = p.pad;
  Xp = 128 * ones(Rp, C + 2 * pad);
  E = zeros(p.predictors, numel(Xp));
  EB = zeros(3, numel(Xp));
  A = zeros(numel(Xp), 1);
  M = start_model(p, K);
  linear = p.linear;
  hash = p.hash;
  long_hash = p.hash(1:3);
  local_predictors = p.local_predictors;
  smooth_predictors = p.smooth_predictors;
  local_weight = p.local_weight;
  local_power = p.local_power;
  wide_weight = p.wide_weight;
  wide_power = p.wide_power;
  final_power = p.final_power;
  error_floor = p.error_floor;
  activity_scale = p.activity_scale;
  wide_total = p.wide_total;
  thresholds = p.activity_thresholds;
  slots = p.match_slots;
  states = 3 * p.max_run + 4;
  long_state = p.max_run + 3;
  disagree_state = 2 * p.max_run + 4;
  shifts = mod((0:K - 1) - (0:K - 1)', K) * p.contexts;  % row xhat + 1: the residuals' columns
  mirrored_shifts = mod((0:K - 1)' - (0:K - 1), K) * p.contexts;  % those of a blend rounded up
  before = tril(true(4), -1);  % (j, i): i before j
  after = triu(true(4), 1);
  mix_rate = p.mix_rate;
  contexts = p.contexts;
  share = p.share;
  px = zeros(R * C, 1);
  q_row = zeros(C, 1);
  slot_row = zeros(C, 2);
  m_row = zeros(C, 1);
  x_row = zeros(C, 1);
  residual_row = zeros(C, 1);
  nctx_row = zeros(C, 1);
  outcome_row = zeros(C, 1);
  loss_neighbour_row = zeros(C, 1);
  loss_plain_row = zeros(C, 1);
  state = [];
  i = 0;
  for image_row = 1:R
    Xp(image_row + pad, 1:pad) = Xp(image_row + pad - 1, pad + 1);
    T = M.T;
    H = M.H;
    L = M.L;
    for col = 1:C
      at = (col + pad - 1) * Rp + image_row + pad;
      nb = Xp(at + neighbours);
      W = nb(1);
      N = nb(2);
      P = [linear * nb; min(max(W + N - nb(3), min(W, N)), max(W, N))];
      w = 1 ./ (E(local_predictors, at + local_neighbours) * local_weight + error_floor) .^ local_power;
      local = sum(w .* P(local_predictors), 1) ./ sum(w, 1);
      w = 1 ./ (E(:, at + wide_neighbours) * wide_weight + error_floor) .^ wide_power;
      wide = sum(w .* P, 1) ./ sum(w, 1);
      w = w(smooth_predictors);
      smooth = sum(w .* P(smooth_predictors), 1) ./ sum(w, 1);
      B = round(4096 * [local; wide; smooth]) / 4096;
      w = 1 ./ (EB(:, at + wide_neighbours) * wide_weight + error_floor) .^ final_power;
      p16 = round(16 * (sum(w .* B, 1) ./ sum(w, 1)));
      q = sum(activity_scale * (wide_weight' * A(at + wide_neighbours)) / wide_total / 16 >= thresholds, 1) + 1;
      short = mod(hash * nb(1:4), slots) + 1;
      long = mod((short - 1) * 16777216 + long_hash * nb(5:7), slots) + 1 + slots;
      xhat = min(max(round(p16 / 16), 0), K - 1);
      v = nb(1:4);
      first = v <= K - 1 & ~any(v == v' & before, 2);
      d = abs(16 * v - p16);
      nrank = first .* (1 + sum(((d' <= d & before) | (d' < d & after)) & first', 2));
      nctx = sum(first, 1) * contexts + q;
      sign = 1 - 2 * (16 * xhat > p16);
      if sign > 0
        columns = shifts(xhat + 1, :);
      else
        columns = mirrored_shifts(xhat + 1, :);
      end
      plain = T(q + columns);
      around = plain + T(max(q - 1, 1) + columns) + T(min(q + 1, contexts) + columns);
      plain = (1 - share) * (plain ./ sum(plain, 2)) + share * (around ./ sum(around, 2));
      Hn = H(nctx, :);
      Ht = sum(Hn, 2);
      ranked = find(nrank > 0);
      neighbour = plain;
      neighbour(v(ranked) + 1) = 0;
      neighbour = neighbour .* ((Hn(5) ./ Ht) ./ max(sum(neighbour, 2), realmin));
      neighbour(v(ranked) + 1) = Hn(nrank(ranked)) ./ Ht;
      a = 1 ./ (1 + 2 .^ min(max(mix_rate * (L(nctx, 1) - L(nctx, 2)), -60), 60));
      row = a .* neighbour + (1 - a) .* plain;
      level = M.level(long);
      if level > 0
        if M.level(short) == level
          m = M.run(long) + long_state;
        else
          m = M.run(long) + disagree_state;
        end
      else
        level = M.level(short);
        m = (level > 0) * (M.run(short) + 1) + 1;
      end
      if level > 0
        cell = m + (q - 1) * states;
        chance = M.hits(cell) ./ M.tries(cell);
        row = row .* (1 - chance);
        row(level) = row(level) + chance;
      end
      [letter, state] = ivc_decode_next(bits, row, state);
      if letter == 0
        error('ivc_demo_image: the compressed file is damaged (it ends before pixel %d)', i + 1);
      end
      x = letter - 1;
      Xp(at) = x;
      E(:, at) = abs(x - P);
      EB(:, at) = abs(x - B);
      A(at) = abs(16 * x - p16);
      i = i + 1;
      px(i) = row(letter) ./ sum(row, 2);
      q_row(col) = q;
      slot_row(col, :) = [short long];
      m_row(col) = m;
      x_row(col) = x;
      residual_row(col) = mod(sign * (x - xhat), K) + 1;
      nctx_row(col) = nctx;
      hit = nrank > 0 & v == x;
      outcome_row(col) = ifelse_number(any(hit), sum(nrank(hit)), 5);
      loss_neighbour_row(col) = -log2(neighbour(letter));
      loss_plain_row(col) = -log2(plain(letter));
    end
    Xp(image_row + pad, C + pad + 1:C + 2 * pad) = Xp(image_row + pad, C + pad);
    [M, at, run, level] = learn(M, q_row, slot_row, m_row, x_row, residual_row, p, nctx_row, outcome_row, ...
                                loss_neighbour_row, loss_plain_row);
    M.run(at) = run;
    M.level(at) = level;
  end
  X = Xp(pad + 1:end, pad + 1:C + pad);
  ideal_bits = -sum(log2(px));
end

function v = ifelse_number(condition, yes, no)
  if condition
    v = yes;
  else
    v = no;
  end
end

% ---------------------------------------------------------------- file -----
% "IVCI" and a format byte (1), the rows and columns (uint32 each), the gray
% levels that occur as a 256-bit set (32 bytes), then the stream, eight bits
% to a byte, the first in the high bit, the last byte filled with 0s.

function n = header_bytes()
  n = 5 + 8 + 32;
end

function header = file_header(R, C, present)
  header = [uint8('IVCI')'; 1; be_bytes(R); be_bytes(C); ivc_pack_bits(double(present(:)))];
end

function bytes = be_bytes(value)
  bytes = uint8(mod(floor(value ./ 256.^(3:-1:0)'), 256));
end

function [R, C, present] = read_header(header)
  if numel(header) < header_bytes() || ~isequal(header(1:5), [uint8('IVCI')'; 1])
    error('ivc_demo_image: not a file written by ivc_demo_image');
  end
  R = 256.^(3:-1:0) * double(header(6:9));
  C = 256.^(3:-1:0) * double(header(10:13));
  present = ivc_unpack_bits(header(14:45), 256)' == 1;
end

% ------------------------------------------------------------- one image ---

function r = code_image(input, outfile)
  io = ivc_demo_io('ivc_demo_image');
  if ~isempty(input.file)
    io.refuse_same_file(input.file, outfile);
  end
  out = io.open_output(outfile);
  cleanup = onCleanup(@() io.discard_output(out));
  if isempty(input.pixels)
    input.pixels = read_image(input.file);
    check_size(input.pixels);
  end
  image = input.pixels;
  [R, C] = size(image);
  fprintf('ivc image demo: %s (%d x %d)\n', ifelse_text(isempty(input.file), input.name, input.file), R, C);

  t0 = tic;
  present = false(1, 256);
  present(double(image(:)) + 1) = true;
  levels = find(present) - 1;
  rank_of_level = zeros(256, 1);
  rank_of_level(levels + 1) = 0:numel(levels) - 1;
  [bits, stats] = encode_pixels(reshape(rank_of_level(double(image) + 1), R, C), numel(levels));
  header = file_header(R, C, present);
  encode_seconds = toc(t0);
  file_bytes = io.write_output(out, [header; ivc_pack_bits(bits)]);

  t0 = tic;
  data = io.read_back(out.temporary, file_bytes);
  [R2, C2, present2] = read_header(data(1:min(end, header_bytes())));
  levels2 = find(present2) - 1;
  [ranks, decoded_ideal_bits] = decode_pixels(ivc_unpack_bits(data(header_bytes() + 1:end), ...
      8 * (file_bytes - header_bytes())), R2, C2, numel(levels2));
  decoded = uint8(reshape(levels2(ranks + 1), size(ranks)));  % a column image stays a column
  decode_seconds = toc(t0);

  if ~isequal(decoded, image)
    if ~isequal(size(decoded), size(image))
      error('ivc_demo_image: the decoded image is %d x %d, not %d x %d', size(decoded), size(image));
    end
    [dr, dc] = find(decoded ~= image, 1);
    error('ivc_demo_image: the decoded image differs from the original (first at row %d, column %d)', dr, dc);
  end
  if ~isequal(decoded_ideal_bits, stats.ideal_bits)
    error('ivc_demo_image: the decoder''s rows differ from the encoder''s (ideal code length %.17g, not %.17g)', ...
          decoded_ideal_bits, stats.ideal_bits);
  end
  io.publish_output(out);

  r = stats;
  r.name = input.name;
  r.file = input.file;
  r.compressed_file = outfile;
  r.rows = R;
  r.columns = C;
  r.levels = numel(levels);
  r.header_bytes = numel(header);
  r.stream_bits = numel(bits);
  r.compressed_bytes = file_bytes;
  r.bits_per_pixel = 8 * file_bytes / (R * C);
  r.others = other_coders(image, io);
  r.encode_seconds = encode_seconds;
  r.decode_seconds = decode_seconds;
  r.matches = true;
  print_table(r);
end

function text = ifelse_text(condition, yes, no)
  if condition
    text = yes;
  else
    text = no;
  end
end

% --------------------------------------------------------------- others ----

function others = other_coders(image, io)
  % The image coders and general-purpose compressors that Debian ships, at
  % their strongest lossless settings, on the same pixels in this run; NaN
  % for a tool that is not installed or fails. PNG is Octave's imwrite.
  others = struct('name', {'PNG (imwrite)', 'WebP lossless (cwebp -lossless -z 9)', ...
                           'JPEG 2000 lossless (opj_compress)', 'JPEG XL lossless (cjxl -d 0 -e 9)', ...
                           'gzip -9 (raw pixels)', 'xz -9 (raw pixels)'}, ...
                  'tool', {'', 'cwebp', 'opj_compress', 'cjxl', 'gzip', 'xz'}, 'bytes', NaN);
  folder = tempname();
  if ~mkdir(folder)
    return;
  end
  cleanup = onCleanup(@() io.remove_folder(folder));
  png = fullfile(folder, 'image.png');
  pgm = fullfile(folder, 'image.pgm');
  raw = fullfile(folder, 'image.raw');
  imwrite(image, png);
  others(1).bytes = file_size(png);
  png = io.shell_quote(png);
  [R, C] = size(image);
  write_raw(pgm, [uint8(sprintf('P5\n%d %d\n255\n', C, R))'; reshape(image', [], 1)]);
  write_raw(raw, reshape(image', [], 1));
  pgm = io.shell_quote(pgm);
  raw = io.shell_quote(raw);
  commands = {'', @(o) sprintf('cwebp -quiet -lossless -z 9 %s -o %s', png, o), ...
              @(o) sprintf('opj_compress -i %s -o %s', pgm, o), ...
              @(o) sprintf('cjxl -d 0 -e 9 %s %s', png, o), ...
              sprintf('gzip -9 -c < %s', raw), sprintf('xz -9 -c < %s', raw)};
  targets = {'', 'image.webp', 'image.j2k', 'image.jxl', '', ''};
  for k = 2:numel(others)
    [status, ~] = system(['command -v ' others(k).tool ' > /dev/null 2>&1']);
    if status ~= 0
      continue;
    end
    if isempty(targets{k})
      others(k).bytes = io.command_size(commands{k});
    else
      target = fullfile(folder, targets{k});
      [status, ~] = system([commands{k}(io.shell_quote(target)) ' > /dev/null 2>&1']);
      if status == 0
        others(k).bytes = file_size(target);
      end
    end
  end
end

function write_raw(file, data)
  fid = fopen(file, 'w');
  if fid >= 0
    fwrite(fid, data, 'uint8');
    fclose(fid);
  end
end

function bytes = file_size(file)
  listing = dir(file);
  bytes = NaN;
  if numel(listing) == 1 && listing.bytes > 0
    bytes = listing.bytes;
  end
end

% --------------------------------------------------------------- report ----

function print_table(r)
  n = r.rows * r.columns;
  bpp = @(bytes) 8 * bytes / n;
  fprintf(['  model: local, wide and smooth blends of 20 predictors (near and smooth) from the\n' ...
           '  causal neighbours, residuals counted in 16 error contexts, a neighbour model, two\n' ...
           '  match models; %d gray levels, pixel by pixel\n\n'], r.levels);
  fprintf('  %-40s %10s %10s\n', '', 'bytes', 'bits/pixel');
  row = @(label, bytes) fprintf('  %-40s %10.0f %10.3f\n', label, bytes, bpp(bytes));
  fine = @(label, bytes) fprintf('  %-40s %10.1f %10.4f\n', label, bytes, bpp(bytes));
  row('original (8 bits a pixel)', n);
  row('ivc: compressed file', r.compressed_bytes);
  fprintf('  %-40s %10.0f\n', '  header (size, gray levels)', r.header_bytes);
  row('  one terminated stream', r.compressed_bytes - r.header_bytes);
  fine('  model''s ideal code length', r.ideal_bits / 8);
  if isfinite(r.scaled_bits)
    fine('  + scaling its rows to the coder''s counts', (r.scaled_bits - r.ideal_bits) / 8);
    fine('  + coder''s overhead over those counts', (r.stream_bits - r.scaled_bits) / 8);
  end
  for k = 1:numel(r.others)
    if isfinite(r.others(k).bytes)
      row(r.others(k).name, r.others(k).bytes);
    else
      fprintf('  %-40s %10s   (%s is not installed or failed)\n', r.others(k).name, '-', r.others(k).tool);
    end
  end
  fprintf('\n  encode %.2f s (coder %.3f s, a row per call)   decode %.2f s (pixel by pixel)\n', ...
          r.encode_seconds, r.encode_coder_seconds, r.decode_seconds);
  fprintf('  decoded %d pixels: identical to the original\n', n);
  fprintf('  compressed file %s\n\n', r.compressed_file);
end

function print_summary(r)
  fprintf('  bits per pixel      %8s', 'ivc');
  short = {'PNG', 'WebP', 'JPEG2000', 'JPEG XL', 'gzip', 'xz'};
  fprintf(' %8s', short{:});
  fprintf('\n');
  for k = 1:numel(r)
    fprintf('  %-19s %8.3f', sprintf('%s %dx%d', r(k).name, r(k).columns, r(k).rows), r(k).bits_per_pixel);
    fprintf(' %8.3f', 8 * [r(k).others.bytes] / (r(k).rows * r(k).columns));
    fprintf('\n');
  end
end

%!demo
%! ## penny, the sombrero and a synthetic image coded, decoded and compared
%! ## beside PNG, WebP, JPEG 2000 and JPEG XL lossless; the files go to a
%! ## temporary folder, removed afterwards.
%! folder = tempname ();
%! mkdir (folder);
%! r = ivc_demo_image ([], folder);
%! confirm_recursive_rmdir (false, "local");
%! rmdir (folder, "s");
