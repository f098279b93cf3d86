% ivc: arithmetic coding with a distribution of its own for every position
% Version @PROJECT_VERSION@
%
% Encoders (symbols N x 1, frequencies N x K -> bits L x 1)
%   ivc_encode_term - terminated stream: decodes whatever follows, length is known
%   ivc_encode_open - open stream: the coded bits only, no final group
%
% Decoders ([letters, used, count] from bits 1 x L or L x 1, frequencies N x K)
%   ivc_decode_term - used = length of the terminated stream of the letters
%   ivc_decode_open - used = length of the open stream of the letters
%   ivc_decode      - ivc_decode_open for the host's older array interface
%
% Streams in pieces (a model that learns as it goes; state [] starts one)
%   ivc_encode_next   - [bits, state] from the next letters and their rows
%   ivc_encode_finish - the end of the stream: terminated (default) or 'open'
%   ivc_decode_next   - [letters, state] for the next rows, from the whole stream
%
% Bits to bytes and back (for fwrite and fread)
%   ivc_pack_bits   - bit column -> uint8 column, the first bit in the high place
%   ivc_unpack_bits - the first nbits bits of a uint8 array -> bit column
%
% Code lengths (compare models without coding)
%   ivc_cost        - each position's bits under the coder's own scaled table
%
% Demo
%   ivc_demo        - compress a text with a context model, decode, compare
%   ivc_demo_image  - code a gray image losslessly, decode pixel by pixel, compare
%
% Building without CMake: octave/build_ivc.m in the source tree compiles the
% modules with the host's own mex command (mkoctfile --mex in Octave).
