-- Floats: points of a grid inside the Mandelbrot set.
local inside = 0
for y = 0, 59 do
  for x = 0, 79 do
    local cr = x / 40.0 - 2.0
    local ci = y / 30.0 - 1.0
    local zr, zi = 0.0, 0.0
    local iter = 0
    while iter < 50 and zr * zr + zi * zi <= 4.0 do
      local t = zr * zr - zi * zi + cr
      zi = 2.0 * zr * zi + ci
      zr = t
      iter = iter + 1
    end
    if iter == 50 then
      inside = inside + 1
    end
  end
end
print(inside)
