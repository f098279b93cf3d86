function result = ivc_demo(file, outfile)
%IVC_DEMO  Compress a text with a context model and the ivc coder, then decode it.
%
%   IVC_DEMO compresses /usr/share/common-licenses/GPL-3, writes the
%   compressed file, reads it back, decodes it and checks that every byte
%   comes back. It prints the sizes next to those of gzip -9 and xz -9.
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
%   The model: the text is cut into lanes of consecutive characters; block g
%   holds character g of every lane, a few hundred letters. Each block is one
%   terminated stream from IVC_ENCODE_TERM whose matrix has one row per
%   letter: the mix of the order 0 to 3 contexts of that letter in its lane,
%   with counts from the blocks before. The decoder has those blocks, so it
%   builds the same matrix, decodes the block with IVC_DECODE_TERM and
%   learns from output 2 where the next block's stream starts.
%
%   The modules must be on the path, e.g. addpath('build/mex').
%
%   The streams are written eight bits to a byte with IVC_PACK_BITS and read
%   back with IVC_UNPACK_BITS.
%
%   See also IVC_ENCODE_TERM, IVC_DECODE_TERM, IVC_PACK_BITS.

  if nargin < 1 || isempty(file)
    file = '/usr/share/common-licenses/GPL-3';
  end
  if nargin < 2 || isempty(outfile)
    [~, name, ext] = fileparts(file);
    outfile = fullfile(tempdir, [name ext '.ivc']);
  end
  if exist('ivc_encode_term') ~= 3 || exist('ivc_decode_term') ~= 3 || exist('ivc_pack_bits') ~= 3 %#ok<EXIST>
    error('ivc_demo: the ivc modules are not on the path; addpath the folder that holds them (build/mex)');
  end

  % Everything that can refuse the output is settled before any coding.
  refuse_same_file(file, outfile);
  out = open_output(outfile);
  cleanup = onCleanup(@() discard_output(out));
  text = read_bytes(file);
  fprintf('ivc demo: %s\n', file);

  t0 = tic;
  [header, bits, stats] = compress(text);
  encode_seconds = toc(t0);
  file_bytes = write_compressed(out, header, bits);

  t0 = tic;
  [header, bits] = read_compressed(out.temporary, file_bytes);
  [decoded, decode_coder_seconds] = decompress(header, bits);
  decode_seconds = toc(t0);

  if ~isequal(decoded, text)
    error('ivc_demo: the decoded text differs from the original (first difference at byte %d)', ...
          first_difference(decoded, text));
  end
  publish_output(out);

  r = stats;
  r.file = file;
  r.compressed_file = outfile;
  r.original_bytes = numel(text);
  r.compressed_bytes = file_bytes;
  r.gzip_bytes = external_size(file, 'gzip -9 -c');
  r.xz_bytes = external_size(file, 'xz -9 -c');
  r.encode_seconds = encode_seconds;
  r.decode_seconds = decode_seconds;
  r.decode_coder_seconds = decode_coder_seconds;
  r.matches = true;
  print_table(r);
  if nargout > 0
    result = r;
  end
end

% ---------------------------------------------------------------- model ----
% Every count the model keeps is of letters in earlier blocks, and every
% context is made of earlier letters of the same lane, which lie in earlier
% blocks too. The encoder and the decoder run the same loop (code_blocks) on
% the same data, so they build bit-identical matrices.

function p = model_parameters()
  p.max_order = 3;
  % Block size: the number of lanes. Small blocks let the model learn often;
  % each block costs its termination group, about 2 to 3 bits, and a round of
  % interpreted model code. Texts beyond 256 KiB get longer blocks, so that
  % no more than 1024 blocks are run (up to 65535 lanes, the header's limit).
  p.lanes = @(T) min(max(256, ceil(T / 1024)), 65535);
  % Each order backs off to the order below with the weight
  % (discount * distinct letters seen + concentration) / (count + concentration).
  p.discount = [0.3 0.5 0.75 0.5];
  p.concentration = [0.5 0.5 0.5 0.5];
  % The share of every row spread evenly over the alphabet: letters new to a
  % context turn up more often than its counts say, and no weight is ever 0.
  p.uniform_share = 0.02;
end

function ids = context_ids(X, g, lanes, A, max_order)
  % X holds the letters of lane l in column l, below max_order rows of zeros;
  % block g is row g + max_order. Column k + 1 of ids is the order-k context,
  % the k letters before in the lane as digits in base A + 1 (0: before the
  % lane's start).
  ids = zeros(numel(lanes), max_order + 1);
  for k = 1:max_order
    ids(:, k + 1) = ids(:, k) + X(g + max_order - k, lanes)' * (A + 1)^(k - 1);
  end
end

function P = model_rows(slot, counts, ids, A, p)
  % One row per letter of the block: order 0 backs off to a uniform prior
  % over the alphabet, and the highest order's mix is blended with it again.
  % The work runs on columns (one per letter, as counts stores contexts) and
  % is turned into rows once at the end.
  P = ones(A, size(ids, 1)) / A;
  for k = 0:p.max_order
    C = counts{k + 1}(:, double(slot{k + 1}(ids(:, k + 1) + 1)) + 1);
    seen = sum(C, 1);
    distinct = sum(C > 0, 1);
    d = p.discount(k + 1);
    c = p.concentration(k + 1);
    P = (max(C - d, 0) + (d * distinct + c) .* P) ./ (seen + c);
  end
  P = ((1 - p.uniform_share) * P + p.uniform_share / A)';
end

function [values, occurrences] = distinct(x)
  % The distinct values of the column x, ascending, and how often each occurs
  % (unique and accumarray do the same, at several times the cost here).
  x = sort(x);
  first = [~isempty(x); x(2:end) ~= x(1:end - 1)];
  values = x(first);
  occurrences = diff([find(first); numel(x) + 1]);
end

% --------------------------------------------------------------- layout ----

function L = lane_layout(T, lanes)
  % Lanes of consecutive characters, the first mod(T, lanes) one longer.
  % Block g holds character g of lanes 1..L.count(g).
  L.lanes = min(lanes, T);
  if T == 0
    L.length = zeros(1, 0);
    L.start = zeros(1, 0);
    L.blocks = 0;
    L.count = zeros(1, 0);
    return;
  end
  L.length = floor(T / L.lanes) + ((1:L.lanes) <= mod(T, L.lanes));
  L.start = 1 + [0 cumsum(L.length(1:end - 1))];
  L.blocks = L.length(1);
  L.count = sum(L.length' >= (1:L.blocks), 1);
end

function index = lane_index(L, max_order)
  % Where each character of the text sits in the lane matrix X.
  if L.lanes == 0
    index = zeros(0, 1);  % repelem refuses to repeat nothing
    return;
  end
  lane = repelem(1:L.lanes, L.length);
  row = (1:numel(lane)) - L.start(lane) + 1 + max_order;
  index = sub2ind([L.blocks + max_order, L.lanes], row, lane)';
end

% ---------------------------------------------------------------- coding ---

function [header, bits, stats] = compress(text)
  T = numel(text);
  present = false(1, 256);
  present(text + 1) = true;
  alphabet = find(present) - 1;
  letter_of_byte = zeros(256, 1);
  letter_of_byte(alphabet + 1) = 1:numel(alphabet);

  p = model_parameters();
  L = lane_layout(T, p.lanes(T));
  X = zeros(L.blocks + p.max_order, L.lanes);
  X(lane_index(L, p.max_order)) = letter_of_byte(text + 1);
  [~, bits, stats] = code_blocks('encoding', X, L, numel(alphabet), zeros(0, 1));

  header = file_header(T, L.lanes, present);
  stats.header_bytes = numel(header);
  stats.stream_bits = numel(bits);
  stats.alphabet_size = numel(alphabet);
  stats.encode_coder_seconds = stats.coder_seconds;
end

function [text, coder_seconds] = decompress(header, bits)
  [T, lanes, present] = read_header(header);
  alphabet = find(present) - 1;
  p = model_parameters();
  L = lane_layout(T, lanes);
  X = zeros(L.blocks + p.max_order, L.lanes);
  [X, ~, stats] = code_blocks('decoding', X, L, numel(alphabet), bits);
  text = reshape(alphabet(X(lane_index(L, p.max_order))), [], 1);
  coder_seconds = stats.coder_seconds;
end

function [X, bits, stats] = code_blocks(direction, X, L, A, bits)
  % Encoding: X holds the text, and the streams are returned in bits.
  % Decoding: bits holds the streams, and X is filled block by block.
  % The model is kept here as plain local arrays, so that learning updates
  % them in place instead of copying them at every block.
  p = model_parameters();
  o = p.max_order;
  decoding = strcmp(direction, 'decoding');

  % slot{k+1}(id + 1) is the column of order-k context id in counts{k+1}, or
  % 0 while it has not been seen; column 1 is all zeros and serves them all.
  slot = cell(1, o + 1);
  counts = cell(1, o + 1);
  contexts = zeros(1, o + 1);
  for k = 0:o
    slot{k + 1} = zeros((A + 1)^k, 1, 'int32');
    counts{k + 1} = zeros(A, 64);
  end

  streams = cell(L.blocks, 1);
  next = 1;
  ideal_bits = 0;
  coder_seconds = 0;
  progress = progress_new(direction, L.blocks);
  for g = 1:L.blocks
    lanes = 1:L.count(g);
    ids = context_ids(X, g, lanes, A, o);
    P = model_rows(slot, counts, ids, A, p);

    t0 = tic;
    if decoding
      % One letter moves the stream by at most 16 bits, and the decoder reads
      % 14 bits past a terminated stream: this window holds all it reads, so
      % each call copies a few kilobytes, not the rest of the file.
      window = bits(next:min(numel(bits), next + 16 * numel(lanes) + 15));
      [block, used, count] = ivc_decode_term(window, P);
      if count ~= numel(lanes) || used > numel(window)
        error('ivc_demo: block %d of the compressed file is damaged', g);
      end
      next = next + used;
      X(g + o, lanes) = block';
    else
      block = X(g + o, lanes)';
      streams{g} = ivc_encode_term(block, P);
    end
    coder_seconds = coder_seconds + toc(t0);
    ideal_bits = ideal_bits - sum(log2(P(sub2ind(size(P), (1:numel(block))', block))));

    % Learn the block: new contexts get the next free columns, then every
    % (context, letter) cell that occurred gains its number of occurrences.
    for k = 0:o
      at = ids(:, k + 1) + 1;
      fresh = distinct(at(slot{k + 1}(at) == 0));
      slot{k + 1}(fresh) = contexts(k + 1) + (1:numel(fresh))';
      contexts(k + 1) = contexts(k + 1) + numel(fresh);
      if contexts(k + 1) + 1 > size(counts{k + 1}, 2)
        counts{k + 1}(:, 2 * (contexts(k + 1) + 1)) = 0;
      end
      [cells, occurrences] = distinct(double(slot{k + 1}(at)) * A + block);
      counts{k + 1}(cells) = counts{k + 1}(cells) + occurrences;
    end
    progress = progress_show(progress, g);
  end

  if ~decoding
    bits = vertcat(zeros(0, 1), streams{:});
  end
  stats.ideal_bits = ideal_bits;
  stats.coder_seconds = coder_seconds;
  stats.blocks = L.blocks;
  stats.lanes = L.lanes;
  stats.max_order = o;
end

% ------------------------------------------------------------------ file ---
% The file: "IVC" and a format byte, the text length (uint32), the number of
% lanes (uint16), the alphabet as a 256-bit set (32 bytes), then the streams,
% eight bits to a byte, the first in the high bit. The last byte is filled with 0s: a terminated stream decodes whatever
% follows it, so the decoder needs no bit count.

function header = file_header(T, lanes, present)
  set_bits = double(present(:));
  header = [double('IVC')'; 1; be_bytes(T, 4); be_bytes(lanes, 2); double(ivc_pack_bits(set_bits))];
end

function n = header_bytes()
  n = 4 + 4 + 2 + 32;
end

function [T, lanes, present] = read_header(header)
  if numel(header) < header_bytes() || ~isequal(header(1:4), [double('IVC')'; 1])
    error('ivc_demo: not a file written by ivc_demo');
  end
  T = [2^24 2^16 2^8 1] * header(5:8);
  lanes = [2^8 1] * header(9:10);
  present = ivc_unpack_bits(uint8(header(11:42)), 256)' == 1;
end

function bytes = be_bytes(value, count)
  bytes = mod(floor(value ./ 256.^(count - 1:-1:0)'), 256);
end

% ------------------------------------------------------------- file I/O ---
% The input is read in pieces up to a bound, so that a device or a growing
% file cannot make the read run on. The output is written to a new file in
% the output's folder (created exclusively where the host can, so nothing
% planted there is followed), checked and decoded there, and renamed into
% place last: a failure at any step leaves the output as it was.

function n = max_input_bytes()
  n = 2^24;
end

function bytes = read_bytes(file)
  fid = fopen(file, 'r');
  if fid < 0
    error('ivc_demo: cannot open %s', file);
  end
  closer = onCleanup(@() fclose(fid));
  piece = 2^20;
  pieces = cell(0, 1);
  total = 0;
  while true
    [data, count] = fread(fid, piece, 'uint8=>double');
    if count > 0
      pieces{end + 1, 1} = data(:); %#ok<AGROW>
      total = total + count;
    end
    if total > max_input_bytes()
      error('ivc_demo: %s is larger than %d bytes, the most this demo codes', file, max_input_bytes());
    end
    if count < piece
      break;
    end
  end
  [message, failed] = ferror(fid);
  if failed
    error('ivc_demo: cannot read %s: %s', file, message);
  end
  bytes = vertcat(zeros(0, 1), pieces{:});
end

function refuse_same_file(file, outfile)
  % The input by any other name (a relative path, a link, a hard link) is
  % still the input: names are compared after resolving the folder, and the
  % device and inode of the output, and of whatever a link there leads to.
  in = file_identity(file, true);
  if isempty(in.name)
    error('ivc_demo: cannot open %s', file);
  end
  same = strcmp(in.name, output_name(outfile)) || strcmp(in.name, file_identity(outfile, true).name);
  if ~isempty(in.id)
    same = same || isequal(in.id, file_identity(outfile, false).id) ...
                || isequal(in.id, file_identity(outfile, true).id);
  end
  if same
    error('ivc_demo: the output %s is the input file; choose another output', outfile);
  end
end

function id = file_identity(file, follow)
  % name: the canonical path ('' when the file does not exist); id: device and
  % inode where the host gives them (follow: of the link's target).
  id.name = '';
  id.id = [];
  if exist('OCTAVE_VERSION', 'builtin')
    [name, status] = canonicalize_file_name(file);
    if status == 0
      id.name = name;
    end
    if follow
      [info, err] = stat(file);
    else
      [info, err] = lstat(file);
    end
    if err == 0
      id.id = [info.dev info.ino];
    end
  elseif exist(file, 'file')
    [folder, name, ext] = fileparts(file);
    id.name = fullfile(absolute_folder(folder), [name ext]);
  end
end

function name = output_name(outfile)
  % The output's own entry: its folder resolved, its last name not followed.
  [folder, name, ext] = fileparts(outfile);
  name = fullfile(absolute_folder(folder), [name ext]);
end

function folder = absolute_folder(folder)
  if isempty(folder)
    folder = '.';
  end
  if exist('OCTAVE_VERSION', 'builtin')
    [resolved, status] = canonicalize_file_name(folder);
  else
    [status, attributes] = fileattrib(folder);
    status = ~status;
    resolved = '';
    if status == 0
      resolved = attributes.Name;
    end
  end
  if status ~= 0
    error('ivc_demo: the output''s folder %s does not exist', folder);
  end
  folder = resolved;
end

function out = open_output(outfile)
  % What stands at the output's name may only be replaced if it is a plain
  % file or a link; the new file is made now, so that an output that cannot
  % be written is reported before the coding.
  out.file = outfile;
  out.fid = -1;
  out.temporary = '';
  [folder, name, ext] = fileparts(output_name(outfile));
  if exist('OCTAVE_VERSION', 'builtin')
    [info, err] = lstat(outfile);
    if err == 0 && ~S_ISREG(info.mode) && ~S_ISLNK(info.mode)
      error('ivc_demo: the output %s exists and is not a plain file', outfile);
    end
    [fid, temporary, message] = mkstemp(fullfile(folder, ['.' name ext '.XXXXXX']));
  else
    if exist(outfile, 'dir')
      error('ivc_demo: the output %s exists and is not a plain file', outfile);
    end
    [~, unique_name] = fileparts(tempname());
    temporary = fullfile(folder, ['.' name ext '.' unique_name]);
    [fid, message] = fopen(temporary, 'w');
  end
  if fid < 0
    error('ivc_demo: cannot write %s: %s', outfile, message);
  end
  out.fid = fid;
  out.temporary = temporary;
end

function bytes = write_compressed(out, header, bits)
  % Every count, the flush and the close are checked, and the file's size
  % after closing: Octave's fclose reports no failure of its last flush.
  data = [uint8(header); ivc_pack_bits(bits)];
  fid = out.fid;
  count = fwrite(fid, data, 'uint8');
  flushed = fflush(fid);
  [message, failed] = ferror(fid);
  closed = fclose(fid);
  if count ~= numel(data) || flushed ~= 0 || failed || closed ~= 0
    error('ivc_demo: cannot write %s: %s', out.file, ...
          ifelse_text(isempty(message), 'the write was incomplete', message));
  end
  listing = dir(out.temporary);
  if numel(listing) ~= 1 || listing.bytes ~= numel(data)
    error('ivc_demo: cannot write %s: the file holds fewer bytes than were written', out.file);
  end
  bytes = numel(data);
end

function text = ifelse_text(condition, yes, no)
  if condition
    text = yes;
  else
    text = no;
  end
end

function [header, bits] = read_compressed(file, file_bytes)
  % Exactly the bytes that were written: one more means the file is not the
  % one written, and no read goes on past that.
  fid = fopen(file, 'r');
  if fid < 0
    error('ivc_demo: cannot open %s', file);
  end
  closer = onCleanup(@() fclose(fid));
  [data, count] = fread(fid, file_bytes + 1, 'uint8=>uint8');
  if count ~= file_bytes
    error('ivc_demo: %s holds %d bytes where %d were written', file, count, file_bytes);
  end
  header = double(data(1:header_bytes()));
  bits = ivc_unpack_bits(data(header_bytes() + 1:end), 8 * (file_bytes - header_bytes()));
end

function publish_output(out)
  if exist('OCTAVE_VERSION', 'builtin')
    [err, message] = rename(out.temporary, out.file);
    moved = err == 0;
  else
    [moved, message] = movefile(out.temporary, out.file, 'f');
  end
  if ~moved
    error('ivc_demo: cannot write %s: %s', out.file, message);
  end
end

function discard_output(out)
  % After a failure: the new file goes; after success it is already renamed.
  if out.fid >= 0 && any(fopen('all') == out.fid)
    fclose(out.fid);
  end
  if ~isempty(out.temporary) && exist(out.temporary, 'file')
    delete(out.temporary);
  end
end

% --------------------------------------------------------------- report ----

function n = first_difference(a, b)
  m = min(numel(a), numel(b));
  n = find(a(1:m) ~= b(1:m), 1);  % a and b are columns
  if isempty(n)
    n = m + 1;
  end
end

function bytes = external_size(file, command)
  % Bytes that an external compressor writes for the file, or NaN without it.
  quoted = ['''' strrep(file, '''', '''\''''') ''''];
  [status, out] = system([command ' < ' quoted ' | wc -c']);
  bytes = str2double(out);
  if status ~= 0 || ~isfinite(bytes)
    bytes = NaN;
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
    fprintf('  %s: block %d of %d (%.0f%%), %.0f s\n', p.what, done, p.total, 100 * done / p.total, now);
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
  overhead_bits = r.stream_bits - r.ideal_bits;
  fprintf('  model: orders 0..%d mixed, %d-letter alphabet, %d blocks of up to %d letters\n\n', ...
          r.max_order, r.alphabet_size, r.blocks, r.lanes);
  fprintf('  %-34s %10s %10s\n', '', 'bytes', 'bits/char');
  row = @(label, bytes) fprintf('  %-34s %10.0f %10.3f\n', label, bytes, bpc(bytes));
  row('original', T);
  row('ivc: compressed file', r.compressed_bytes);
  fprintf('  %-34s %10.0f\n', '  header (length, lanes, alphabet)', r.header_bytes);
  row(sprintf('  %d terminated streams', r.blocks), stream_bytes);
  row('  model''s ideal code length', r.ideal_bits / 8);
  fprintf('  %-34s %10.1f %10.3f   (%.2f%% of the ideal)\n', '  coder''s overhead over it', ...
          overhead_bits / 8, overhead_bits / max(T, 1), 100 * overhead_bits / max(r.ideal_bits, 1));
  row('gzip -9', r.gzip_bytes);
  row('xz -9', r.xz_bytes);
  fprintf('\n  encode %.2f s (coder %.3f s)   decode %.2f s (coder %.3f s)\n', ...
          r.encode_seconds, r.encode_coder_seconds, r.decode_seconds, r.decode_coder_seconds);
  fprintf('  decoded %d bytes: identical to the original\n', T);
  if isfinite(r.gzip_bytes)
    fprintf('  compressed file %s: %.1f%% of gzip -9\n', r.compressed_file, 100 * r.compressed_bytes / r.gzip_bytes);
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
