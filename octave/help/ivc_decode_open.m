%IVC_DECODE_OPEN  Decode an arithmetic code stream; report its open length.
%
%   LETTERS = IVC_DECODE_OPEN(BITS, FREQS)
%   [LETTERS, USED, COUNT] = IVC_DECODE_OPEN(BITS, FREQS) decodes one letter
%   per row of FREQS from BITS and reports how many elements of BITS the
%   open stream of those letters takes.
%
%   Inputs
%     BITS     a row or a column of 0s and 1s (1 x L or L x 1; L may be 0),
%              read in index order. Elements the decoder reads must lie in
%              0..1 (NaN fails). Past the end of BITS it reads 0s up to
%              element 16, then the filler 1 0 1 0 ...
%              Elements other than 0 and 1 are read as the stream format
%              reads them: each of the first 16 adds its truncation (0),
%              each later one enters as the sum 2 * W + B truncated, where W
%              is the decoder's window, so an element just below 1 may read
%              as 1 (1 - 2^-53 does wherever W >= 1) and 0.5 reads as 0.
%              Pass exact 0s and 1s.
%     FREQS    N x K matrix: the rows the stream was written with, one per
%              position (see IVC_ENCODE_OPEN). N may be 0.
%   Outputs
%     LETTERS  N x 1 column of letters 1..K; 0 at positions not decoded.
%     USED     1 x 1: the length of the open stream of the decoded letters
%              (the bits their coding emitted). For the open stream of these
%              letters that is numel(BITS); for a terminated stream it is
%              the stream's length less its final group.
%     COUNT    1 x 1: the number of positions decoded. The run stops after N
%              positions, or earlier, after the first position at which the
%              letters decoded so far account for all of BITS: an open stream
%              whose last letters emitted no bit comes back without them.
%
%   Stream forms
%     IVC_ENCODE_OPEN writes open streams: the shortest form, for a stream
%     that ends where the data ends and whose last letter emitted a bit.
%     IVC_ENCODE_TERM writes terminated streams, which decode to all their
%     letters whatever follows; read those with IVC_DECODE_TERM to learn
%     their length. Both decoders return the same LETTERS and COUNT.
%
%   Errors (Octave puts "ivc_decode_open: " in front of the text)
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
%   Example: the open decoder reads a terminated stream too
%     freqs = repmat([1 2 1], 4, 1);
%     bits = ivc_encode_term([2; 1; 3; 2], freqs);           % 0 1 0 1 1 1 0
%     [letters, used, count] = ivc_decode_open(bits, freqs); % 2 1 3 2, 5, 4
%     open = ivc_encode_open([2; 1; 3; 2], freqs);           % 0 1 0 1 1: 5 bits
%
%   See also IVC_DECODE_TERM, IVC_DECODE, IVC_ENCODE_OPEN, IVC_ENCODE_TERM.

%!shared symbols, freqs
%! ## 600 positions, each under a row of its own: five letters, weights 1..101.
%! n = 600;
%! freqs = 1 + mod ((1:n)' * (1:5) * 37, 101);
%! symbols = 1 + mod (floor ((1:n)' .^ 2 / 7), 5);

%!test  # the example: the open decoder reads a terminated stream too
%! f = repmat ([1 2 1], 4, 1);
%! bits = ivc_encode_term ([2; 1; 3; 2], f);
%! assert (bits, [0; 1; 0; 1; 1; 1; 0]);
%! [letters, used, count] = ivc_decode_open (bits, f);
%! assert ({letters, used, count}, {[2; 1; 3; 2], 5, 4});
%! assert (ivc_encode_open ([2; 1; 3; 2], f), [0; 1; 0; 1; 1]);

%!test  # round trip: every letter from the terminated stream, with the open stream's length
%! open = ivc_encode_open (symbols, freqs);
%! [letters, used, count] = ivc_decode_open (ivc_encode_term (symbols, freqs), freqs);
%! assert ({letters, used, count}, {symbols, numel(open), numel(symbols)});
%! ## From the open stream, whose last letters may be lost: ivc_decode_term's letters and count.
%! [letters, ~, count] = ivc_decode_open (open, freqs);
%! [t_letters, ~, t_count] = ivc_decode_term (open, freqs);
%! assert ({letters, count}, {t_letters, t_count});

%!error <^ivc_decode_open: Input bit array must be a vector$> ivc_decode_open (ones (2, 2), [1 1])
