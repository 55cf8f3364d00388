-- Mandelbrot: the points of a grid that stay inside the set.
local Width = 800
local Height = 600
local MaxIter = 400
local inside = 0
for y = 0, Height - 1 do
  for x = 0, Width - 1 do
    local cr = x * 3.0 / Width - 2.0
    local ci = y * 2.0 / Height - 1.0
    local zr, zi = 0.0, 0.0
    local iter = 0
    while iter < MaxIter and zr * zr + zi * zi <= 4.0 do
      local t = zr * zr - zi * zi + cr
      zi = 2.0 * zr * zi + ci
      zr = t
      iter = iter + 1
    end
    if iter == MaxIter then
      inside = inside + 1
    end
  end
end
print(inside)
