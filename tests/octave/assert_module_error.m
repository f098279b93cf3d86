## assert_module_error (module, text, arg1, arg2, ...)
## Calls module (arg1, arg2, ...) with one output and checks that it fails with
## exactly "<module>: <text>": Octave prefixes the module's name and drops one
## trailing line feed.
function assert_module_error (module, text, varargin)
  try
    feval (module, varargin{:});
  catch err
    assert (err.message, reported_message (module, text));
    return;
  end_try_catch
  error ("assert_module_error: %s did not fail (expected \"%s\")", module, text);
endfunction
