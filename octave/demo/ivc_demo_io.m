function io = ivc_demo_io(caller)
%IVC_DEMO_IO  The file handling that the ivc demos share (not called by users).
%
%   IO = IVC_DEMO_IO(CALLER) returns a struct of functions; their messages
%   start with CALLER (e.g. 'ivc_demo'):
%     IO.REFUSE_SAME_FILE(FILE, OUTFILE)  error if OUTFILE is FILE by any path or link
%     OUT = IO.OPEN_OUTPUT(OUTFILE)       a new file beside OUTFILE, made now
%     BYTES = IO.WRITE_OUTPUT(OUT, DATA)  DATA (uint8) written, every step checked
%     DATA = IO.READ_BACK(FILE, BYTES)    exactly BYTES bytes read back (uint8)
%     IO.PUBLISH_OUTPUT(OUT)              renamed into place
%     IO.DISCARD_OUTPUT(OUT)              the new file removed after a failure
%     BYTES = IO.COMMAND_SIZE(COMMAND)    bytes a shell command writes, NaN if it fails
%     BYTES = IO.READ_BYTES(FILE, LIMIT)  a file's bytes (doubles), refused beyond LIMIT;
%       IO.READ_BYTES(FILE, LIMIT, 'uint8') as uint8, an eighth of the memory
%     ID = IO.FILE_IDENTITY(FILE, FOLLOW) canonical name and device/inode
%     Q = IO.SHELL_QUOTE(NAME)            NAME quoted for a POSIX shell, whatever it holds
%     IO.REMOVE_FOLDER(FOLDER)            FOLDER and all it holds removed, without asking
%
%   The output is written to a new file in the output's folder (created
%   exclusively where the host can, so nothing planted there is followed),
%   checked and read back there, and renamed into place last: a failure at
%   any step leaves the output as it was. Reads are bounded, so that a
%   device or a growing file cannot make them run on.
%
%   See also IVC_DEMO, IVC_DEMO_IMAGE.

  if nargin < 1
    caller = 'ivc_demo';
  end
  io.refuse_same_file = @(file, outfile) refuse_same_file(caller, file, outfile);
  io.open_output = @(outfile) open_output(caller, outfile);
  io.write_output = @(out, data) write_output(caller, out, data);
  io.read_back = @(file, file_bytes) read_back(caller, file, file_bytes);
  io.publish_output = @(out) publish_output(caller, out);
  io.discard_output = @discard_output;
  io.command_size = @command_size;
  io.read_bytes = @(file, limit, varargin) read_bytes(caller, file, limit, varargin{:});
  io.file_identity = @file_identity;
  io.shell_quote = @shell_quote;
  io.remove_folder = @remove_folder;
end

function q = shell_quote(name)
  q = ['''' strrep(name, '''', '''\''''') ''''];
end

function remove_folder(folder)
  if exist('OCTAVE_VERSION', 'builtin')
    confirm_recursive_rmdir(false, 'local');
  end
  rmdir(folder, 's');
end

function bytes = read_bytes(caller, file, limit, class_name)
  if nargin < 4
    class_name = 'double';
  end
  fid = fopen(file, 'r');
  if fid < 0
    error('%s: cannot open %s', caller, file);
  end
  closer = onCleanup(@() fclose(fid));
  piece = 2^20;
  pieces = cell(0, 1);
  total = 0;
  while true
    [data, count] = fread(fid, piece, ['uint8=>' class_name]);
    if count > 0
      pieces{end + 1, 1} = data(:); %#ok<AGROW>
      total = total + count;
    end
    if total > limit
      error('%s: %s is larger than %d bytes, the most this demo codes', caller, file, limit);
    end
    if count < piece
      break;
    end
  end
  [message, failed] = ferror(fid);
  if failed
    error('%s: cannot read %s: %s', caller, file, message);
  end
  bytes = vertcat(zeros(0, 1, class_name), pieces{:});
end

function refuse_same_file(caller, file, outfile)
  % The input by any other name (a relative path, a link, a hard link) is
  % still the input: names are compared after resolving the folder, and the
  % device and inode of the output, and of whatever a link there leads to.
  in = file_identity(file, true);
  if isempty(in.name)
    error('%s: cannot open %s', caller, file);
  end
  same = strcmp(in.name, output_name(caller, outfile)) || strcmp(in.name, file_identity(outfile, true).name);
  if ~isempty(in.id)
    same = same || isequal(in.id, file_identity(outfile, false).id) ...
                || isequal(in.id, file_identity(outfile, true).id);
  end
  if same
    error('%s: the output %s is the input file; choose another output', caller, outfile);
  end
end

function id = file_identity(file, follow)
  % name: the canonical path ('' when the file does not exist); id: device and
  % inode where the host gives them (follow: of the link's target).
  id.name = '';
  id.id = [];
  if exist('OCTAVE_VERSION', 'builtin')
    [name, status] = canonicalize_file_name(file);
    if status == 0
      id.name = name;
    end
    if follow
      [info, err] = stat(file);
    else
      [info, err] = lstat(file);
    end
    if err == 0
      id.id = [info.dev info.ino];
    end
  elseif exist(file, 'file')
    [folder, name, ext] = fileparts(file);
    id.name = fullfile(absolute_folder('', folder), [name ext]);
  end
end

function name = output_name(caller, outfile)
  % The output's own entry: its folder resolved, its last name not followed.
  [folder, name, ext] = fileparts(outfile);
  name = fullfile(absolute_folder(caller, folder), [name ext]);
end

function folder = absolute_folder(caller, folder)
  if isempty(folder)
    folder = '.';
  end
  if exist('OCTAVE_VERSION', 'builtin')
    [resolved, status] = canonicalize_file_name(folder);
  else
    [status, attributes] = fileattrib(folder);
    status = ~status;
    resolved = '';
    if status == 0
      resolved = attributes.Name;
    end
  end
  if status ~= 0
    error('%s: the output''s folder %s does not exist', caller, folder);
  end
  folder = resolved;
end

function out = open_output(caller, outfile)
  % What stands at the output's name may only be replaced if it is a plain
  % file or a link; the new file is made now, so that an output that cannot
  % be written is reported before the coding.
  out.file = outfile;
  out.fid = -1;
  out.temporary = '';
  [folder, name, ext] = fileparts(output_name(caller, outfile));
  if exist('OCTAVE_VERSION', 'builtin')
    [info, err] = lstat(outfile);
    if err == 0 && ~S_ISREG(info.mode) && ~S_ISLNK(info.mode)
      error('%s: the output %s exists and is not a plain file', caller, outfile);
    end
    [fid, temporary, message] = mkstemp(fullfile(folder, ['.' name ext '.XXXXXX']));
  else
    if exist(outfile, 'dir')
      error('%s: the output %s exists and is not a plain file', caller, outfile);
    end
    [~, unique_name] = fileparts(tempname());
    temporary = fullfile(folder, ['.' name ext '.' unique_name]);
    [fid, message] = fopen(temporary, 'w');
  end
  if fid < 0
    error('%s: cannot write %s: %s', caller, outfile, message);
  end
  out.fid = fid;
  out.temporary = temporary;
end

function bytes = write_output(caller, out, data)
  % Every count, the flush and the close are checked, and the file's size
  % after closing: Octave's fclose reports no failure of its last flush.
  fid = out.fid;
  count = fwrite(fid, data, 'uint8');
  flushed = fflush(fid);
  [message, failed] = ferror(fid);
  closed = fclose(fid);
  if count ~= numel(data) || flushed ~= 0 || failed || closed ~= 0
    if isempty(message)
      message = 'the write was incomplete';
    end
    error('%s: cannot write %s: %s', caller, out.file, message);
  end
  listing = dir(out.temporary);
  if numel(listing) ~= 1 || listing.bytes ~= numel(data)
    error('%s: cannot write %s: the file holds fewer bytes than were written', caller, out.file);
  end
  bytes = numel(data);
end

function data = read_back(caller, file, file_bytes)
  % Exactly the bytes that were written: one more means the file is not the
  % one written, and no read goes on past that.
  fid = fopen(file, 'r');
  if fid < 0
    error('%s: cannot open %s', caller, file);
  end
  closer = onCleanup(@() fclose(fid));
  [data, count] = fread(fid, file_bytes + 1, 'uint8=>uint8');
  if count ~= file_bytes
    error('%s: %s holds %d bytes where %d were written', caller, file, count, file_bytes);
  end
end

function publish_output(caller, out)
  if exist('OCTAVE_VERSION', 'builtin')
    [err, message] = rename(out.temporary, out.file);
    moved = err == 0;
  else
    [moved, message] = movefile(out.temporary, out.file, 'f');
  end
  if ~moved
    error('%s: cannot write %s: %s', caller, out.file, message);
  end
end

function discard_output(out)
  % After a failure: the new file goes; after success it is already renamed.
  if out.fid >= 0 && any(fopen('all') == out.fid)
    fclose(out.fid);
  end
  if ~isempty(out.temporary) && exist(out.temporary, 'file')
    delete(out.temporary);
  end
end

function bytes = command_size(command)
  % Bytes that a command writes to its output, or NaN if it fails.
  [status, out] = system(['bash -c ''set -o pipefail; ' strrep(command, '''', '''\''''') ' | wc -c''']);
  bytes = str2double(out);
  if status ~= 0 || ~isfinite(bytes)
    bytes = NaN;
  end
end
