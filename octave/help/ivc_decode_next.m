%IVC_DECODE_NEXT  Decode the next letters of an arithmetic code stream, one piece per call.
%
%   [LETTERS, STATE] = IVC_DECODE_NEXT(BITS, FREQS, STATE) decodes one letter
%   per row of FREQS from the stream in BITS, continuing after the letters
%   that STATE has decoded.
%   [LETTERS, STATE] = IVC_DECODE_NEXT(BITS, TABLE, STATE, INDEX) decodes
%   position j under row TABLE(INDEX(j), :) instead (the indexed form).
%
%   Decoding a stream in any number of pieces gives the letters of one
%   IVC_DECODE_TERM call over all the rows, however the positions were
%   split; pieces of no positions are allowed. So the rows of a piece may
%   depend on every letter decoded before it, as in the encoder's model.
%
%   Inputs
%     BITS     a row or a column of 0s and 1s (1 x L or L x 1; L may be 0),
%              read in index order: the whole stream from its first element,
%              in every call. Pass the same vector each time, or a longer one
%              that starts with it (more of the stream has arrived), but a
%              vector of another length only while the decoder has not read
%              past the end of the shorter of the two: it reads up to
%              STATE.used + 14 elements. Elements read must lie in 0..1 (NaN
%              fails); past the end of BITS it reads 0s up to element 16,
%              then the filler 1 0 1 0 ..., as IVC_DECODE_TERM does, and
%              reads elements other than 0 and 1 as it does. Give the bits as
%              doubles: a logical or integer vector is converted in full at
%              every call, which costs a long stream decoded in small pieces.
%     FREQS    N x K matrix: the rows the stream was written with for these
%              N positions (see IVC_ENCODE_NEXT). N may be 0; K may differ
%              from one call to the next.
%     STATE    [] (any empty double) to start decoding a stream (the first
%              call reads its first 16 elements), or the STATE returned by
%              the previous call on this stream.
%     TABLE    C x K matrix of rows to choose from (indexed form).
%     INDEX    vector of whole numbers 1..C, a row or a column, of class
%              double or any integer class (int8 ... uint64); N = numel(INDEX).
%              The result is that of the matrix TABLE(INDEX, :).
%   Outputs
%     LETTERS  N x 1 column of letters 1..K; 0 at positions after the run
%              has stopped (see State).
%     STATE    1 x 1 struct: the decoding so far, for the next call.
%
%   State
%     Four fields, in this order:
%       count      1 x 1: positions decoded so far; it stops growing with the run
%       used       1 x 1: output 2 of IVC_DECODE_TERM for the letters so far,
%                  the length of their terminated stream
%       used_open  1 x 1: output 2 of IVC_DECODE_OPEN, the length of their
%                  open stream
%       coder      1 x 6: the decoder's interval (low, high), its 16-bit window
%                  on the stream (value), the number of elements of BITS in
%                  the last call (nbits), 1 once the run has stopped, else 0
%                  (stopped), and a check value over all the other values
%                  and the kind of coder
%     The run stops as IVC_DECODE_TERM's does: after the first position at
%     which the letters decoded so far account for all of BITS (an open or
%     cut stream). Every later position then gives 0 and count stays. After
%     the last piece, count, used and used_open are outputs 3 and 2 of one
%     IVC_DECODE_TERM or IVC_DECODE_OPEN call over all the rows.
%     Nothing in a state may be edited, removed or added: a state whose
%     values do not match its check value is refused, and so is a struct
%     that is not a decoder's state. The modules keep nothing between calls,
%     so a state may be kept and continued more than once. A call that fails
%     leaves its caller's STATE as it was: correct the input and call again.
%
%   Stream forms
%     Terminated streams (IVC_ENCODE_TERM, IVC_ENCODE_FINISH) decode to all
%     their letters whatever follows them, and used tells where they end.
%     Open streams may lose their last letters, as with IVC_DECODE_OPEN.
%     IVC_DECODE_NEXT prints nothing, not even before "Internal error: bad
%     symbol!".
%
%   Errors (Octave puts "ivc_decode_next: " in front; err.identifier is in brackets)
%     Three or four inputs required                  (ivc:badArgumentCount)
%     Too many output arguments                      (ivc:tooManyOutputs)
%     State must be [] or a state that ivc_decode_next returned  (ivc:badState)
%     State belongs to the encoder: pass it to ivc_encode_next or ivc_encode_finish  (ivc:badState)
%     State has been changed: its fields do not match its check value  (ivc:badState)
%     Input bit array must be a vector               (ivc:bitsNotVector)
%     Index array must be double or an integer class  (ivc:badIndex)
%     Index array must be a vector                   (ivc:badIndex)
%     Index array must hold whole numbers from 1 to the number of table rows  (ivc:badIndex)
%     Input bit array must be a real, full numeric or logical array  (ivc:badBitsClass)
%     Frequency array must be a real, full numeric or logical array  (ivc:badFrequencyClass)
%     Input bit array is too large for 32-bit counts  (ivc:bitsTooLarge)
%     Frequency array is too large for 32-bit counts  (ivc:frequencyTooLarge)
%     Too many positions: at most 134217721 rows can be coded in one call  (ivc:tooManyPositions)
%     Bit array is not the one this state was decoding: its length changed after the decoder read past its end  (ivc:bitsChanged)
%     bad input bit!                                 (ivc:badInputBit; an element read is below 0, above 1 or NaN)
%     Internal error: bad symbol!                    (ivc:badSymbol; a row of 0s, a NaN or Inf, K = 0, or K >= 16384)
%     Internal error: bad range!                     (ivc:badRange; not met under rows that scale properly)
%     Improper cumulative freq table: frequencies must not be negative and there must be fewer than 16384 symbols  (ivc:improperTable)
%     Stream too long: its bit counts would leave 32 bits  (ivc:streamTooLong)
%     Couldn't allocate cumulative freq array        (ivc:outOfMemory)
%     Couldn't allocate memory for converted input   (ivc:outOfMemory)
%     Couldn't create output array                   (ivc:outOfMemory)
%
%   Example: decode a stream letter by letter, and as one call
%     freqs = repmat([1 2 1], 4, 1);
%     bits = [ivc_encode_term([1; 3; 2; 2], freqs); 1; 0; 1; 1];  % more data follows
%     state = [];
%     letters = zeros(4, 1);
%     for j = 1:4
%       [letters(j), state] = ivc_decode_next(bits, freqs(j, :), state);
%     end
%     % letters 1 3 2 2; state.used 7, state.count 4
%     [whole, used, count] = ivc_decode_term(bits, freqs);
%     same = isequal({letters, state.used, state.count}, {whole, used, count});  % true
%     rest = bits(state.used + 1:end);                            % 1 0 1 1
%     % The indexed form: rows picked from a table of two.
%     table = [1 2 1; 4 1 1];
%     picked = ivc_decode_next(ivc_encode_term([1; 3; 2; 1], table([1 1 1 2], :)), ...
%                              table, [], uint8([1 1 1 2]));      % 1 3 2 1
%
%   See also IVC_ENCODE_NEXT, IVC_ENCODE_FINISH, IVC_DECODE_TERM, IVC_DECODE_OPEN.

%!shared symbols, freqs, table, index
%! ## 600 positions, each under a row of its own: five letters, weights 1..101;
%! ## and for the indexed form a table of 7 rows with an index into it.
%! n = 600;
%! freqs = 1 + mod ((1:n)' * (1:5) * 37, 101);
%! symbols = 1 + mod (floor ((1:n)' .^ 2 / 7), 5);
%! table = freqs(1:7, :);
%! index = 1 + mod ((1:n)' * 3, 7);

%!test  # the example: a stream decoded letter by letter, with more data behind it
%! f = repmat ([1 2 1], 4, 1);
%! bits = [ivc_encode_term([1; 3; 2; 2], f); 1; 0; 1; 1];
%! state = [];
%! letters = zeros (4, 1);
%! for j = 1:4
%!   [letters(j), state] = ivc_decode_next (bits, f(j, :), state);
%! endfor
%! assert ({letters, state.used, state.count}, {[1; 3; 2; 2], 7, 4});
%! assert (bits(state.used + 1:end), [1; 0; 1; 1]);

%!test  # any split into pieces gives the letters and lengths of one ivc_decode_term / ivc_decode_open call
%! bits = [ivc_encode_term(symbols, freqs); 0; 1];
%! [want, used, count] = ivc_decode_term (bits, freqs);
%! [~, used_open] = ivc_decode_open (bits, freqs);
%! for cuts = {[0 600], [0 1 1 599 600], [0 17 17 300 451 452 600]}
%!   c = cuts{1};
%!   letters = zeros (0, 1);
%!   s = [];
%!   for p = 1:numel (c) - 1
%!     at = c(p) + 1:c(p + 1);
%!     [piece, s] = ivc_decode_next (bits, freqs(at, :), s);
%!     letters = [letters; piece];
%!   endfor
%!   assert ({letters, s.used, s.count, s.used_open}, {want, used, count, used_open});
%! endfor
%! assert (want, symbols);

%!test  # the indexed form is the matrix TABLE(INDEX, :), for an index of any class
%! bits = ivc_encode_term (symbols, table(index, :));
%! for idx = {index, index', uint16(index), int8(index)}
%!   [letters, s] = ivc_decode_next (bits, table, [], idx{1});
%!   assert ({letters, s.used}, {symbols, numel(bits)});
%! endfor

%!error <^ivc_decode_next: State belongs to the encoder: pass it to ivc_encode_next or ivc_encode_finish$>
%! [~, s] = ivc_encode_next (1, [1 1], []);
%! ivc_decode_next ([0 1], [1 1], s);
