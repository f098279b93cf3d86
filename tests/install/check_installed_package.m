## status = check_installed_package (prefix, reference_dir)
## Runs in a session that has loaded the ivc package installed under prefix:
## the modules must be the package's .mex files, in the package's
## architecture folder beside their help files, help must show their texts
## and the package's description must print, the packaged demo must run, the
## commands a user relies on must work (pkg test ivc runs the tests of every
## module and they pass, demo ivc_demo, news ivc, help ivc with the Version
## line), and the modules must compute what those in reference_dir (the
## CMake build) compute. Returns 0 when all holds.
function status = check_installed_package (prefix, reference_dir)
  modules = {"ivc_encode_term", "ivc_encode_open", "ivc_decode_term", "ivc_decode_open", "ivc_decode", ...
             "ivc_encode_next", "ivc_encode_finish", "ivc_decode_next", ...
             "ivc_pack_bits", "ivc_unpack_bits", "ivc_cost"};
  failures = check_folders (modules);
  for m = modules
    where = which (m{1});
    if (! strncmp (where, prefix, numel (prefix)) || isempty (regexp (where, '\.mex$', "once")))
      printf ("%s resolves to %s, not to a module of the package under %s\n", m{1}, where, prefix);
      failures += 1;
    endif
  endfor
  for name = [modules, {"ivc_demo", "ivc_demo_image"}]
    text = evalc (["help " name{1}]);
    if (isempty (strfind (text, upper (name{1}))))
      printf ("help %s does not show its help text\n", name{1});
      failures += 1;
    endif
  endfor
  description = evalc ("pkg describe -verbose ivc");
  for want = [modules, {"ivc_demo", "ivc_demo_image", "Loaded"}]
    if (isempty (strfind (description, want{1})))
      printf ("pkg describe -verbose ivc does not list %s\n", want{1});
      failures += 1;
    endif
  endfor

  ## The demo that ships in the package, on a short text of its own.
  work = tempname ();
  mkdir (work);
  cleanup = onCleanup (@() rmdir (work, "s"));
  text_file = fullfile (work, "text.txt");
  fid = fopen (text_file, "w");
  fprintf (fid, "%s", repmat ("the quick brown fox jumps over the lazy dog. ", 1, 40));
  fclose (fid);
  evalc ("r = ivc_demo (text_file, fullfile (work, 'text.ivc'));");
  if (! (r.matches && r.original_bytes == 1800 && r.compressed_bytes < 1800))
    printf ("the packaged ivc_demo did not compress and restore a short text\n");
    failures += 1;
  endif
  ## The image demo, with the file handling it shares with ivc_demo.
  [c, r] = meshgrid (1:24, 1:16);
  image = uint8 (4 * r + 3 * c);
  evalc ("r = ivc_demo_image (image, fullfile (work, 'image.ivcimg'));");
  if (! (r.matches && r.rows == 16 && r.columns == 24 && r.compressed_bytes < 16 * 24))
    printf ("the packaged ivc_demo_image did not code and restore a small image\n");
    failures += 1;
  endif

  failures += check_user_commands (modules, work);

  packaged_outputs = module_outputs ();
  pkg unload ivc
  if (! isempty (strfind (path (), [pathsep() fullfile(ivc_package().dir, "ivc")])))
    printf ("pkg unload ivc left the Contents folder on the path\n");
    failures += 1;
  endif
  clear (modules{:});
  addpath (reference_dir);
  failures += compare_module_outputs (packaged_outputs, module_outputs (), "package");

  printf ("package: %d failures\n", failures);
  status = double (failures > 0);
endfunction

function desc = ivc_package ()
  installed = pkg ("list");
  desc = installed{cellfun (@(d) strcmp (d.name, "ivc"), installed)};
endfunction

## The .mex files in the package's architecture folder (under archprefix, as
## pkg list gives it), each beside its help file; none in the shared folder.
function failures = check_folders (modules)
  failures = 0;
  desc = ivc_package ();
  arch = [__octave_config_info__("canonical_host_type") "-" __octave_config_info__("api_version")];
  archdir = fullfile (desc.archprefix, arch);
  for m = modules
    for ext = {".mex", ".m"}
      if (! isfile (fullfile (archdir, [m{1} ext{1}])))
        printf ("%s%s is not in the architecture folder %s\n", m{1}, ext{1}, archdir);
        failures += 1;
      endif
    endfor
  endfor
  shared = strtrim (ostrsplit (genpath (desc.dir), pathsep ()));
  for d = shared(! cellfun (@isempty, shared))
    found = dir (fullfile (d{1}, "*.mex"));
    if (! isempty (found))
      printf ("the shared folder %s holds %s\n", d{1}, strjoin ({found.name}, ", "));
      failures += 1;
    endif
  endfor
endfunction

## What a user types: pkg test ivc, demo ivc_demo, news ivc and help ivc.
function failures = check_user_commands (modules, work)
  failures = 0;
  version = ivc_package ().version;

  ## pkg test writes fntests.log into the current folder and returns nothing:
  ## its summary says what ran and what failed.
  here = pwd ();
  cd (work);
  text = output_of ("pkg test ivc");
  cd (here);
  passed = regexp (text, '\n\s*PASS\s+(\d+)', "tokens", "once");
  failed = regexp (text, '\n\s*FAIL\s+(\d+)', "tokens", "once");
  if (isempty (passed) || isempty (failed))
    printf ("pkg test ivc printed no summary:\n%s\n", text);
    failures += 1;
  else
    printf ("pkg test ivc: %s passed, %s failed\n", passed{1}, failed{1});
    if (str2double (failed{1}) != 0 || str2double (passed{1}) == 0)
      printf ("pkg test ivc did not pass:\n%s\n", text);
      failures += 1;
    endif
  endif
  for m = modules
    ## Each module's line: its help file's name, then PASS n/n.
    line = regexp (text, ['[^\n]*' filesep() m{1} '\.m \.*[^\n]*'], "match", "once");
    counts = regexpi (line, 'pass\s+(\d+)/(\d+)', "tokens", "once");
    if (isempty (counts) || ! strcmp (counts{1}, counts{2}) || str2double (counts{1}) == 0)
      printf ("pkg test ivc ran no passing tests of %s: \"%s\"\n", m{1}, line);
      failures += 1;
    endif
  endfor

  ## demo catches a failing block and prints "failed"; the demo ends by
  ## saying the text came back.
  text = output_of ("demo ivc_demo");
  if (! isempty (strfind (text, "example 1: failed")) || isempty (strfind (text, "identical to the original")))
    printf ("demo ivc_demo did not run the demo:\n%s\n", text);
    failures += 1;
  endif

  text = output_of ("news ivc");
  if (isempty (strfind (text, ["user-visible changes for ivc " version "\n"])))
    printf ("news ivc does not show an entry for version %s:\n%s\n", version, text);
    failures += 1;
  endif

  text = output_of ("help ivc");
  if (isempty (regexp (text, ['Contents\.m:\s*\n\s*ivc: [^\n]+\n\s*Version ' regexptranslate("escape", version) '\s*\n'], "once")))
    printf ("help ivc does not show Contents.m with the line Version %s:\n%s\n", version, text);
    failures += 1;
  endif
  for m = [modules, {"ivc_demo"}]
    if (isempty (regexp (text, ['\n\s*' m{1} '\s+-'], "once")))
      printf ("help ivc does not list %s\n", m{1});
      failures += 1;
    endif
  endfor
endfunction

## What COMMAND prints, or its error as Octave would show it, so that a
## failing command is reported with the others.
function text = output_of (command)
  try
    text = evalc (command);
  catch err
    text = ["error: " err.message];
  end_try_catch
endfunction
