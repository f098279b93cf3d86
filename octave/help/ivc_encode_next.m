%IVC_ENCODE_NEXT  Arithmetic-code the next letters of a stream, one piece per call.
%
%   [BITS, STATE] = IVC_ENCODE_NEXT(SYMBOLS, FREQS, STATE) codes SYMBOLS(j)
%   under row j of FREQS, for every position j of this piece, continuing the
%   stream that STATE describes, and returns the bits that became final.
%   [BITS, STATE] = IVC_ENCODE_NEXT(SYMBOLS, TABLE, STATE, INDEX) codes
%   SYMBOLS(j) under row TABLE(INDEX(j), :) instead (the indexed form).
%
%   Coding a stream in any number of pieces, then IVC_ENCODE_FINISH, gives
%   the very bits of one IVC_ENCODE_TERM (or IVC_ENCODE_OPEN) call over all
%   the letters and all the rows, however the positions were split; pieces
%   of no positions are allowed. So the rows of a piece may depend on every
%   letter coded before it: a model can learn as it goes.
%
%   Inputs
%     SYMBOLS  N x 1 column of letters 1..K (values are truncated toward zero).
%              N may be 0 (a 0 x 1 column).
%     FREQS    N x K matrix: row j holds the weights of the K letters at
%              position j, as for IVC_ENCODE_TERM. Weights are non-negative
%              and need not sum to 1; each row is scaled to whole counts with
%              a total of at most 16384, and every positive weight keeps a
%              count of at least 1. The letter coded at a position must have
%              a positive weight. K may differ from one call to the next.
%     STATE    [] (any empty double) to start a new stream, or the STATE
%              returned by the previous call on this stream.
%     TABLE    C x K matrix of rows to choose from (indexed form).
%     INDEX    vector of N whole numbers 1..C, a row or a column, of class
%              double or any integer class (int8 ... uint64): position j is
%              coded under TABLE(INDEX(j), :). The result is that of the
%              matrix TABLE(INDEX, :) in the first form.
%   Outputs
%     BITS     L x 1 column of 0s and 1s: the bits of the stream that became
%              final in this call, the first bit emitted first; 0 x 1 when
%              none did. Bits that the coder must still hold back (pending
%              bits) are counted in STATE and come out in a later call.
%     STATE    1 x 1 struct: the stream so far, to pass to the next call or
%              to IVC_ENCODE_FINISH.
%
%   State
%     Two fields, in this order:
%       count    1 x 1: positions coded so far
%       coder    1 x 4: the coder's interval (low, high), the number of bits
%                held back (pending), and a check value over all the other
%                values and the kind of coder
%     Nothing in a state may be edited, removed or added: a state whose
%     values do not match its check value is refused, and so is a struct
%     that is not an encoder's state. The modules keep nothing between
%     calls: everything is in STATE, so a state may be kept, copied and
%     continued more than once, and streams may be coded side by side.
%     A call that fails leaves its caller's STATE as it was: correct the
%     input and call again with the same STATE.
%
%   Stream forms
%     IVC_ENCODE_FINISH(STATE) ends the terminated stream of IVC_ENCODE_TERM;
%     IVC_ENCODE_FINISH(STATE, 'open') the open stream of IVC_ENCODE_OPEN.
%     The bits of every call followed by the ending are the whole stream.
%     IVC_ENCODE_NEXT prints nothing, also when its bit buffer grows.
%
%   Errors (Octave puts "ivc_encode_next: " in front; err.identifier is in brackets)
%     Three or four inputs required                  (ivc:badArgumentCount)
%     Too many output arguments                      (ivc:tooManyOutputs)
%     State must be [] or a state that ivc_encode_next returned  (ivc:badState)
%     State belongs to the decoder: pass it to ivc_decode_next  (ivc:badState)
%     State has been changed: its fields do not match its check value  (ivc:badState)
%     Input symbol array must be a column vector     (ivc:symbolsNotColumn)
%     Frequency array must have same num of rows as symbol array  (ivc:rowsDiffer)
%     Index array must be double or an integer class  (ivc:badIndex)
%     Index array must be a vector                   (ivc:badIndex)
%     Index array must have as many elements as the symbol array  (ivc:badIndex)
%     Index array must hold whole numbers from 1 to the number of table rows  (ivc:badIndex)
%     Input symbol array must be a real, full numeric or logical array  (ivc:badSymbolsClass)
%     Frequency array must be a real, full numeric or logical array  (ivc:badFrequencyClass)
%     Input symbol array is too large for 32-bit counts  (ivc:symbolsTooLarge)
%     Frequency array is too large for 32-bit counts  (ivc:frequencyTooLarge)
%     Too many positions: at most 134217721 rows can be coded in one call  (ivc:tooManyPositions)
%     All symbol frequencies are 0                   (ivc:allFrequenciesZero; a row of 0s, a NaN or Inf, K = 0, or K >= 16384)
%     Improper cumulative freq table: frequencies must not be negative and there must be fewer than 16384 symbols  (ivc:improperTable)
%     Symbol out of range                            (ivc:symbolOutOfRange; a letter below 1 or above K)
%     Can't encode symbol with zero frequency        (ivc:zeroFrequency; the letter's weight is 0)
%     Stream too long: its bit counts would leave 32 bits  (ivc:streamTooLong)
%     Couldn't allocate cumulative freq array        (ivc:outOfMemory)
%     Couldn't allocate bit buffer                   (ivc:outOfMemory)
%     Couldn't allocate memory for converted input   (ivc:outOfMemory)
%     Can't reallocate memory                        (ivc:outOfMemory)
%     Couldn't create output array                   (ivc:outOfMemory)
%
%   Example: a stream in three pieces, one of them empty, then its end
%     freqs = repmat([1 2 1], 4, 1);
%     [b1, s] = ivc_encode_next([1; 3], freqs(1:2, :), []);     % 0
%     [b2, s] = ivc_encode_next(zeros(0, 1), zeros(0, 3), s);   % nothing (0 x 1)
%     [b3, s] = ivc_encode_next([2; 2], freqs(3:4, :), s);      % 0 1 1
%     bits = [b1; b2; b3; ivc_encode_finish(s)];                % 0 0 1 1 1 0 0
%     same = isequal(bits, ivc_encode_term([1; 3; 2; 2], freqs));   % true
%     % The indexed form: rows picked from a table of two.
%     table = [1 2 1; 4 1 1];
%     [c, t] = ivc_encode_next([1; 3; 2; 1], table, [], [1 1 1 2]);
%     picked = isequal([c; ivc_encode_finish(t)], ...
%                      ivc_encode_term([1; 3; 2; 1], table([1 1 1 2], :)));   % true
%
%   See also IVC_ENCODE_FINISH, IVC_DECODE_NEXT, IVC_ENCODE_TERM, IVC_ENCODE_OPEN.

%!shared symbols, freqs, table, index
%! ## 600 positions, each under a row of its own: five letters, weights 1..101;
%! ## and for the indexed form a table of 7 rows with an index into it.
%! n = 600;
%! freqs = 1 + mod ((1:n)' * (1:5) * 37, 101);
%! symbols = 1 + mod (floor ((1:n)' .^ 2 / 7), 5);
%! table = freqs(1:7, :);
%! index = 1 + mod ((1:n)' * 3, 7);

%!test  # the example: a stream in three pieces, one of them empty
%! f = repmat ([1 2 1], 4, 1);
%! [b1, s] = ivc_encode_next ([1; 3], f(1:2, :), []);
%! [b2, s] = ivc_encode_next (zeros (0, 1), zeros (0, 3), s);
%! [b3, s] = ivc_encode_next ([2; 2], f(3:4, :), s);
%! assert ({b1, size(b2), b3}, {0, [0 1], [0; 1; 1]});
%! assert ([b1; b2; b3; ivc_encode_finish(s)], [0; 0; 1; 1; 1; 0; 0]);

%!test  # any split into pieces gives the bits of one ivc_encode_term / ivc_encode_open call
%! whole_term = ivc_encode_term (symbols, freqs);
%! whole_open = ivc_encode_open (symbols, freqs);
%! for cuts = {[0 600], [0 1 1 599 600], [0 17 17 300 451 452 600]}
%!   c = cuts{1};
%!   bits = zeros (0, 1);
%!   s = [];
%!   for p = 1:numel (c) - 1
%!     at = c(p) + 1:c(p + 1);
%!     [piece, s] = ivc_encode_next (symbols(at), freqs(at, :), s);
%!     bits = [bits; piece];
%!   endfor
%!   assert ([bits; ivc_encode_finish(s)], whole_term);
%!   assert ([bits; ivc_encode_finish(s, "open")], whole_open);
%! endfor

%!test  # the indexed form is the matrix TABLE(INDEX, :), for an index of any class
%! want = ivc_encode_term (symbols, table(index, :));
%! for idx = {index, index', uint8(index), int64(index)}
%!   [bits, s] = ivc_encode_next (symbols, table, [], idx{1});
%!   assert ([bits; ivc_encode_finish(s)], want);
%! endfor
%! [a, s] = ivc_encode_next (symbols(1:250), table, [], index(1:250));
%! [b, s] = ivc_encode_next (symbols(251:end), freqs(251:end, :), s);
%! assert ([a; b; ivc_encode_finish(s)], ivc_encode_term (symbols, [table(index(1:250), :); freqs(251:end, :)]));

%!error <^ivc_encode_next: State must be \[\] or a state that ivc_encode_next returned$>
%! ivc_encode_next (1, [1 1], struct ("a", 1));
