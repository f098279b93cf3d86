## post_install (desc)
## pkg install calls this once the package's files are in place. pkg puts the
## modules (.mex) into the package's architecture folder and the help files
## into the shared one, but Octave takes a MEX module's help text only from
## the .m file in the module's own folder: without this, `help
## ivc_encode_term` says "not documented". So each module's help file moves
## next to its module. Calls still run the module: where a folder holds both
## name.mex and name.m, Octave calls the .mex. test and pkg test find the
## tests in the help file there.
function post_install (desc)
  ## The folder pkg's getarch names (not callable from here).
  arch = [__octave_config_info__("canonical_host_type"), "-", __octave_config_info__("api_version")];
  archdir = fullfile (desc.archprefix, arch);
  modules = dir (fullfile (archdir, "*.mex"));
  if (isempty (modules))
    error ("ivc: pkg install left no modules in %s", archdir);
  endif
  for i = 1:numel (modules)
    [~, name] = fileparts (modules(i).name);
    help_file = fullfile (desc.dir, [name ".m"]);
    if (! isfile (help_file))
      error ("ivc: the module %s has no help file %s", name, help_file);
    endif
    [status, message] = movefile (help_file, archdir);
    if (! status)
      error ("ivc: could not move %s to %s: %s", help_file, archdir, message);
    endif
  endfor
endfunction
