%IVC_ENCODE_OPEN  Arithmetic-code letters into an open code stream.
%
%   BITS = IVC_ENCODE_OPEN(SYMBOLS, FREQS) codes SYMBOLS(j) under row j of
%   FREQS, for every position j, and returns the open code stream.
%
%   Inputs
%     SYMBOLS  N x 1 column of letters 1..K (values are truncated toward zero).
%              N may be 0 (a 0 x 1 column).
%     FREQS    N x K matrix: row j holds the weights of the K letters at
%              position j. Weights are non-negative and need not sum to 1;
%              each row is scaled to whole counts with a total of at most
%              16384. A positive weight keeps a count of at least 1 unless
%              it is more than about 1e323 times smaller than its row's sum
%              (its scaled value underflows to 0). A row whose sum is below
%              about 1e-304 (exactly: whose scale (16384 - K) / sum leaves the
%              double range) is refused as "All symbol frequencies are 0", and
%              so is every row when K >= 16384 (IVC_DECODE_TERM reports
%              "Internal error: bad symbol!" for such rows). The letter coded
%              at a position must have a positive count.
%   Output
%     BITS     L x 1 column of 0s and 1s, the first bit emitted first; 0 x 1
%              when no letter emitted a bit.
%
%   Stream forms
%     The open stream (this function) stops after the last bit that coding
%     the letters emitted: it is the terminated stream of IVC_ENCODE_TERM
%     without its final group, 2 or more bits shorter. It need not determine
%     its last letters: a decoder reads filler bits past its end, and when the
%     last letters emitted no bit the run stops before them (output 3 of
%     IVC_DECODE_OPEN is then less than N). Use IVC_ENCODE_TERM when the
%     stream must decode to all its letters or is followed by other data.
%
%   Errors (Octave puts "ivc_encode_open: " in front of the text)
%     Two inputs required
%     Too many output arguments
%     Input symbol array must be a column vector
%     Frequency array must have same num of rows as symbol array
%     Input symbol array must be a real, full numeric or logical array
%     Frequency array must be a real, full numeric or logical array
%     Input symbol array is too large for 32-bit counts
%     Frequency array is too large for 32-bit counts
%     Too many positions: at most 134217721 rows can be coded in one call
%     All symbol frequencies are 0             (a row of 0s, a NaN or Inf, K = 0, or K >= 16384)
%     Improper cumulative freq table: frequencies must not be negative and there must be fewer than 16384 symbols  (negative weights whose table falls)
%     Symbol out of range                      (a letter below 1 or above K)
%     Can't encode symbol with zero frequency  (the letter's weight is 0)
%     Couldn't allocate cumulative freq array  (only where the host's allocator returns null)
%     Couldn't allocate bit buffer  (only where the host's allocator returns null)
%     Couldn't allocate memory for converted input  (only where the host's allocator returns null)
%     Can't reallocate memory
%     Couldn't create output array  (only where the host's allocator returns null)
%   Octave and MATLAB end a call whose memory runs out with their own error,
%   so the "Couldn't ..." messages appear only under hosts whose allocators
%   return null (such as the test host). When the bit buffer grows, the
%   console shows
%   "reallocating memory for <n> ints".
%
%   Example
%     freqs = ones(3, 2);
%     bits = ivc_encode_open([2; 1; 2], freqs);              % 1 0 1
%     [letters, used, count] = ivc_decode_open(bits, freqs); % 2 1 2, 3, 3
%     % An open stream need not hold its last letters: here the third comes
%     % back wrong and the fourth not at all. The terminated stream holds them.
%     f = repmat([1 2 1], 4, 1);
%     cut = ivc_decode_open(ivc_encode_open([1; 3; 2; 2], f), f);  % 1 3 1 0
%     whole = ivc_decode_term(ivc_encode_term([1; 3; 2; 2], f), f); % 1 3 2 2
%
%   See also IVC_ENCODE_TERM, IVC_DECODE_OPEN, IVC_DECODE_TERM, IVC_DECODE.

%!shared symbols, freqs
%! ## 600 positions, each under a row of its own: five letters, weights 1..101.
%! n = 600;
%! freqs = 1 + mod ((1:n)' * (1:5) * 37, 101);
%! symbols = 1 + mod (floor ((1:n)' .^ 2 / 7), 5);

%!test  # the example: an open stream, and one that loses its last letters
%! bits = ivc_encode_open ([2; 1; 2], ones (3, 2));
%! assert (bits, [1; 0; 1]);
%! [letters, used, count] = ivc_decode_open (bits, ones (3, 2));
%! assert ({letters, used, count}, {[2; 1; 2], 3, 3});
%! f = repmat ([1 2 1], 4, 1);
%! assert (ivc_decode_open (ivc_encode_open ([1; 3; 2; 2], f), f), [1; 3; 1; 0]);

%!test  # the open stream is the terminated one without its final group of 2 or more bits
%! open = ivc_encode_open (symbols, freqs);
%! term = ivc_encode_term (symbols, freqs);
%! assert (numel (term) >= numel (open) + 2);
%! assert (open, term(1:numel (open)));
%! [letters, used] = ivc_decode_open (term, freqs);
%! assert ({letters, used}, {symbols, numel(open)});

%!error <^ivc_encode_open: Can't encode symbol with zero frequency$> ivc_encode_open (2, [1 0 1])
