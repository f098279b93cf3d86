%IVC_PACK_BITS  Pack a bit column into bytes, eight bits to a byte.
%
%   BYTES = IVC_PACK_BITS(BITS) packs the bits that the encoders return
%   into a uint8 column for FWRITE: bit 1 goes to the most significant place
%   of byte 1, bit 9 to that of byte 2, and the unused low places of the last
%   byte are 0. IVC_UNPACK_BITS(BYTES, NUMEL(BITS)) gives BITS back.
%
%   Inputs
%     BITS     vector of 0s and 1s (row or column; any empty array is no
%              bits): double, single, any integer class or logical. Every
%              element must be exactly 0 or 1.
%   Output
%     BYTES    ceil(numel(BITS) / 8) x 1 uint8 column.
%
%   IVC_PACK_BITS prints nothing.
%
%   Errors (Octave puts "ivc_pack_bits: " in front; err.identifier is in brackets)
%     One input required                             (ivc:badArgumentCount)
%     Too many output arguments                      (ivc:tooManyOutputs)
%     Input bit array must be a vector               (ivc:bitsNotVector)
%     Input bit array must be a real, full numeric or logical array  (ivc:badBitsClass)
%     Input bit array is too large for 32-bit counts  (ivc:bitsTooLarge)
%     Input bit array must hold only 0s and 1s       (ivc:badBitValue)
%     Couldn't create output array                   (ivc:outOfMemory)
%
%   Example: a stream to a file and back
%     bits = ivc_encode_term([1; 3; 2; 2], repmat([1 2 1], 4, 1));  % 0 0 1 1 1 0 0
%     bytes = ivc_pack_bits(bits);                   % uint8 56: 0011 1000
%     back = ivc_unpack_bits(bytes, numel(bits));    % the 7 bits again
%     nine = ivc_pack_bits([1 0 0 0 0 0 0 1 1]);     % uint8 [129; 128]
%
%   See also IVC_UNPACK_BITS, IVC_ENCODE_TERM, IVC_ENCODE_NEXT.

%!test  # the example: a stream to bytes and back
%! bits = ivc_encode_term ([1; 3; 2; 2], repmat ([1 2 1], 4, 1));
%! bytes = ivc_pack_bits (bits);
%! assert (bytes, uint8 (56));
%! assert (ivc_unpack_bits (bytes, numel (bits)), bits);
%! assert (ivc_pack_bits ([1 0 0 0 0 0 0 1 1]), uint8 ([129; 128]));

%!test  # bit 1 in the high place, the last byte padded with 0s, for every length 0..24
%! bits = double (mod ((1:24)' .^ 2 + (1:24)', 3) == 1);
%! for n = 0:24
%!   padded = [bits(1:n); zeros(8 * ceil (n / 8) - n, 1)];
%!   want = uint8 (reshape (padded, 8, []).' * 2 .^ (7:-1:0)');
%!   bytes = ivc_pack_bits (bits(1:n));
%!   assert (bytes, reshape (want, [], 1));
%!   assert (ivc_unpack_bits (bytes, n), bits(1:n));
%! endfor
%! assert (ivc_pack_bits (logical (bits)), ivc_pack_bits (bits));
%! assert (ivc_pack_bits (int16 (bits')), ivc_pack_bits (bits));

%!error <^ivc_pack_bits: Input bit array must hold only 0s and 1s$> ivc_pack_bits ([0 1 2])
