## reported = reported_message (module, text)
## The err.message Octave gives for TEXT raised by MODULE: the module's name
## and ": " in front, one trailing line feed dropped.
function reported = reported_message (module, text)
  if (numel (text) > 0 && text(end) == "\n")
    text = text(1:end-1);
  endif
  reported = [module ": " text];
endfunction
