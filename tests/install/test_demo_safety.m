## The demo never costs a file: the input by any name is refused as output,
## a link at the output is replaced and never followed, devices and folders
## are refused before any coding, a failed write leaves the old output and no
## stray file, and no read runs on past what it needs.

%!function work = scratch ()
%!  work = tempname ();
%!  mkdir (work);
%!endfunction

%!function put (file, bytes)
%!  fid = fopen (file, "w");
%!  fwrite (fid, bytes, "uint8");
%!  fclose (fid);
%!endfunction

%!function bytes = take (file)
%!  fid = fopen (file, "r");
%!  bytes = fread (fid, Inf, "uint8=>double");
%!  fclose (fid);
%!endfunction

## The message of a demo call that must fail.
%!function message = refusal (varargin)
%!  message = "";
%!  try
%!    evalc ("ivc_demo (varargin{:});");
%!  catch err
%!    message = err.message;
%!  end_try_catch
%!  assert (! isempty (message), "ivc_demo did not refuse");
%!endfunction

%!function q = shell_quote (s)
%!  q = ["'" strrep(s, "'", "'\\''") "'"];
%!endfunction

%!function names = stray_files (work)
%!  listing = dir (work);
%!  names = {listing(! ismember ({listing.name}, {".", ".."})).name};
%!endfunction

%!test  # the input under any other name is refused, and stays as it was
%! work = scratch ();
%! cleanup = onCleanup (@() rmdir (work, "s"));
%! file = fullfile (work, "input");
%! text = double ("the text that must survive\n")';
%! put (file, text);
%! mkdir (fullfile (work, "sub"));
%! symlink (file, fullfile (work, "soft"));
%! link (file, fullfile (work, "hard"));
%! old = pwd ();
%! back = onCleanup (@() cd (old));
%! cd (work);
%! names = {file, "input", "./input", fullfile(work, "sub", "..", "input"), fullfile(work, "soft"), fullfile(work, "hard")};
%! for out = names
%!   message = refusal (file, out{1});
%!   assert (! isempty (strfind (message, "is the input file")), message);
%!   assert (take (file), text);
%! endfor
%! message = refusal (fullfile (work, "soft"), fullfile (work, "hard"));
%! assert (! isempty (strfind (message, "is the input file")), message);
%! assert (sort (stray_files (work)), sort ({"hard", "input", "soft", "sub"}));

%!test  # a link planted at the output, given or default, is replaced: its target stays
%! work = scratch ();
%! cleanup = onCleanup (@() rmdir (work, "s"));
%! victim = fullfile (work, "victim");
%! put (victim, double ("precious"));
%! [~, name] = fileparts (tempname ());
%! file = fullfile (work, name);
%! put (file, double (repmat ("some text to code ", 1, 50)));
%! default_out = fullfile (tempdir, [name ".ivc"]);
%! remove_default = onCleanup (@() unlink (default_out));
%! for out = {fullfile(work, "out.ivc"), default_out}
%!   symlink (victim, out{1});
%!   if (strcmp (out{1}, default_out))
%!     evalc ("r = ivc_demo (file);");
%!   else
%!     evalc ("r = ivc_demo (file, out{1});");
%!   endif
%!   assert (take (victim), double ("precious")');
%!   [info, err] = lstat (out{1});
%!   assert (err, 0);
%!   assert (S_ISREG (info.mode));
%!   assert (info.size, r.compressed_bytes);
%! endfor

## The input here is a device that the demo would refuse once read: the
## output's refusal must come first.
%!test  # outputs that cannot be written are refused at once, before any reading or coding
%! work = scratch ();
%! cleanup = onCleanup (@() rmdir (work, "s"));
%! file = fullfile (work, "input");
%! put (file, double ("abc"));
%! mkdir (fullfile (work, "folder"));
%! cases = {
%!   "/dev/full",                        "is not a plain file"
%!   "/dev/null",                        "is not a plain file"
%!   fullfile(work, "folder"),           "is not a plain file"
%!   fullfile(work, "none", "out.ivc"),  "does not exist"
%!   fullfile(file, "out.ivc"),          "cannot write"};
%! for i = 1:rows (cases)
%!   message = refusal ("/dev/zero", cases{i, 1});
%!   assert (! isempty (strfind (message, cases{i, 2})), "%s: %s", cases{i, 1}, message);
%! endfor
%! assert (sort (stray_files (work)), {"folder", "input"});

%!test  # a device as input ends at the demo's bound instead of reading forever
%! message = refusal ("/dev/zero", [tempname() ".ivc"]);
%! assert (! isempty (strfind (message, "larger than 67108864 bytes")), message);

%!test  # a write that fails (a file size limit) leaves the old output and no new file
%! work = scratch ();
%! cleanup = onCleanup (@() rmdir (work, "s"));
%! out = fullfile (work, "out.ivc");
%! put (out, double ("the old output"));
%! mex_dir = fileparts (which ("ivc_encode_term"));
%! code = sprintf ("addpath ('%s'); ivc_demo ('/usr/share/common-licenses/GPL-3', '%s');", mex_dir, out);
%! ## Without SIGXFSZ a write beyond the limit fails with EFBIG instead of ending Octave.
%! command = sprintf ("trap '' XFSZ; ulimit -f 4; '%s' -f -q --eval \"%s\" 2>&1", ...
%!                    fullfile (OCTAVE_HOME, "bin", "octave-cli"), code);
%! [status, console] = system (sprintf ("bash -c %s", shell_quote (command)));
%! assert (status != 0, "the demo reported success: %s", console);
%! assert (! isempty (strfind (console, ["cannot write " out])), console);
%! assert (take (out), double ("the old output")');
%! assert (stray_files (work), {"out.ivc"});
