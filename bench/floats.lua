-- Floats: points of a grid inside the Mandelbrot set.
local inside = 0
for y = 0, 149 do
  for x = 0, 199 do
    local cr = x / 100.0 - 2.0
    local ci = y / 75.0 - 1.0
    local zr, zi = 0.0, 0.0
    local iter = 0
    while iter < 100 and zr * zr + zi * zi <= 4.0 do
      local t = zr * zr - zi * zi + cr
      zi = 2.0 * zr * zi + ci
      zr = t
      iter = iter + 1
    end
    if iter == 100 then
      inside = inside + 1
    end
  end
end
print(inside)
