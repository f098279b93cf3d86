## failures = compare_module_outputs (got, expected, what)
## Prints each case where two results of module_outputs differ and returns
## how many did.
function failures = compare_module_outputs (got, expected, what)
  failures = 0;
  if (! isequal (size (got), size (expected)))
    printf ("%s: %d results, the reference has %d\n", what, rows (got), rows (expected));
    failures = 1;
    return;
  endif
  for i = 1:rows (got)
    if (! isequal (got(i, :), expected(i, :)))
      printf ("%s: %s differs from the reference on case %d\n", what, got{i, 1}, got{i, 2});
      failures += 1;
    endif
  endfor
endfunction
