% [best, result] = fastest(f, calls): the shortest time of `calls` calls of f,
% and the result of the last one (f called for its result only when asked).
function [best, result] = fastest(f, calls)
  best = Inf;
  for i = 1:calls
    tic;
    if (nargout > 1)
      result = f();
    else
      f();
    end
    best = min(best, toc);
  end
end
