## value = expected_used (module, terminated_length, open_length)
## The output 2 a test expects from `module`: ivc_decode_term reports the
## terminated-stream length, the other decoders the open-stream length.
function value = expected_used (module, terminated_length, open_length)
  if (strcmp (module, "ivc_decode_term"))
    value = terminated_length;
  else
    value = open_length;
  endif
endfunction
