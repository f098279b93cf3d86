## status = check_installed_package (prefix, reference_dir)
## Runs in a session that has loaded the ivc package installed under prefix:
## the modules must be the package's .mex files, help must show their
## texts and the package's description must print, the packaged demo must
## run, and the modules must compute what those in reference_dir (the CMake
## build) compute. Returns 0 when all holds.
function status = check_installed_package (prefix, reference_dir)
  modules = {"ivc_encode_term", "ivc_encode_open", "ivc_decode_term", "ivc_decode_open", "ivc_decode", ...
             "ivc_encode_next", "ivc_encode_finish", "ivc_decode_next"};
  failures = 0;
  for m = modules
    where = which (m{1});
    if (! strncmp (where, prefix, numel (prefix)) || isempty (regexp (where, '\.mex$', "once")))
      printf ("%s resolves to %s, not to a module of the package under %s\n", m{1}, where, prefix);
      failures += 1;
    endif
  endfor
  for name = [modules, {"ivc_demo"}]
    text = evalc (["help " name{1}]);
    if (isempty (strfind (text, upper (name{1}))))
      printf ("help %s does not show its help text\n", name{1});
      failures += 1;
    endif
  endfor
  description = evalc ("pkg describe -verbose ivc");
  for want = [modules, {"ivc_demo", "Loaded"}]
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

  packaged_outputs = module_outputs ();
  pkg unload ivc
  clear (modules{:});
  addpath (reference_dir);
  failures += compare_module_outputs (packaged_outputs, module_outputs (), "package");

  printf ("package: %d failures\n", failures);
  status = double (failures > 0);
endfunction
