## The demo: it restores every kind of file byte for byte, its compressed
## file is what it reports, and on the text it ships for it beats gzip -9
## and every other compressor in its table.

%!function r = run_demo (bytes)
%!  work = tempname ();
%!  mkdir (work);
%!  cleanup = onCleanup (@() rmdir (work, "s"));
%!  file = fullfile (work, "input");
%!  fid = fopen (file, "w");
%!  fwrite (fid, bytes, "uint8");
%!  fclose (fid);
%!  evalc ("r = ivc_demo (file, fullfile (work, 'input.ivc'));");
%!  listing = dir (r.compressed_file);
%!  assert (listing.bytes, r.compressed_bytes);
%!  assert (r.compressed_bytes, r.header_bytes + ceil (r.stream_bits / 8));
%!endfunction

%!test  # files of every shape come back byte for byte (ivc_demo raises otherwise)
%! rand ("seed", 5);
%! inputs = {
%!   zeros(0, 1)                          # empty
%!   65                                   # one byte
%!   repmat(120, 500, 1)                  # one letter only
%!   (0:255)'                             # every byte value, no repeats
%!   floor(256 * rand (3000, 1))          # noise over the whole alphabet
%!   floor(256 * rand (12000, 1))         # noise that takes every count column
%!   double(repmat ("abcab", 1, 700))'};  # 3500 bytes: a piece and a part
%! for i = 1:numel (inputs)
%!   r = run_demo (inputs{i});
%!   assert (r.matches);
%!   assert (r.original_bytes, numel (inputs{i}));
%! endfor

%!test  # a long text of repeats: coded in many pieces, its repeats cost almost nothing
%! r = run_demo (double (repmat ("0123456789 the end\n", 1, 2000))');
%! assert (r.original_bytes, 38000);
%! assert (r.compressed_bytes < 100);

%!test  # repeats of every shape are copied, and the text comes back byte for byte
%! rand ("seed", 7);
%! unit = floor (64 * rand (5000, 1));
%! changed = repmat (unit, 6, 1);
%! changed(5977:1013:end) = 64;                       # a letter the unit never holds
%! cases = {  # input, whether a match resumes at its distance after its mispredicted letter
%!   repmat(unit, 3, 1),                                false  # one match, to the very last byte
%!   [unit; unit(1:40); 200; unit],                     false  # a short match, the letter after it excluded
%!   [unit; unit(1:100); 200; unit(end:-1:1)],          true   # a resumed match of no letters
%!   changed,                                           true   # matches that end inside the text, then resume
%!   [repmat([1; 2], 100, 1); floor(64 * rand(5000, 1))], true};  # a copy overlapping its source
%! for i = 1:rows (cases)
%!   r = run_demo (cases{i, 1});
%!   assert (r.matches);
%!   assert (r.original_bytes, numel (cases{i, 1}));
%!   assert (r.match_count > 0, "input %d: no match was taken", i);
%!   assert ((r.resumed_count > 0) == cases{i, 2}, "input %d: %d resumed matches", i, r.resumed_count);
%! endfor

%!test  # a text repeated a hundred times costs little more than the text once
%! rand ("seed", 9);
%! unit = floor (32 * rand (4000, 1)) + 65;
%! once = run_demo (unit);
%! many = run_demo (repmat (unit, 100, 1));
%! assert (many.original_bytes, 400000);
%! assert (many.copied_letters >= 400000 - 4000 - 32);
%! assert (many.compressed_bytes < once.compressed_bytes + 64, "%d bytes, the text once %d", ...
%!         many.compressed_bytes, once.compressed_bytes);

%!test  # the license text: smaller than gzip -9, and the table shows it
%! file = "/usr/share/common-licenses/GPL-3";
%! out = [tempname() ".ivc"];
%! cleanup = onCleanup (@() delete (out));
%! console = evalc ("r = ivc_demo (file, out);");
%! assert (r.matches);
%! assert (r.compressed_bytes < r.gzip_bytes);
%! ## and than every other compressor in the table that is installed
%! for k = find (isfinite ([r.others.bytes]))
%!   assert (r.compressed_bytes < r.others(k).bytes, "%s: %d bytes, ivc %d", ...
%!           r.others(k).name, r.others(k).bytes, r.compressed_bytes);
%! endfor
%! for label = {"original", "compressed file", "ideal code length", "overhead", "gzip -9", "xz -9", ...
%!              "bzip2 -9", "zstd --ultra -22", "brotli -q 11", "PPMd", "encode", "decode"}
%!   assert (! isempty (strfind (console, label{1})), "the table has no line for %s", label{1});
%! endfor
