%IVC_DECODE  Decode an arithmetic code stream (older array interface build).
%
%   LETTERS = IVC_DECODE(BITS, FREQS)
%   [LETTERS, USED, COUNT] = IVC_DECODE(BITS, FREQS)
%
%   IVC_DECODE is IVC_DECODE_OPEN built against the host's older array
%   interface, kept for programs written for it. It takes the same inputs,
%   returns the same outputs and raises the same errors (with "ivc_decode: "
%   in front in Octave); see IVC_DECODE_OPEN for the full description.
%
%   Inputs
%     BITS     a row or a column of 0s and 1s (1 x L or L x 1; L may be 0).
%     FREQS    N x K matrix of the rows the stream was written with.
%   Outputs
%     LETTERS  N x 1 column of letters 1..K; 0 at positions not decoded.
%     USED     1 x 1: the length of the open stream of the decoded letters.
%     COUNT    1 x 1: the number of positions decoded.
%
%   Stream forms
%     Like IVC_DECODE_OPEN it reads either form. From a terminated stream
%     (IVC_ENCODE_TERM) it returns all letters whatever follows, with USED the
%     length less the final group; from an open stream (IVC_ENCODE_OPEN) the
%     last letters may be lost. IVC_DECODE_TERM gives a terminated stream's
%     exact length, to find where it ends in a longer vector.
%
%   Errors (Octave puts "ivc_decode: " in front of the text)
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
%     Couldn't allocate cumulative freq array
%     Couldn't allocate memory for converted input
%     Couldn't create output array
%
%   Example
%     freqs = repmat([1 2 1], 4, 1);
%     bits = ivc_encode_term([2; 1; 3; 2], freqs);       % 0 1 0 1 1 1 0
%     [letters, used, count] = ivc_decode(bits, freqs);  % 2 1 3 2, 5, 4
%
%   See also IVC_DECODE_OPEN, IVC_DECODE_TERM, IVC_ENCODE_TERM.

%!shared symbols, freqs
%! ## 600 positions, each under a row of its own: five letters, weights 1..101.
%! n = 600;
%! freqs = 1 + mod ((1:n)' * (1:5) * 37, 101);
%! symbols = 1 + mod (floor ((1:n)' .^ 2 / 7), 5);

%!test  # the example
%! f = repmat ([1 2 1], 4, 1);
%! bits = ivc_encode_term ([2; 1; 3; 2], f);
%! [letters, used, count] = ivc_decode (bits, f);
%! assert ({letters, used, count}, {[2; 1; 3; 2], 5, 4});

%!test  # all three outputs are ivc_decode_open's, on both stream forms
%! for bits = {ivc_encode_term(symbols, freqs), ivc_encode_open(symbols, freqs)}
%!   out = cell (1, 3);
%!   want = cell (1, 3);
%!   [out{:}] = ivc_decode (bits{1}, freqs);
%!   [want{:}] = ivc_decode_open (bits{1}, freqs);
%!   assert (out, want);
%! endfor
%! assert (ivc_decode (ivc_encode_term (symbols, freqs), freqs), symbols);

%!error <^ivc_decode: Two inputs required$> ivc_decode ([0 1])
