## The help files next to the modules: `help <module>` shows them, every
## message a module really raises is listed in its help byte for byte, and
## each help's example runs and gives the results its comments state.

%!function text = help_of (name)
%!  [text, format] = get_help_text (name);
%!  assert (format, "plain text");
%!endfunction

## The message a call with NOUT outputs raises, without Octave's "<module>: "
## prefix and without the line feed that Octave drops, and its identifier.
%!function [message, identifier] = message_of (call, nout)
%!  message = "";
%!  try
%!    out = cell (1, nout);
%!    [out{:}] = evalc_call (call);
%!  catch err
%!    message = regexprep (err.message, '^[a-z_]+: ', '');
%!    identifier = err.identifier;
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

## For the stream modules: the help lists each message on a line of its
## own, with the identifier the call raises in brackets after it.
%!function check_listed_with_identifier (name, calls)
%!  lines = strsplit (help_of (name), "\n");
%!  for i = 1:rows (calls)
%!    [message, identifier] = message_of (calls{i, :});
%!    line = lines(strcmp (regexprep (strtrim (lines), '\s{2,}\(.*$', ""), message));
%!    if (numel (line) != 1)
%!      error ("help %s does not list the message \"%s\" on a line of its own", name, message);
%!    endif
%!    if (isempty (strfind (line{1}, ["(" identifier])))
%!      error ("help %s lists \"%s\" without its identifier %s", name, message, identifier);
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

%!shared modules, encoders, decoders, streams, tools, rows
%! encoders = {"ivc_encode_term", "ivc_encode_open"};
%! decoders = {"ivc_decode_term", "ivc_decode_open", "ivc_decode"};
%! streams = {"ivc_encode_next", "ivc_encode_finish", "ivc_decode_next"};
%! tools = {"ivc_pack_bits", "ivc_unpack_bits", "ivc_cost"};
%! modules = [encoders, decoders, streams, tools];
%! rows = repmat ([1 2 1], 4, 1);

%!test  # every module has its own help, with its name and calling forms
%! forms.ivc_encode_next = {"[BITS, STATE] = IVC_ENCODE_NEXT(SYMBOLS, FREQS, STATE)", ...
%!                          "[BITS, STATE] = IVC_ENCODE_NEXT(SYMBOLS, TABLE, STATE, INDEX)"};
%! forms.ivc_encode_finish = {"BITS = IVC_ENCODE_FINISH(STATE)", "BITS = IVC_ENCODE_FINISH(STATE, FORM)"};
%! forms.ivc_decode_next = {"[LETTERS, STATE] = IVC_DECODE_NEXT(BITS, FREQS, STATE)", ...
%!                          "[LETTERS, STATE] = IVC_DECODE_NEXT(BITS, TABLE, STATE, INDEX)"};
%! forms.ivc_pack_bits = {"BYTES = IVC_PACK_BITS(BITS)"};
%! forms.ivc_unpack_bits = {"BITS = IVC_UNPACK_BITS(BYTES, NBITS)"};
%! forms.ivc_cost = {"COST = IVC_COST(SYMBOLS, FREQS)", "COST = IVC_COST(SYMBOLS, TABLE, INDEX)"};
%! for m = modules
%!   name = m{1};
%!   text = help_of (name);
%!   assert (strncmp (text, [upper(name) "  "], numel (name) + 2), "H1 line of %s", name);
%!   sections = {"Inputs", "Output", "Stream forms", "Errors", "Example", "See also"};
%!   if (any (strcmp (name, encoders)))
%!     form = {["BITS = " upper(name) "(SYMBOLS, FREQS)"]};
%!   elseif (any (strcmp (name, decoders)))
%!     form = {["[LETTERS, USED, COUNT] = " upper(name) "(BITS, FREQS)"]};
%!   elseif (any (strcmp (name, tools)))
%!     form = forms.(name);
%!     sections(strcmp (sections, "Stream forms")) = [];
%!   else
%!     form = forms.(name);
%!     sections{end + 1} = "State";
%!   endif
%!   for f = form
%!     assert (! isempty (strfind (text, f{1})), "calling form %s", f{1});
%!   endfor
%!   for section = sections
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

%!test  # each message a stream module raises is in its help, with its identifier
%! [~, es] = ivc_encode_next ([1; 3], rows(1:2, :), []);
%! [~, ds] = ivc_decode_next ([0 1], rows(1, :), []);
%! edited = es;
%! edited.coder(1) += 1;
%! check_listed_with_identifier ("ivc_encode_next", {
%!   @() ivc_encode_next (1), 1
%!   @() ivc_encode_next ([1; 3], rows(1:2, :), []), 3
%!   @() ivc_encode_next (1, [1 2 1], 5), 1
%!   @() ivc_encode_next (1, [1 2 1], ds), 1
%!   @() ivc_encode_next (1, [1 2 1], edited), 1
%!   @() ivc_encode_next ([1 3], rows(1:2, :), []), 1
%!   @() ivc_encode_next ([1; 2; 3], ones (2, 2), []), 1
%!   @() ivc_encode_next ([1; 3], rows, [], true (1, 2)), 1
%!   @() ivc_encode_next ([1; 3; 2; 2], rows, [], ones (2, 2)), 1
%!   @() ivc_encode_next ([1; 3], rows, [], 1), 1
%!   @() ivc_encode_next ([1; 3], rows, [], [1 5]), 1
%!   @() ivc_encode_next ("ab"', rows(1:2, :), []), 1
%!   @() ivc_encode_next (1, {1}, []), 1
%!   @() ivc_encode_next (zeros (0, 1), zeros (0, 2^31), []), 1
%!   @() ivc_encode_next ([1; 1], zeros (2, 0), []), 1
%!   @() ivc_encode_next (1, [1 -0.5 1], []), 1
%!   @() ivc_encode_next (4, [1 2 1], []), 1
%!   @() ivc_encode_next ([1; 2], [1 1; 1 0], []), 1});
%! check_listed_with_identifier ("ivc_encode_finish", {
%!   @() ivc_encode_finish (), 1
%!   @() ivc_encode_finish ([]), 2
%!   @() ivc_encode_finish (5), 1
%!   @() ivc_encode_finish (ds), 1
%!   @() ivc_encode_finish (edited), 1
%!   @() ivc_encode_finish (es, "closed"), 1});
%! [~, far] = ivc_decode_next ([0 1], rows, []);
%! edited = ds;
%! edited.coder(3) += 1;
%! check_listed_with_identifier ("ivc_decode_next", {
%!   @() ivc_decode_next ([0 1]), 1
%!   @() ivc_decode_next ([0 1], rows, []), 3
%!   @() ivc_decode_next ([0 1], rows, 5), 1
%!   @() ivc_decode_next ([0 1], rows, es), 1
%!   @() ivc_decode_next ([0 1], rows, edited), 1
%!   @() ivc_decode_next (zeros (0, 0), rows, []), 1
%!   @() ivc_decode_next ([0 1], rows, [], "1"), 1
%!   @() ivc_decode_next ([0 1], rows, [], ones (2, 2)), 1
%!   @() ivc_decode_next ([0 1], rows, [], 0), 1
%!   @() ivc_decode_next ("0011", rows, []), 1
%!   @() ivc_decode_next ([0 1], {1}, []), 1
%!   @() ivc_decode_next ([0 1], zeros (0, 2^31), []), 1
%!   @() ivc_decode_next ([0 1], zeros (134217722, 0), []), 1
%!   @() ivc_decode_next ([0 1 1], rows, far), 1
%!   @() ivc_decode_next ([2 0 1], rows, []), 1
%!   @() ivc_decode_next ([0 1], zeros (1, 3), []), 1
%!   @() ivc_decode_next ([0 1], [1 -5 1], []), 1});

%!test  # each message a bit packing module raises is in its help, with its identifier
%! check_listed_with_identifier ("ivc_pack_bits", {
%!   @() ivc_pack_bits (), 1
%!   @() ivc_pack_bits ([0 1]), 2
%!   @() ivc_pack_bits (ones (2, 2)), 1
%!   @() ivc_pack_bits ("0101"), 1
%!   @() ivc_pack_bits ([0 1 2]), 1});
%! check_listed_with_identifier ("ivc_unpack_bits", {
%!   @() ivc_unpack_bits (uint8 (1)), 1
%!   @() ivc_unpack_bits (uint8 (1), 8), 2
%!   @() ivc_unpack_bits (uint8 ([1 2; 3 4]), 8), 1
%!   @() ivc_unpack_bits ([1 2], 8), 1
%!   @() ivc_unpack_bits (uint8 (1), [1 2]), 1
%!   @() ivc_unpack_bits (uint8 (1), 9), 1});

%!test  # each message ivc_cost raises is in its help, with its identifier
%! check_listed_with_identifier ("ivc_cost", {
%!   @() ivc_cost (1), 1
%!   @() ivc_cost (1, [1 2 1]), 2
%!   @() ivc_cost ([1 2], rows(1:2, :)), 1
%!   @() ivc_cost ([1; 2; 3], rows(1:2, :)), 1
%!   @() ivc_cost ([1; 2], rows, "ab"), 1
%!   @() ivc_cost ([1; 2], rows, ones (2, 2)), 1
%!   @() ivc_cost ([1; 2], rows, 1), 1
%!   @() ivc_cost ([1; 2], rows, [1 5]), 1
%!   @() ivc_cost ("ab"', rows(1:2, :)), 1
%!   @() ivc_cost (1, {1}), 1
%!   @() ivc_cost (zeros (0, 1), zeros (0, 2^31)), 1
%!   @() ivc_cost ([1; 1], zeros (2, 0)), 1
%!   @() ivc_cost (1, [1 -0.5 1]), 1
%!   @() ivc_cost (4, [1 2 1]), 1
%!   @() ivc_cost ([1; 2], [1 1; 1 0]), 1});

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

%!test  # what K >= 16384 gives is what the help says, on the message's own line
%! wide = ones (1, 16384);
%! calls = {"ivc_encode_term", @() ivc_encode_term (1, wide), 1
%!          "ivc_encode_open", @() ivc_encode_open (1, wide), 1
%!          "ivc_encode_next", @() ivc_encode_next (1, wide, []), 1
%!          "ivc_cost", @() ivc_cost (1, wide), 1
%!          "ivc_decode_term", @() ivc_decode_term ([0 1], wide), 1
%!          "ivc_decode_open", @() ivc_decode_open ([0 1], wide), 1
%!          "ivc_decode", @() ivc_decode ([0 1], wide), 1
%!          "ivc_decode_next", @() ivc_decode_next ([0 1], wide, []), 1};
%! for i = 1:size (calls, 1)
%!   message = message_of (calls{i, 2:3});
%!   lines = strsplit (help_of (calls{i, 1}), "\n");
%!   line = lines(strncmp (strtrim (lines), message, numel (message)));
%!   assert (numel (line) == 1 && ! isempty (strfind (line{1}, "K >= 16384")),
%!           "help %s does not say that K >= 16384 gives \"%s\"", calls{i, 1}, message);
%! endfor

%!test  # every message a help lists is a text the modules can raise
%! known = source_messages ();
%! for m = modules
%!   listed = help_messages (m{1});
%!   least = 10 - 4 * any (strcmp (m{1}, [{"ivc_encode_finish"}, tools]));   # fewer ways to fail
%!   assert (numel (listed) >= least, "help %s lists only %d messages", m{1}, numel (listed));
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
%! v = run_example ("ivc_encode_next");
%! assert ({v.b1, size(v.b2), v.b3, v.bits, v.same, v.picked}, {0, [0 1], [0; 1; 1], [0; 0; 1; 1; 1; 0; 0], true, true});
%! v = run_example ("ivc_encode_finish");
%! assert ({v.head, v.term, v.open, v.same, v.more, v.again, v.empty},
%!         {[0; 0; 1; 1], [0; 0; 1; 1; 1; 0; 0], [0; 0; 1; 1], true, [1; 0], true, [0; 1]});
%! v = run_example ("ivc_decode_next");
%! assert ({v.letters, v.state.used, v.state.count, v.same, v.rest, v.picked},
%!         {[1; 3; 2; 2], 7, 4, true, [1; 0; 1; 1], [1; 3; 2; 1]});
%! v = run_example ("ivc_pack_bits");
%! assert ({v.bits, v.bytes, v.back, v.nine}, {[0; 0; 1; 1; 1; 0; 0], uint8(56), [0; 0; 1; 1; 1; 0; 0], uint8([129; 128])});
%! v = run_example ("ivc_unpack_bits");
%! assert ({v.bits, v.same}, {[1; 0; 0; 0; 0; 0; 0; 1; 1], true});
%! v = run_example ("ivc_cost");
%! assert (v.cost, [2; 2; 1; 1], 1e-3);
%! assert ({round(v.total * 1e8) / 1e8, v.stream}, {6.00000001, 7});
%! assert (v.picked, [2; 2; 1; 0.585], 1e-3);

%!test  # Contents lists every module
%! text = help_of ("Contents");
%! for m = modules
%!   assert (! isempty (regexp (text, ['\n\s*' m{1} '\s+-'], "once")), "Contents lists %s", m{1});
%! endfor
