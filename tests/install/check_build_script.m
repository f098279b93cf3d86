## status = check_build_script (source_root, reference_dir)
## Builds the modules with octave/build_ivc.m into a scratch folder, as a
## user without CMake would, and checks that they are the modules found there,
## that help finds their texts, and that they compute what the modules in
## reference_dir (the CMake build) compute. Returns 0 when all holds.
function status = check_build_script (source_root, reference_dir)
  status = 1;
  modules = {"ivc_encode_term", "ivc_encode_open", "ivc_decode_term", "ivc_decode_open", "ivc_decode", ...
             "ivc_encode_next", "ivc_encode_finish", "ivc_decode_next", ...
             "ivc_pack_bits", "ivc_unpack_bits", "ivc_cost"};
  out = tempname ();
  cleanup = onCleanup (@() rmdir (out, "s"));
  addpath (fullfile (source_root, "octave"));
  evalc ("built = build_ivc (out);");
  if (! strcmp (built, out))
    printf ("build_ivc returned %s, not the folder it was given (%s)\n", built, out);
    return;
  endif

  addpath (out);
  failures = 0;
  for m = modules
    where = which (m{1});
    if (! strcmp (where, fullfile (out, [m{1} ".mex"])))
      printf ("%s resolves to %s, not to the module build_ivc wrote\n", m{1}, where);
      failures += 1;
    endif
    if (! strncmp (get_help_text (m{1}), [upper(m{1}) "  "], numel (m{1}) + 2))
      printf ("help %s does not show its help text\n", m{1});
      failures += 1;
    endif
  endfor
  for demo = {"ivc_demo", "ivc_demo_image", "ivc_demo_io"}
    if (! strcmp (which (demo{1}), fullfile (out, [demo{1} ".m"])))
      printf ("build_ivc did not put %s beside the modules\n", demo{1});
      failures += 1;
    endif
  endfor
  ## Its Version line comes from CMakeLists.txt, as the CMake build's does.
  if (! strcmp (fileread (fullfile (out, "Contents.m")), fileread (fullfile (reference_dir, "Contents.m"))))
    printf ("build_ivc wrote a Contents.m other than the CMake build's\n");
    failures += 1;
  endif
  built_outputs = module_outputs ();

  clear (modules{:});
  rmpath (out);
  addpath (reference_dir);
  failures += compare_module_outputs (built_outputs, module_outputs (), "build_ivc");
  clear (modules{:});

  printf ("build_ivc: %d failures\n", failures);
  status = double (failures > 0);
endfunction
