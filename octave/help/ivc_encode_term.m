%IVC_ENCODE_TERM  Arithmetic-code letters into a terminated code stream.
%
%   BITS = IVC_ENCODE_TERM(SYMBOLS, FREQS) codes SYMBOLS(j) under row j of
%   FREQS, for every position j, and returns the terminated code stream.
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
%     BITS     L x 1 column of 0s and 1s, the first bit emitted first.
%
%   Stream forms
%     The terminated stream (this function) ends with a short group of bits
%     that pins down the final interval: it decodes to all N letters whatever
%     follows it, and IVC_DECODE_TERM returns its exact length as output 2,
%     so streams can be concatenated and split again. IVC_ENCODE_OPEN writes
%     the open stream, the same bits without that group. The stream holds no
%     header and no length: the decoder is given the same N x K rows.
%     With N = 0 the terminated stream is [0; 1].
%
%   Errors (Octave puts "ivc_encode_term: " in front of the text)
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
%     freqs = repmat([1 2 1], 4, 1);
%     bits = ivc_encode_term([1; 3; 2; 2], freqs);      % 0 0 1 1 1 0 0
%     stream = [bits; 1; 0; 1; 1];                      % more data follows
%     [letters, used] = ivc_decode_term(stream, freqs); % 1 3 2 2 and 7
%     rest = stream(used + 1:end);                      % 1 0 1 1
%
%   See also IVC_ENCODE_OPEN, IVC_DECODE_TERM, IVC_DECODE_OPEN, IVC_DECODE.

%!shared symbols, freqs
%! ## 600 positions, each under a row of its own: five letters, weights 1..101.
%! n = 600;
%! freqs = 1 + mod ((1:n)' * (1:5) * 37, 101);
%! symbols = 1 + mod (floor ((1:n)' .^ 2 / 7), 5);

%!test  # the example: a terminated stream with more data behind it
%! f = repmat ([1 2 1], 4, 1);
%! bits = ivc_encode_term ([1; 3; 2; 2], f);
%! assert (bits, [0; 0; 1; 1; 1; 0; 0]);
%! stream = [bits; 1; 0; 1; 1];
%! [letters, used] = ivc_decode_term (stream, f);
%! assert ({letters, used, stream(used + 1:end)}, {[1; 3; 2; 2], 7, [1; 0; 1; 1]});

%!test  # round trip: the decoder gives every letter back and the stream's exact length
%! bits = ivc_encode_term (symbols, freqs);
%! assert (all (bits == 0 | bits == 1) && iscolumn (bits));
%! [letters, used, count] = ivc_decode_term ([bits; 1; 1; 0], freqs);
%! assert ({letters, used, count}, {symbols, numel(bits), numel(symbols)});

%!assert (ivc_encode_term (zeros (0, 1), zeros (0, 3)), [0; 1])
%!error <^ivc_encode_term: Symbol out of range$> ivc_encode_term (4, [1 2 1])
