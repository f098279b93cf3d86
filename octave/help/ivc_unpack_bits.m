%IVC_UNPACK_BITS  The bits of a byte array, as a column of 0s and 1s.
%
%   BITS = IVC_UNPACK_BITS(BYTES, NBITS) returns the first NBITS bits of
%   BYTES, the most significant bit of each byte first: the inverse of
%   IVC_PACK_BITS, and the bit column that the decoders take. The bits of
%   BYTES after the first NBITS (the padding of the last byte) are not read.
%
%   Inputs
%     BYTES    vector of class uint8 (row or column; any empty array is no
%              bytes), for instance from FREAD(FID, Inf, 'uint8=>uint8').
%     NBITS    the number of bits: a real numeric scalar (double or an
%              integer class) holding a whole number from 0 to 8 * numel(BYTES).
%   Output
%     BITS     NBITS x 1 column of 0s and 1s (double).
%
%   IVC_UNPACK_BITS prints nothing.
%
%   Errors (Octave puts "ivc_unpack_bits: " in front; err.identifier is in brackets)
%     Two inputs required                            (ivc:badArgumentCount)
%     Too many output arguments                      (ivc:tooManyOutputs)
%     Input byte array must be a vector              (ivc:bytesNotVector)
%     Input byte array must be a real, full uint8 array  (ivc:badBytesClass)
%     Bit count must be a real numeric scalar        (ivc:badBitCount)
%     Bit count must be a whole number from 0 to 8 times the number of bytes  (ivc:badBitCount)
%     Input bit array is too large for 32-bit counts  (ivc:bitsTooLarge)
%     Couldn't create output array                   (ivc:outOfMemory)
%
%   Example: the bits of two bytes, and a stream read back
%     bits = ivc_unpack_bits(uint8([129; 128]), 9);  % 1 0 0 0 0 0 0 1 1
%     stream = ivc_encode_term([1; 3; 2; 2], repmat([1 2 1], 4, 1));
%     back = ivc_unpack_bits(ivc_pack_bits(stream), numel(stream));
%     same = isequal(back, stream);                  % true
%
%   See also IVC_PACK_BITS, IVC_DECODE_TERM, IVC_DECODE_NEXT.

%!test  # the example: the bits of two bytes, and a stream read back
%! assert (ivc_unpack_bits (uint8 ([129; 128]), 9), [1; 0; 0; 0; 0; 0; 0; 1; 1]);
%! stream = ivc_encode_term ([1; 3; 2; 2], repmat ([1 2 1], 4, 1));
%! assert (ivc_unpack_bits (ivc_pack_bits (stream), numel (stream)), stream);

%!test  # the padding of the last byte is not read; a row of bytes and an integer count work alike
%! assert (ivc_unpack_bits (uint8 (255), 3), [1; 1; 1]);
%! assert (ivc_unpack_bits (uint8 ([170 15]), int32 (12)), [1; 0; 1; 0; 1; 0; 1; 0; 0; 0; 0; 0]);
%! assert (ivc_unpack_bits (uint8 ([]), 0), zeros (0, 1));
%! bytes = uint8 (mod ((0:99)' * 37, 256));
%! bits = ivc_unpack_bits (bytes, 800);
%! assert (ivc_pack_bits (bits), bytes);

%!error <^ivc_unpack_bits: Bit count must be a whole number from 0 to 8 times the number of bytes$>
%! ivc_unpack_bits (uint8 (1), 9);
