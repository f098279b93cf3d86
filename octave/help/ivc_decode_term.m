%IVC_DECODE_TERM  Decode an arithmetic code stream; report its terminated length.
%
%   LETTERS = IVC_DECODE_TERM(BITS, FREQS)
%   [LETTERS, USED, COUNT] = IVC_DECODE_TERM(BITS, FREQS) decodes one letter
%   per row of FREQS from BITS and reports how many elements of BITS the
%   terminated stream of those letters takes.
%
%   Inputs
%     BITS     a row or a column of 0s and 1s (1 x L or L x 1; L may be 0),
%              read in index order. Elements the decoder reads must lie in
%              0..1 (NaN fails); it reads up to 14 elements past the end of a
%              terminated stream and no further. Past the end of BITS it reads
%              0s up to element 16, then the filler 1 0 1 0 ...
%              Elements other than 0 and 1 are read as the stream format
%              reads them: each of the first 16 adds its truncation (0),
%              each later one enters as the sum 2 * W + B truncated, where W
%              is the decoder's window, so an element just below 1 may read
%              as 1 (1 - 2^-53 does wherever W >= 1) and 0.5 reads as 0.
%              Pass exact 0s and 1s.
%     FREQS    N x K matrix: the rows the stream was written with, one per
%              position (see IVC_ENCODE_TERM). N may be 0.
%   Outputs
%     LETTERS  N x 1 column of letters 1..K; 0 at positions not decoded.
%     USED     1 x 1: the length of the terminated stream of the decoded
%              letters. For a terminated stream under its own rows this is
%              its exact length, whatever follows it: the next data in a
%              longer vector starts at BITS(USED + 1). USED > numel(BITS)
%              shows that BITS does not begin with a whole terminated stream.
%     COUNT    1 x 1: the number of positions decoded. The run stops after N
%              positions, or earlier, after the first position at which the
%              letters decoded so far account for all of BITS (this ends an
%              open stream whose last letters emitted no bit).
%
%   Stream forms
%     IVC_ENCODE_TERM writes terminated streams: they decode to all their
%     letters whatever follows. IVC_ENCODE_OPEN writes open streams, which may
%     lose their last letters. Any vector of valid bits decodes to some
%     letters without an error: the stream has no check of its own, and
%     USED and COUNT are what betray a cut or foreign one. IVC_DECODE_OPEN
%     returns the same LETTERS and COUNT, with USED the open stream's length.
%
%   Errors (Octave puts "ivc_decode_term: " in front of the text)
%     Two inputs required
%     Too many output arguments
%     Input bit array must be a vector
%     Input bit array must be a real, full numeric or logical array
%     Frequency array must be a real, full numeric or logical array
%     Input bit array is too large for 32-bit counts
%     Frequency array is too large for 32-bit counts
%     Too many positions: at most 134217721 rows can be coded in one call
%     bad input bit!                (an element read is below 0, above 1 or NaN)
%     Internal error: bad symbol!   (a row of 0s, a NaN or Inf, K = 0, or K >= 16384;
%                                    the console first shows
%                                    "cf[0]=.., cf[1]=.., cf[2]=.., cum=..")
%     Internal error: bad range!    (not met under rows that scale properly)
%     Improper cumulative freq table: frequencies must not be negative and there must be fewer than 16384 symbols
%     Couldn't allocate cumulative freq array  (only where the host's allocator returns null)
%     Couldn't allocate memory for converted input  (only where the host's allocator returns null)
%     Couldn't create output array  (only where the host's allocator returns null)
%
%   Example: two terminated streams in one vector, split again
%     f1 = repmat([1 2 1], 4, 1);   f2 = repmat([5 1], 3, 1);
%     bits = [ivc_encode_term([1; 3; 2; 2], f1); ivc_encode_term([1; 2; 1], f2)];
%     [first, used] = ivc_decode_term(bits, f1);          % 1 3 2 2, used 7
%     second = ivc_decode_term(bits(used + 1:end), f2);   % 1 2 1
%
%   See also IVC_DECODE_OPEN, IVC_DECODE, IVC_ENCODE_TERM, IVC_ENCODE_OPEN.

%!shared symbols, freqs
%! ## 600 positions, each under a row of its own: five letters, weights 1..101.
%! n = 600;
%! freqs = 1 + mod ((1:n)' * (1:5) * 37, 101);
%! symbols = 1 + mod (floor ((1:n)' .^ 2 / 7), 5);

%!test  # the example: two terminated streams in one vector, split again
%! f1 = repmat ([1 2 1], 4, 1);
%! f2 = repmat ([5 1], 3, 1);
%! bits = [ivc_encode_term([1; 3; 2; 2], f1); ivc_encode_term([1; 2; 1], f2)];
%! [first, used] = ivc_decode_term (bits, f1);
%! assert ({first, used}, {[1; 3; 2; 2], 7});
%! assert (ivc_decode_term (bits(used + 1:end), f2), [1; 2; 1]);

%!test  # three streams back to back, as a row: each ends where output 2 says
%! a = ivc_encode_term (symbols, freqs);
%! b = ivc_encode_term (min (symbols(1:7), 4), freqs(1:7, 1:4) + 1);
%! c = ivc_encode_term (symbols(1:0), freqs(1:0, :));
%! bits = [a; b; c; 1]';
%! [letters, used, count] = ivc_decode_term (bits, freqs);
%! assert ({letters, used, count}, {symbols, numel(a), numel(symbols)});
%! rest = bits(used + 1:end);
%! [letters, used] = ivc_decode_term (rest, freqs(1:7, 1:4) + 1);
%! assert ({letters, used}, {min(symbols(1:7), 4), numel(b)});
%! assert (rest(used + 1:end), [c; 1]');

%!error <^ivc_decode_term: bad input bit!$> ivc_decode_term ([0 2 0], [1 1])
