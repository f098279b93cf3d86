## status = run_module_tests (mex_dir, test_dir)
## Runs the %! blocks of every test_*.m in test_dir against the modules in
## mex_dir, prints one line per file and "N passed, N failed", and returns 0
## when every test passed (1 otherwise, or when no test ran).
function status = run_module_tests (mex_dir, test_dir)
  addpath (mex_dir);
  addpath (test_dir);
  files = dir (fullfile (test_dir, "test_*.m"));
  passed = 0;
  failed = 0;
  for i = 1:numel (files)
    file = fullfile (test_dir, files(i).name);
    [n, total] = test (file, "quiet", stdout);
    printf ("%s: %d of %d passed\n", files(i).name, n, total);
    passed += n;
    failed += total - n;
  endfor
  printf ("%d passed, %d failed\n", passed, failed);
  status = double (failed > 0 || passed == 0);
endfunction
