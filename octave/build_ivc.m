function outdir = build_ivc(outdir)
%BUILD_IVC  Compile the ivc modules with the host's own mex command.
%
%   BUILD_IVC compiles ivc_encode_term, ivc_encode_open, ivc_decode_term,
%   ivc_decode_open, ivc_decode, ivc_encode_next, ivc_encode_finish,
%   ivc_decode_next, ivc_pack_bits and ivc_unpack_bits from the sources of
%   this tree into the folder build-ivc at its top, and copies their help
%   files and IVC_DEMO next to them.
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

  % Sources, modules, definitions and flags come from ivc.mk, the build
  % description that every build of the tree reads.
  build = read_build_description(fullfile(root, 'ivc.mk'));
  shared = strcat(root, filesep, [build.IVC_CORE_SOURCES, build.IVC_BINDING_SOURCES, build.IVC_TOOL_SOURCES]);
  names = [build.IVC_MODULES, build.IVC_STREAM_MODULES, build.IVC_TOOL_MODULES];
  modules = cell(3, numel(names));
  for m = 1:numel(names)
    entry = described(build, ['IVC_ENTRY_' names{m}], names(m));
    defines = strcat('-D', described(build, ['IVC_DEFINES_' names{m}], {}));
    modules(:, m) = {names{m}; fullfile(root, 'mex', [entry{1} '.cpp']); defines};
  end

  objdir = tempname();
  mkdir(objdir);
  cleanup = onCleanup(@() remove_folder(objdir));
  if exist('OCTAVE_VERSION', 'builtin')
    build_in_octave(root, build, outdir, objdir, shared, modules);
  else
    build_in_matlab(root, build, outdir, objdir, shared, modules);
  end

  % The help files and the demo go beside the modules: one addpath gives all.
  help_files = dir(fullfile(root, 'octave', 'help', 'ivc_*.m'));
  for i = 1:numel(help_files)
    copyfile(fullfile(root, 'octave', 'help', help_files(i).name), outdir);
  end
  write_contents(root, outdir);
  demo_files = dir(fullfile(root, 'octave', 'demo', 'ivc_demo*.m'));
  for i = 1:numel(demo_files)
    copyfile(fullfile(root, 'octave', 'demo', demo_files(i).name), outdir);
  end
  fprintf('build_ivc: the modules are in %s\n  addpath(''%s'')\n', outdir, outdir);
end

% Contents.m with its Version line: the project's version, which
% CMakeLists.txt holds (CMake's builds fill in the same line).
function write_contents(root, outdir)
  project = fileread(fullfile(root, 'CMakeLists.txt'));
  version = regexp(project, 'project\(ivc\s+VERSION\s+([0-9.]+)', 'tokens', 'once');
  if isempty(version)
    error('build_ivc: no project version in %s', fullfile(root, 'CMakeLists.txt'));
  end
  text = strrep(fileread(fullfile(root, 'octave', 'help', 'Contents.m')), '@PROJECT_VERSION@', version{1});
  fid = fopen(fullfile(outdir, 'Contents.m'), 'w');
  if fid < 0
    error('build_ivc: cannot write %s', fullfile(outdir, 'Contents.m'));
  end
  fwrite(fid, text);
  fclose(fid);
end

function build_in_octave(root, build, outdir, objdir, shared, modules)
  % The flags and the export map are those that ivc.mk gives every build.
  defines = [{['-I' root]}, strcat('-D', build.IVC_OCTAVE_DEFINES)];
  flags = [{['-std=c++' build.IVC_CXX_STANDARD{1}]}, build.IVC_FP_FLAGS, build.IVC_CODE_FLAGS, ...
           build.IVC_HOST_OPTIMISE_FLAGS];
  if ~isempty(regexp(computer(), '^i[3-6]86', 'once'))
    flags = [flags, build.IVC_FP_FLAGS_X86_32];
  end
  old_flags = getenv('CXXFLAGS');
  restore = onCleanup(@() setenv('CXXFLAGS', old_flags));
  setenv('CXXFLAGS', strjoin([{strtrim(mkoctfile('-p', 'CXXFLAGS'))}, flags], ' '));

  objects = compile_all(shared, objdir, '.o', @(src, obj) mkoctfile('--mex', '-c', defines{:}, src, '-o', obj));
  version_script = ['-Wl,--version-script=' fullfile(root, build.IVC_EXPORT_MAP{1})];
  for m = 1:size(modules, 2)
    [name, entry, extra] = modules{:, m};
    entry_object = fullfile(objdir, [name '.o']);
    mkoctfile('--mex', '-c', defines{:}, extra{:}, entry, '-o', entry_object);
    mkoctfile('--mex', '-o', fullfile(outdir, [name '.mex']), entry_object, objects{:}, version_script);
  end
end

function build_in_matlab(root, build, outdir, objdir, shared, modules)
  % The modules bind mxCreateDoubleMatrix_700: MATLAB's 32-bit array
  % interface (-compatibleArrayDims).
  if ispc()
    flags = {['COMPFLAGS=$COMPFLAGS ' strjoin(build.IVC_MSVC_FLAGS, ' ')]};
    suffix = '.obj';
  else
    flags = {['CXXFLAGS=$CXXFLAGS ' strjoin([{['-std=c++' build.IVC_CXX_STANDARD{1}]}, build.IVC_FP_FLAGS, build.IVC_CODE_FLAGS], ' ')], ...
             ['CXXOPTIMFLAGS=$CXXOPTIMFLAGS ' strjoin(build.IVC_HOST_OPTIMISE_FLAGS, ' ')]};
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

function build = read_build_description(file)
  % Every `NAME := words` line of ivc.mk as a field NAME holding its words;
  % a backslash at the end of a line continues it.
  text = fileread(file);
  text = regexprep(text, '\\\r?\n', ' ');
  build = struct();
  for line = regexp(text, '\r?\n', 'split')
    tokens = regexp(line{1}, '^([A-Za-z0-9_]+)\s*:=\s*(.*?)\s*$', 'tokens', 'once');
    if ~isempty(tokens)
      build.(tokens{1}) = strsplit(tokens{2});
    end
  end
end

function words = described(build, name, default)
  if isfield(build, name)
    words = build.(name);
  else
    words = default;
  end
end

function remove_folder(folder)
  if exist(folder, 'dir')
    rmdir(folder, 's');
  end
end
