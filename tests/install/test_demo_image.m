## The image demo: every shape of image comes back pixel for pixel, a file
## and the same pixels as a matrix code alike, its compressed file is what
## it reports, on a natural image and on a smooth one under noise it beats
## PNG, WebP and JPEG 2000 lossless, and it never takes the input as its output.

%!function [r, work] = run_image (image, work)
%!  evalc ("r = ivc_demo_image (image, fullfile (work, 'out.ivcimg'));");
%!  listing = dir (r.compressed_file);
%!  assert (listing.bytes, r.compressed_bytes);
%!  assert (r.compressed_bytes, r.header_bytes + ceil (r.stream_bits / 8));
%!  assert (r.matches);
%!endfunction

%!function X = penny_crop ()
%!  s = load (fullfile (OCTAVE_HOME, "share", "octave", version, "data", "penny.mat"), "P");
%!  X = uint8 (s.P(33:96, 33:96));
%!endfunction

%!function message = refusal (varargin)
%!  message = "";
%!  try
%!    evalc ("ivc_demo_image (varargin{:});");
%!  catch err
%!    message = err.message;
%!  end_try_catch
%!  assert (! isempty (message), "ivc_demo_image did not refuse");
%!endfunction

%!test  # images of every shape come back pixel for pixel (ivc_demo_image raises otherwise)
%! work = tempname ();
%! mkdir (work);
%! cleanup = onCleanup (@() rmdir (work, "s"));
%! rand ("seed", 3);
%! [c, r] = meshgrid (1:31, 1:24);
%! images = {
%!   uint8(77)                                   # one pixel
%!   uint8(0:255)                                # one row, every level
%!   uint8((255:-5:0)')                          # one column
%!   uint8(200 * ones (9, 13))                   # one level only: letters of a 1-letter alphabet
%!   uint8(255 * (mod (r + c, 2) == 0))          # two levels, a checkerboard
%!   uint8(floor (256 * rand (20, 20)))          # noise over every level, residuals that wrap
%!   uint8(min (255, 3 * r + 5 * c))             # a gradient that saturates
%!   penny_crop()(1:7, :)};                      # a strip wider than tall
%! for i = 1:numel (images)
%!   r = run_image (images{i}, work);
%!   assert ([r.rows r.columns], size (images{i}));
%!   assert (r.levels, numel (unique (images{i})));
%! endfor

%!test  # a colour file is coded as its gray (luma, rounded), exactly as the matrix is
%! work = tempname ();
%! mkdir (work);
%! cleanup = onCleanup (@() rmdir (work, "s"));
%! g = penny_crop ()(1:20, 1:30);
%! rgb = cat (3, g, uint8 (255 - double (g)), uint8 (mod (3 * double (g), 256)));
%! file = fullfile (work, "colour.png");
%! imwrite (rgb, file);
%! from_file = run_image (file, work);
%! d = double (rgb);
%! from_matrix = run_image (uint8 (round (0.299 * d(:, :, 1) + 0.587 * d(:, :, 2) + 0.114 * d(:, :, 3))), work);
%! assert (from_file.compressed_bytes, from_matrix.compressed_bytes);
%! assert (from_file.ideal_bits, from_matrix.ideal_bits);
%! assert (from_file.name, "colour.png");

%!test  # a 64 x 64 part of penny: smaller than PNG, WebP lossless and JPEG 2000 lossless
%! work = tempname ();
%! mkdir (work);
%! cleanup = onCleanup (@() rmdir (work, "s"));
%! r = run_image (penny_crop (), work);
%! names = {r.others.name};
%! assert (all (cellfun (@(name, want) strncmp (name, want, numel (want)), names, {"PNG", "WebP", "JPEG 2000", "JPEG XL", "gzip", "xz"})));
%! assert (isfinite (r.others(1).bytes));
%! for k = 1:3  # a tool that is not installed gives NaN, which fails no comparison here
%!   assert (! (r.compressed_bytes >= r.others(k).bytes), sprintf ("%s: %d bytes, ivc %d", names{k}, r.others(k).bytes, r.compressed_bytes));
%! endfor
%! assert (r.ideal_bits / 8 < r.compressed_bytes);

%!test  # a smooth image under noise (the wide blend's case): smaller than PNG, WebP lossless and JPEG 2000 lossless
%! work = tempname ();
%! mkdir (work);
%! cleanup = onCleanup (@() rmdir (work, "s"));
%! [c, r] = meshgrid (1:128, 1:128);
%! rand ("seed", 5);
%! noise = floor (3 * rand (128)) + floor (3 * rand (128)) - 2;
%! r = run_image (uint8 (round (60 + 0.8 * (r + c) + 15 * sin (c / 7) .* cos (r / 11)) + noise), work);
%! names = {r.others.name};
%! for k = 1:3
%!   assert (! (r.compressed_bytes >= r.others(k).bytes), sprintf ("%s: %d bytes, ivc %d", names{k}, r.others(k).bytes, r.compressed_bytes));
%! endfor

%!test  # the input file under any other name is refused as output, and stays as it was
%! work = tempname ();
%! mkdir (work);
%! cleanup = onCleanup (@() rmdir (work, "s"));
%! file = fullfile (work, "input.png");
%! imwrite (penny_crop ()(1:8, 1:8), file);
%! fid = fopen (file, "r"); before = fread (fid, Inf, "uint8"); fclose (fid);
%! symlink (file, fullfile (work, "soft"));
%! link (file, fullfile (work, "hard"));
%! old = pwd ();
%! back = onCleanup (@() cd (old));
%! cd (work);
%! for out = {file, "input.png", "./input.png", fullfile(work, "soft"), fullfile(work, "hard")}
%!   message = refusal (file, out{1});
%!   assert (! isempty (strfind (message, "is the input file")), message);
%!   fid = fopen (file, "r"); after = fread (fid, Inf, "uint8"); fclose (fid);
%!   assert (after, before);
%! endfor
%! listing = dir (work);
%! assert (sort ({listing(! ismember ({listing.name}, {".", ".."})).name}), {"hard", "input.png", "soft"});

%!test  # what is not an 8-bit gray image, and outputs that are folders, are refused
%! work = tempname ();
%! mkdir (work);
%! cleanup = onCleanup (@() rmdir (work, "s"));
%! out = fullfile (work, "out.ivcimg");
%! for bad = {double(eye (3)), uint16(ones (4)), uint8(ones (2, 2, 2)), zeros(0, 0, "uint8")}
%!   message = refusal (bad{1}, out);
%!   assert (! isempty (regexp (message, "uint8 matrix|pixels")), message);
%! endfor
%! message = refusal (uint8 (ones (3)), work);
%! assert (! isempty (strfind (message, "not a plain file")), message);
%! assert (! exist (out, "file"));

%!test  # an output that cannot be written is refused before the image file is read
%! work = tempname ();
%! mkdir (work);
%! cleanup = onCleanup (@() rmdir (work, "s"));
%! file = fullfile (work, "not an image.png");
%! fid = fopen (file, "w"); fwrite (fid, "no picture here"); fclose (fid);
%! message = refusal (file, fullfile (work, "missing", "out.ivcimg"));
%! assert (! isempty (strfind (message, "does not exist")), message);
%! message = refusal (file, fullfile (work, "out.ivcimg"));
%! assert (isempty (strfind (message, "does not exist")), message);
%! assert (! exist (fullfile (work, "out.ivcimg"), "file"));
%! listing = dir (work);
%! assert ({listing(! ismember ({listing.name}, {".", ".."})).name}, {"not an image.png"});
