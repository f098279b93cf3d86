function outdir = build_ivc(outdir)
%BUILD_IVC  Compile the ivc modules with the host's own mex command.
%
%   BUILD_IVC compiles ivc_encode_term, ivc_encode_open, ivc_decode_term,
%   ivc_decode_open, ivc_decode, ivc_encode_next, ivc_encode_finish and
%   ivc_decode_next from the sources of this tree into the
%   folder build-ivc at its top, and copies their help files and IVC_DEMO
%   next to them.
%   BUILD_IVC(OUTDIR) builds into OUTDIR instead. OUT = BUILD_IVC(...)
%   returns the folder. Afterwards: addpath(OUT); help ivc_encode_term
%
%   In GNU Octave the modules are built with mkoctfile --mex (Debian:
%   apt-get install octave-dev). In MATLAB they are built with mex, which
%   needs a C++17 compiler (mex -setup C++). No CMake is involved.
%
%   See also IVC_ENCODE_TERM, IVC_DECODE_TERM.

  root = fileparts(fileparts(mfilename('fullpath')));
  if nargin < 1 || isempty(outdir)
    outdir = fullfile(root, 'build-ivc');
  end
  if ~exist(outdir, 'dir')
    mkdir(outdir);
  end

  % The core is every source of model/, encoder/ and decoder/; the shared host
  % binding is every source of mex/ that is not a module's entry file.
  entries = {'ivc_encode_term', 'ivc_encode_open', 'ivc_decode_term', 'ivc_decode_open', ...
             'ivc_encode_next', 'ivc_encode_finish', 'ivc_decode_next'};
  shared = [sources_in(root, 'model'), sources_in(root, 'encoder'), sources_in(root, 'decoder'), ...
            setdiff(sources_in(root, 'mex'), strcat(fullfile(root, 'mex'), filesep, entries, '.cpp'))];
  % ivc_decode is ivc_decode_open built for the host's older array interface.
  modules = [entries; strcat(fullfile(root, 'mex'), filesep, entries, '.cpp'); repmat({{}}, 1, numel(entries))];
  modules(:, end + 1) = {'ivc_decode'; fullfile(root, 'mex', 'ivc_decode_open.cpp'); {'-DIVC_LEGACY_ARRAY_API'}};

  objdir = tempname();
  mkdir(objdir);
  cleanup = onCleanup(@() remove_folder(objdir));
  if exist('OCTAVE_VERSION', 'builtin')
    build_in_octave(root, outdir, objdir, shared, modules);
  else
    build_in_matlab(root, outdir, objdir, shared, modules);
  end

  % The help files and the demo go beside the modules: one addpath gives all.
  help_files = dir(fullfile(root, 'octave', 'help', '*.m'));
  for i = 1:numel(help_files)
    copyfile(fullfile(root, 'octave', 'help', help_files(i).name), outdir);
  end
  copyfile(fullfile(root, 'octave', 'demo', 'ivc_demo.m'), outdir);
  fprintf('build_ivc: the modules are in %s\n  addpath(''%s'')\n', outdir, outdir);
end

function build_in_octave(root, outdir, objdir, shared, modules)
  % Octave has one matrix constructor for both array interfaces. Encoder and
  % decoder must round every step of the scaling alike: C++17, no contraction
  % into fused multiply-adds, never fast-math.
  defines = {['-I' root], '-DmxCreateDoubleMatrix_700=mxCreateDoubleMatrix'};
  old_flags = getenv('CXXFLAGS');
  restore = onCleanup(@() setenv('CXXFLAGS', old_flags));
  setenv('CXXFLAGS', [strtrim(mkoctfile('-p', 'CXXFLAGS')) ' -std=c++17 -ffp-contract=off -fno-fast-math']);

  objects = compile_all(shared, objdir, '.o', @(src, obj) mkoctfile('--mex', '-c', defines{:}, src, '-o', obj));
  % Only mexFunction stays global, so the core's symbols stay private.
  version_script = ['-Wl,--version-script=' fullfile(root, 'mex', 'mexFunction.map')];
  for m = 1:size(modules, 2)
    [name, entry, extra] = modules{:, m};
    entry_object = fullfile(objdir, [name '.o']);
    mkoctfile('--mex', '-c', defines{:}, extra{:}, entry, '-o', entry_object);
    mkoctfile('--mex', '-o', fullfile(outdir, [name '.mex']), entry_object, objects{:}, version_script);
  end
end

function build_in_matlab(root, outdir, objdir, shared, modules)
  % The four current modules bind mxCreateDoubleMatrix_700: MATLAB's 32-bit
  % array interface (-compatibleArrayDims).
  if ispc()
    flags = {'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise'};
    suffix = '.obj';
  else
    flags = {'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off -fno-fast-math'};
    suffix = '.o';
  end
  common = [{'-compatibleArrayDims', ['-I' root]}, flags];
  objects = compile_all(shared, objdir, suffix, @(src, obj) mex(common{:}, '-c', src, '-outdir', objdir));
  for m = 1:size(modules, 2)
    [name, entry, extra] = modules{:, m};
    mex(common{:}, extra{:}, entry, objects{:}, '-outdir', outdir, '-output', name);
  end
end

function objects = compile_all(sources, objdir, suffix, compile)
  % Objects are named after their sources, which must differ in name.
  [~, bases] = cellfun(@fileparts, sources, 'UniformOutput', false);
  if numel(unique(bases)) < numel(bases)
    error('build_ivc: two sources share a file name; their objects would collide');
  end
  objects = cell(size(sources));
  for i = 1:numel(sources)
    [~, base] = fileparts(sources{i});
    objects{i} = fullfile(objdir, [base suffix]);
    compile(sources{i}, objects{i});
  end
end

function files = sources_in(root, folder)
  listing = dir(fullfile(root, folder, '*.cpp'));
  files = sort(strcat(fullfile(root, folder), filesep, {listing.name}));
end

function remove_folder(folder)
  if exist(folder, 'dir')
    rmdir(folder, 's');
  end
end
