## The help files next to the modules: `help <module>` shows them, every
## message a module really raises is listed in its help byte for byte, and
## each help's example runs and gives the results its comments state.

%!function text = help_of (name)
%!  [text, format] = get_help_text (name);
%!  assert (format, "plain text");
%!endfunction

## The message a call raises, without Octave's "<module>: " prefix and
## without the line feed that Octave drops.
%!function message = message_of (call, nout)
%!  message = "";
%!  try
%!    if (nout > 3)
%!      [~, ~, ~, ~] = evalc_call (call);
%!    elseif (nout > 1)
%!      [~, ~] = evalc_call (call);
%!    else
%!      evalc_call (call);
%!    endif
%!  catch err
%!    message = regexprep (err.message, '^[a-z_]+: ', '');
%!  end_try_catch
%!  assert (! isempty (message), "the call did not fail");
%!endfunction

## Calls run under evalc, so that console lines before a failure stay quiet.
%!function varargout = evalc_call (call)
%!  varargout = cell (1, nargout);
%!  evalc ("[varargout{:}] = call ();");
%!endfunction

%!function check_listed (name, calls)
%!  text = help_of (name);
%!  for i = 1:rows (calls)
%!    message = message_of (calls{i, :});
%!    if (isempty (strfind (text, message)))
%!      error ("help %s does not list the message \"%s\"", name, message);
%!    endif
%!  endfor
%!endfunction

## Runs the lines between "Example" and "See also" of a help text and
## returns the variables they made.
%!function vars = run_example (name)
%!  lines = strsplit (help_of (name), "\n");
%!  first = find (strncmp (strtrim (lines), "Example", 7), 1);
%!  last = find (strncmp (strtrim (lines), "See also", 8), 1);
%!  assert (! isempty (first) && ! isempty (last) && first < last);
%!  vars = eval_quietly (strjoin (lines(first + 1:last - 1), "\n"));
%!endfunction

%!function vars__ = eval_quietly (code__)
%!  evalc (code__);
%!  vars__ = struct ();
%!  for name__ = who ()'
%!    if (! any (strcmp (name__{1}, {"code__", "vars__", "name__"})))
%!      vars__.(name__{1}) = eval (name__{1});
%!    endif
%!  endfor
%!endfunction

%!shared modules, encoders, decoders, rows
%! encoders = {"ivc_encode_term", "ivc_encode_open"};
%! decoders = {"ivc_decode_term", "ivc_decode_open", "ivc_decode"};
%! modules = [encoders, decoders];
%! rows = repmat ([1 2 1], 4, 1);

%!test  # every module has its own help, with its name and calling form
%! for m = modules
%!   name = m{1};
%!   text = help_of (name);
%!   assert (strncmp (text, [upper(name) "  "], numel (name) + 2), "H1 line of %s", name);
%!   if (any (strcmp (name, encoders)))
%!     form = ["BITS = " upper(name) "(SYMBOLS, FREQS)"];
%!   else
%!     form = ["[LETTERS, USED, COUNT] = " upper(name) "(BITS, FREQS)"];
%!   endif
%!   assert (! isempty (strfind (text, form)), "calling form of %s", name);
%!   for section = {"Inputs", "Output", "Stream forms", "Errors", "Example", "See also"}
%!     assert (! isempty (regexp (text, ['\n   ' section{1}], "once")), "help %s has no %s section", name, section{1});
%!   endfor
%!   assert (! isempty (strfind (evalc (["help " name]), upper (name))));
%! endfor

%!test  # the modules are the .mex files; the .m files beside them only hold text
%! for m = modules
%!   assert (regexp (which (m{1}), '\.mex$') > 0, "%s resolves to %s", m{1}, which (m{1}));
%!   assert (exist ([m{1} ".m"], "file") == 2);
%! endfor

%!test  # each message an encoder raises is in its help
%! for m = encoders
%!   e = m{1};
%!   check_listed (e, {
%!     @() feval (e, 1), 1
%!     @() feval (e, [1; 3; 2; 2], rows), 2
%!     @() feval (e, [1 2 3], ones (2, 2)), 1
%!     @() feval (e, [1; 2; 3], ones (2, 2)), 1
%!     @() feval (e, "abcd"', rows), 1
%!     @() feval (e, [1; 3; 2; 2], sparse (rows)), 1
%!     @() feval (e, zeros (0, 1), zeros (0, 2^31)), 1
%!     @() feval (e, [1; 1], zeros (2, 0)), 1
%!     @() feval (e, 1, [1 -0.5 1]), 1
%!     @() feval (e, 4, [1 2 1]), 1
%!     @() feval (e, [1; 2], [1 1; 1 0]), 1});
%! endfor

%!test  # each message a decoder raises is in its help
%! for m = decoders
%!   d = m{1};
%!   check_listed (d, {
%!     @() feval (d, [0 1]), 1
%!     @() feval (d, [0 1], rows), 4
%!     @() feval (d, zeros (0, 0), rows), 1
%!     @() feval (d, "0011", rows), 1
%!     @() feval (d, [0 1], sparse (rows)), 1
%!     @() feval (d, [0 1], zeros (0, 2^31)), 1
%!     @() feval (d, [0 1], zeros (134217722, 0)), 1
%!     @() feval (d, [2 0 1], rows), 1
%!     @() feval (d, [0 1], zeros (1, 3)), 1
%!     @() feval (d, [0 1], [1 -5 1]), 1});
%! endfor

## The message texts that the sources of the modules hold, each without the
## line feed that ends some: adjacent literals are joined as the compiler does.
%!function texts = source_messages ()
%!  root = fileparts (fileparts (fileparts (which ("module_outputs"))));
%!  code = "";
%!  for folder = {"model", "encoder", "decoder", "mex"}
%!    for pattern = {"*.h", "*.cpp"}
%!      for f = dir (fullfile (root, folder{1}, pattern{1}))'
%!        code = [code fileread(fullfile (root, folder{1}, f.name))];
%!      endfor
%!    endfor
%!  endfor
%!  code = regexprep (code, '"\s*\n\s*"', "");
%!  texts = regexprep ([regexp(code, '"((?:[^"\\]|\\.)*)"', "tokens"){:}], '\\n$', "");
%!endfunction

## The messages a help lists: the lines of its Errors section, each without
## the note in brackets that may follow it.
%!function listed = help_messages (name)
%!  lines = strsplit (help_of (name), "\n");
%!  first = find (strncmp (strtrim (lines), "Errors", 6), 1);
%!  assert (! isempty (first), "help %s has no Errors section", name);
%!  listed = {};
%!  for line = lines(first + 1:end)
%!    indent = regexp (line{1}, '^ *', "end");
%!    if (isempty (strtrim (line{1})) || indent < 5)
%!      break;
%!    elseif (indent == 5)
%!      listed{end + 1} = regexprep (strtrim (line{1}), '\s{2,}\(.*$', "");
%!    endif
%!  endfor
%!endfunction

%!test  # every message a help lists is a text the modules can raise
%! known = source_messages ();
%! for m = modules
%!   listed = help_messages (m{1});
%!   assert (numel (listed) >= 10, "help %s lists only %d messages", m{1}, numel (listed));
%!   for i = 1:numel (listed)
%!     assert (any (strcmp (listed{i}, known)), "help %s lists \"%s\", which no source holds", m{1}, listed{i});
%!   endfor
%! endfor

%!test  # the examples run and give what their comments say
%! v = run_example ("ivc_encode_term");
%! assert ({v.bits, v.letters, v.used, v.rest}, {[0; 0; 1; 1; 1; 0; 0], [1; 3; 2; 2], 7, [1; 0; 1; 1]});
%! v = run_example ("ivc_encode_open");
%! assert ({v.bits, v.letters, v.used, v.count}, {[1; 0; 1], [2; 1; 2], 3, 3});
%! assert ({v.cut, v.whole}, {[1; 3; 1; 0], [1; 3; 2; 2]});
%! v = run_example ("ivc_decode_term");
%! assert ({v.first, v.used, v.second}, {[1; 3; 2; 2], 7, [1; 2; 1]});
%! v = run_example ("ivc_decode_open");
%! assert ({v.bits, v.letters, v.used, v.count, v.open}, {[0; 1; 0; 1; 1; 1; 0], [2; 1; 3; 2], 5, 4, [0; 1; 0; 1; 1]});
%! v = run_example ("ivc_decode");
%! assert ({v.bits, v.letters, v.used, v.count}, {[0; 1; 0; 1; 1; 1; 0], [2; 1; 3; 2], 5, 4});

%!test  # Contents lists every module
%! text = help_of ("Contents");
%! for m = modules
%!   assert (! isempty (regexp (text, ['\n\s*' m{1} '\s+-'], "once")), "Contents lists %s", m{1});
%! endfor
