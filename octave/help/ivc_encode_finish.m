%IVC_ENCODE_FINISH  The last bits of a stream coded with IVC_ENCODE_NEXT.
%
%   BITS = IVC_ENCODE_FINISH(STATE)
%   BITS = IVC_ENCODE_FINISH(STATE, FORM) returns the ending of the stream
%   that STATE describes: appended to the bits of every IVC_ENCODE_NEXT call,
%   it completes the stream that one IVC_ENCODE_TERM (or IVC_ENCODE_OPEN)
%   call over all the letters and rows would have written.
%
%   Inputs
%     STATE    the STATE returned by the last IVC_ENCODE_NEXT call on the
%              stream, or [] for a stream of no positions.
%     FORM     'terminated' (the default) or 'open', a char row.
%   Output
%     BITS     L x 1 column of 0s and 1s. Terminated: the bits held back and
%              the final group, pending + 2 bits (STATE.coder(3) + 2), so
%              that the stream decodes to all its letters whatever follows it.
%              Open: always 0 x 1, as the open stream ends with the last bit
%              that coding its letters emitted. With STATE = [], [0; 1] or
%              zeros(0, 1).
%
%   State
%     STATE is read, not changed: finishing the same state again gives the
%     same bits, and the state may still be continued with IVC_ENCODE_NEXT
%     (a stream that is finished at several points has an ending for each).
%     Nothing in a state may be edited (see IVC_ENCODE_NEXT for its fields):
%     a state whose fields do not match its check value is refused, and so
%     is a struct that is not an encoder's state.
%
%   Stream forms
%     The terminated stream decodes to all its letters whatever follows, and
%     output 2 of IVC_DECODE_TERM is its exact length, so streams can be
%     concatenated and split again. The open stream is shorter by the
%     ending, but need not determine its last letters (see IVC_ENCODE_OPEN).
%     IVC_ENCODE_FINISH prints nothing.
%
%   Errors (Octave puts "ivc_encode_finish: " in front; err.identifier is in brackets)
%     One or two inputs required                     (ivc:badArgumentCount)
%     Too many output arguments                      (ivc:tooManyOutputs)
%     State must be [] or a state that ivc_encode_next returned  (ivc:badState)
%     State belongs to the decoder: pass it to ivc_decode_next  (ivc:badState)
%     State has been changed: its fields do not match its check value  (ivc:badState)
%     Stream form must be 'terminated' or 'open'     (ivc:badForm)
%     Couldn't create output array                   (ivc:outOfMemory)
%
%   Example: end a stream at two points, in both forms
%     freqs = repmat([1 2 1], 4, 1);
%     [head, s] = ivc_encode_next([1; 3; 2; 2], freqs, []);   % 0 0 1 1
%     term = [head; ivc_encode_finish(s)];                    % 0 0 1 1 1 0 0
%     open = [head; ivc_encode_finish(s, 'open')];            % 0 0 1 1
%     same = isequal(term, ivc_encode_term([1; 3; 2; 2], freqs)) && ...
%            isequal(open, ivc_encode_open([1; 3; 2; 2], freqs));  % true
%     [more, s] = ivc_encode_next(3, [1 2 1], s);             % the stream goes on: 1 0
%     longer = [head; more; ivc_encode_finish(s)];
%     again = isequal(longer, ivc_encode_term([1; 3; 2; 2; 3], [freqs; 1 2 1]));  % true
%     empty = ivc_encode_finish([]);                          % 0 1
%
%   See also IVC_ENCODE_NEXT, IVC_DECODE_NEXT, IVC_ENCODE_TERM, IVC_ENCODE_OPEN.

%!shared symbols, freqs
%! ## 600 positions, each under a row of its own: five letters, weights 1..101.
%! n = 600;
%! freqs = 1 + mod ((1:n)' * (1:5) * 37, 101);
%! symbols = 1 + mod (floor ((1:n)' .^ 2 / 7), 5);

%!test  # the example: a stream ended at two points, in both forms
%! f = repmat ([1 2 1], 4, 1);
%! [head, s] = ivc_encode_next ([1; 3; 2; 2], f, []);
%! assert (head, [0; 0; 1; 1]);
%! assert ([head; ivc_encode_finish(s)], [0; 0; 1; 1; 1; 0; 0]);
%! assert ([head; ivc_encode_finish(s, "open")], [0; 0; 1; 1]);
%! [more, s] = ivc_encode_next (3, [1 2 1], s);
%! assert (more, [1; 0]);
%! assert ([head; more; ivc_encode_finish(s)], ivc_encode_term ([1; 3; 2; 2; 3], [f; 1 2 1]));
%! assert (ivc_encode_finish ([]), [0; 1]);

%!test  # finishing reads the state: the same ending twice, and the stream goes on
%! [head, s] = ivc_encode_next (symbols(1:300), freqs(1:300, :), []);
%! ending = ivc_encode_finish (s, "terminated");
%! assert (ivc_encode_finish (s), ending);
%! assert ([head; ending], ivc_encode_term (symbols(1:300), freqs(1:300, :)));
%! assert (ivc_encode_finish (s, "open"), zeros (0, 1));
%! [tail, s] = ivc_encode_next (symbols(301:end), freqs(301:end, :), s);
%! assert ([head; tail; ivc_encode_finish(s)], ivc_encode_term (symbols, freqs));
%! [letters, used] = ivc_decode_term ([head; tail; ivc_encode_finish(s)], freqs);
%! assert ({letters, used}, {symbols, numel([head; tail; ivc_encode_finish(s)])});

%!error <^ivc_encode_finish: Stream form must be 'terminated' or 'open'$>
%! ivc_encode_finish ([], "closed");
