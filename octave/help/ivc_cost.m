%IVC_COST  The code length of each position, in bits, under the coder's own tables.
%
%   COST = IVC_COST(SYMBOLS, FREQS) returns, for every position j, the
%   number of bits that coding SYMBOLS(j) under row j of FREQS takes:
%   -log2(count / total), where count is the letter's count and total the
%   sum of the counts in the table that IVC_ENCODE_TERM scales row j to.
%   COST = IVC_COST(SYMBOLS, TABLE, INDEX) does the same for the rows
%   TABLE(INDEX(j), :), as the indexed form of IVC_ENCODE_NEXT codes them.
%   Nothing is coded: use it to compare models, or to see which positions
%   cost the most, without building a stream. The logarithm is computed
%   from basic IEEE operations, not the C library's log2, so every platform
%   gives the same bits (within 2 units in the last place of the exact value).
%
%   How SUM(COST) relates to a stream's length: the terminated stream that
%   IVC_ENCODE_TERM (or IVC_ENCODE_NEXT and IVC_ENCODE_FINISH) makes of the
%   same letters and rows is SUM(COST) plus its ending, 1 to 3 bits, plus
%   what the coder's 16-bit interval rounds away at each position, well
%   under a bit per thousand positions for typical rows: so never more than
%   a bit shorter than SUM(COST), and a few bits longer. The open stream of
%   IVC_ENCODE_OPEN is the terminated one without its final group of 2 or
%   more bits. Against the model's own probabilities FREQS(j, :) / SUM(FREQS(j, :)),
%   SUM(COST) shows what scaling to whole counts costs: a letter with a
%   tiny weight keeps a count of at least 1, so it costs at most 14 bits.
%
%   Inputs
%     SYMBOLS  N x 1 column of letters 1..K (values are truncated toward zero).
%              N may be 0 (a 0 x 1 column).
%     FREQS    N x K matrix of weights, as IVC_ENCODE_TERM takes it.
%     TABLE    C x K matrix of rows to choose from (indexed form).
%     INDEX    vector of N whole numbers 1..C, a row or a column, of class
%              double or any integer class, as IVC_ENCODE_NEXT takes it.
%   Output
%     COST     N x 1 column of code lengths in bits (double), each above 0
%              unless its letter holds the whole table (K = 1 gives 0).
%
%   A call is refused exactly where IVC_ENCODE_TERM (for the indexed form
%   IVC_ENCODE_NEXT) would refuse the same letters and rows, with the same
%   message: the first position that fails gives the message. IVC_COST
%   prints nothing.
%
%   Errors (Octave puts "ivc_cost: " in front; err.identifier is in brackets)
%     Two or three inputs required                   (ivc:badArgumentCount)
%     Too many output arguments                      (ivc:tooManyOutputs)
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
%     Couldn't allocate cumulative freq array        (ivc:outOfMemory)
%     Couldn't allocate memory for converted input   (ivc:outOfMemory)
%     Couldn't create output array                   (ivc:outOfMemory)
%
%   Example: four letters, their costs and the stream they make
%     freqs = repmat([1 2 1], 4, 1);
%     cost = ivc_cost([1; 3; 2; 2], freqs);          % 2.0 2.0 1.0 1.0 (about)
%     total = sum(cost);                             % 6.00000001
%     stream = numel(ivc_encode_term([1; 3; 2; 2], freqs));   % 7
%     % The indexed form: rows picked from a table of two.
%     picked = ivc_cost([1; 3; 2; 1], [1 2 1; 4 1 1], [1 1 1 2]);   % last: 0.585 (about)
%
%   See also IVC_ENCODE_TERM, IVC_ENCODE_NEXT, IVC_PACK_BITS.

%!shared symbols, freqs, table, index
%! ## 600 positions, each under a row of its own: five letters, weights 1..101;
%! ## and for the indexed form a table of 7 rows with an index into it.
%! n = 600;
%! freqs = 1 + mod ((1:n)' * (1:5) * 37, 101);
%! symbols = 1 + mod (floor ((1:n)' .^ 2 / 7), 5);
%! table = freqs(1:7, :);
%! index = 1 + mod ((1:n)' * 3, 7);

%!test  # the example: four letters' costs, and the stream they make
%! f = repmat ([1 2 1], 4, 1);
%! cost = ivc_cost ([1; 3; 2; 2], f);
%! assert (cost, [2; 2; 1; 1], 1e-3);
%! assert (sum (cost), 6.00000001, 1e-8);
%! assert (numel (ivc_encode_term ([1; 3; 2; 2], f)), 7);
%! assert (ivc_cost ([1; 3; 2; 1], [1 2 1; 4 1 1], [1 1 1 2]), [2; 2; 1; 0.585], 1e-3);

%!test  # the terminated stream is sum(cost) plus its ending: never a bit shorter, a few bits longer
%! cost = ivc_cost (symbols, freqs);
%! assert (size (cost), size (symbols));
%! assert (all (cost > 0));
%! extra = numel (ivc_encode_term (symbols, freqs)) - sum (cost);
%! assert (extra >= -1 && extra <= 4, "the stream is %g bits longer than sum(cost)", extra);

%!test  # the indexed form is the matrix TABLE(INDEX, :), for an index of any class
%! want = ivc_cost (symbols, table(index, :));
%! for idx = {index, index', uint8(index), int32(index)}
%!   assert (ivc_cost (symbols, table, idx{1}), want);
%! endfor

%!error <^ivc_cost: Symbol out of range$> ivc_cost (4, [1 2 1])
