## Random proper matrices through both encoders and all three decoders.

%!test
%! rand ("seed", 17);
%! for N = [1 10 100 1000]
%!   for K = [1 2 5 50 300]
%!     freq = rand (N, K) .* (rand (N, K) > 0.3);
%!     [~, keep] = max (rand (N, K), [], 2);
%!     freq(sub2ind ([N K], (1:N)', keep)) += 0.5;   # every row has a letter
%!     symbols = zeros (N, 1);
%!     for j = 1:N
%!       letters = find (freq(j, :) > 0);
%!       symbols(j) = letters(randi (numel (letters)));
%!     endfor
%!     term = ivc_encode_term (symbols, freq);
%!     open = ivc_encode_open (symbols, freq);
%!     assert (term(1:numel (open)), open);
%!     [l, u, c] = ivc_decode_term (term, freq);
%!     assert ({l, u, c}, {symbols, numel(term), N});
%!     for m = {"ivc_decode_open", "ivc_decode"}
%!       [l, u, c] = feval (m{1}, term, freq);
%!       assert ({l, u, c}, {symbols, numel(open), N});
%!     endfor
%!   endfor
%! endfor

%!test  # two terminated streams back to back, split by output 2
%! rand ("seed", 3);
%! f1 = rand (40, 6) + 0.01;
%! f2 = rand (25, 3) + 0.01;
%! s1 = randi (6, 40, 1);
%! s2 = randi (3, 25, 1);
%! bits = [ivc_encode_term(s1, f1); ivc_encode_term(s2, f2)];
%! [l1, used] = ivc_decode_term (bits, f1);
%! [l2, used2] = ivc_decode_term (bits(used + 1:end), f2);
%! assert ({l1, l2, used + used2}, {s1, s2, numel(bits)});
