## assert_stream_error (module, identifier, text, arg1, arg2, ...)
## Calls module (arg1, arg2, ...) with one output and checks that it fails
## with err.identifier IDENTIFIER and err.message "<module>: <text>" (Octave
## prefixes the module's name and drops one trailing line feed), and that it
## printed nothing before failing. TEXT may be a cell of the texts allowed.
function assert_stream_error (module, identifier, text, varargin)
  err = [];
  console = evalc ("try, feval (module, varargin{:}); catch err, end_try_catch");
  texts = cellstr (text);
  if (isempty (err))
    error ("assert_stream_error: %s did not fail (expected \"%s\")", module, texts{1});
  endif
  reported = cellfun (@(t) reported_message (module, t), texts, "UniformOutput", false);
  if (! any (strcmp (err.message, reported)))
    error ("assert_stream_error: %s failed with \"%s\", expected \"%s\"", module, err.message,
           strjoin (reported, "\" or \""));
  endif
  assert (err.identifier, identifier);
  assert (console, "");
endfunction
