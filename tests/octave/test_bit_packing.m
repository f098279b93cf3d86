## ivc_pack_bits and ivc_unpack_bits in Octave, held to a plain M-code
## packing bit by bit: lengths around the byte boundaries, streams of the
## encoders, every class of bits, and the refusals with their identifiers.

## Bit i (1-based) goes to byte ceil(i / 8), at place 8 - mod(i - 1, 8) - 1.
%!function bytes = reference_pack (bits)
%!  bytes = zeros (ceil (numel (bits) / 8), 1);
%!  for i = 1:numel (bits)
%!    k = floor ((i - 1) / 8) + 1;
%!    bytes(k) += bits(i) * 2^(7 - mod (i - 1, 8));
%!  endfor
%!  bytes = uint8 (bytes);
%!endfunction

%!function bits = reference_unpack (bytes, n)
%!  bits = zeros (n, 1);
%!  for i = 1:n
%!    bits(i) = bitand (bitshift (double (bytes(floor ((i - 1) / 8) + 1)), -(7 - mod (i - 1, 8))), 1);
%!  endfor
%!endfunction

%!function x = cast_to (bits, name)
%!  if (strcmp (name, "logical"))
%!    x = logical (bits);
%!  else
%!    x = cast (bits, name);
%!  endif
%!endfunction

%!test  # every length around the byte boundaries, both ways, against the reference
%! rand ("seed", 3);
%! for n = [0 1 7 8 9 15 16 17 64 1001]
%!   bits = double (rand (n, 1) > 0.5);
%!   bytes = ivc_pack_bits (bits);
%!   assert (class (bytes), "uint8");
%!   assert (size (bytes), [ceil(n / 8), 1]);
%!   assert (bytes, reference_pack (bits));
%!   back = ivc_unpack_bits (bytes, n);
%!   assert (size (back), [n, 1]);
%!   assert (back, bits);
%!   assert (ivc_pack_bits (bits'), bytes);           # a row packs as the column
%! endfor

%!test  # an encoder's stream survives a file of packed bytes
%! rand ("seed", 4);
%! freqs = rand (3000, 20) + 0.01;
%! symbols = randi (20, 3000, 1);
%! stream = ivc_encode_term (symbols, freqs);
%! file = tempname ();
%! cleanup = onCleanup (@() delete (file));
%! fid = fopen (file, "w");
%! fwrite (fid, ivc_pack_bits (stream));
%! fclose (fid);
%! fid = fopen (file, "r");
%! bytes = fread (fid, Inf, "uint8=>uint8");
%! fclose (fid);
%! bits = ivc_unpack_bits (bytes, numel (stream));
%! assert (bits, stream);
%! assert (ivc_decode_term (bits, freqs), symbols);

%!test  # unpacking fewer bits reads none of the padding, whatever it holds
%! bytes = uint8 ([165 255 129]);
%! for n = 0:24
%!   assert (ivc_unpack_bits (bytes, n), reference_unpack (bytes, n));
%!   assert (ivc_unpack_bits (bytes', int32 (n)), reference_unpack (bytes, n));
%! endfor
%! assert (size (ivc_unpack_bits (uint8 ([]), 0)), [0 1]);

%!test  # bits of every class pack alike
%! bits = [1 0 1 1 0 0 1 0 1 1 1];
%! expected = reference_pack (bits);
%! for c = {"double", "single", "int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64", "logical"}
%!   assert (isequal (ivc_pack_bits (cast_to (bits, c{1})), expected), c{1});
%! endfor
%! assert (size (ivc_pack_bits ([])), [0 1]);
%! assert (size (ivc_pack_bits (zeros (0, 3))), [0 1]);

%!test  # a long stream, as the demos pack it
%! rand ("seed", 5);
%! bits = double (rand (2^22 + 5, 1) > 0.3);
%! bytes = ivc_pack_bits (bits);
%! expected = uint8 ((2 .^ (7:-1:0)) * reshape ([bits; zeros(3, 1)], 8, []))';
%! assert (bytes, expected);
%! assert (ivc_unpack_bits (bytes, numel (bits)), bits);

%!test  # the refusals, with their identifiers
%! assert_stream_error ("ivc_pack_bits", "ivc:badArgumentCount", "One input required");
%! assert_stream_error ("ivc_pack_bits", "ivc:badArgumentCount", "One input required", 1, 1);
%! assert_stream_error ("ivc_pack_bits", "ivc:bitsNotVector", "Input bit array must be a vector", ones (2, 2));
%! class_text = "Input bit array must be a real, full numeric or logical array";
%! for bad = {"0101", {1}, [1i 0], sparse([1 0]), struct("a", 1)}
%!   assert_stream_error ("ivc_pack_bits", "ivc:badBitsClass", class_text, bad{1});
%! endfor
%! for bad = {[0 1 2], [0 0.5], [-1 0], [1 NaN], [Inf 1], int8([0 -1]), uint8([1 255])}
%!   assert_stream_error ("ivc_pack_bits", "ivc:badBitValue", "Input bit array must hold only 0s and 1s", bad{1});
%! endfor
%! assert_stream_error ("ivc_unpack_bits", "ivc:badArgumentCount", "Two inputs required", uint8 (1));
%! assert_stream_error ("ivc_unpack_bits", "ivc:bytesNotVector", "Input byte array must be a vector", uint8 (ones (2)), 1);
%! for bad = {[1 2], int8([1 2]), "ab", logical([1 0]), {uint8(1)}}
%!   assert_stream_error ("ivc_unpack_bits", "ivc:badBytesClass", "Input byte array must be a real, full uint8 array", bad{1}, 1);
%! endfor
%! for bad = {[1 2], [], "8", true, 1i, {8}}
%!   assert_stream_error ("ivc_unpack_bits", "ivc:badBitCount", "Bit count must be a real numeric scalar", uint8 ([1 2]), bad{1});
%! endfor
%! value_text = "Bit count must be a whole number from 0 to 8 times the number of bytes";
%! for bad = {17, -1, 2.5, NaN, Inf, -Inf, int8(-3), uint64(17)}
%!   assert_stream_error ("ivc_unpack_bits", "ivc:badBitCount", value_text, uint8 ([1 2]), bad{1});
%! endfor
%! assert_stream_error ("ivc_unpack_bits", "ivc:badBitCount", value_text, uint8 ([]), 1);
%!error <Too many output arguments> [a, b] = ivc_pack_bits ([0 1]);
%!error <Too many output arguments> [a, b] = ivc_unpack_bits (uint8 (1), 8);
