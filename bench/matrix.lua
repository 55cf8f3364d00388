-- Matrices: products of matrices held as tables of rows; each product,
-- scaled, becomes the left factor of the next.
local N = 200
local Reps = 7
local a, b, c = {}, {}, {}

for i = 1, N do
  a[i], b[i], c[i] = {}, {}, {}
  for j = 1, N do
    a[i][j] = ((i * j) % 7 + 1) / 8.0
    b[i][j] = (i + j) / N
  end
end

for _ = 1, Reps do
  for i = 1, N do
    for j = 1, N do
      local sum = 0.0
      for k = 1, N do
        sum = sum + a[i][k] * b[k][j]
      end
      c[i][j] = sum
    end
  end
  for i = 1, N do
    for j = 1, N do
      a[i][j] = c[i][j] / N
    end
  end
end

local sum, trace = 0.0, 0.0
for i = 1, N do
  trace = trace + c[i][i]
  for j = 1, N do
    sum = sum + c[i][j]
  end
end
print(string.format('%.15g', trace))
print(string.format('%.15g', sum))
