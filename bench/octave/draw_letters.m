% symbols = draw_letters(freq): one letter per row of freq, drawn from that
% row's weights (rand's state decides which).
function symbols = draw_letters(freq)
  c = cumsum(freq, 2);
  u = rand(rows(freq), 1) .* c(:, end);
  symbols = min(sum(c < u, 2) + 1, columns(freq));
end
