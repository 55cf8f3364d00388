-- Integer loops: nested for loops with div, mod and a while loop.
local sum = 0
for i = 1, 5000 do
  for j = 1, 8000 do
    sum = (sum + (i * j) % 7 + (i + j) // 3) % 1000003
    local k = j
    while k > 7980 do
      k = k - 7
    end
    sum = sum + k % 3
  end
end
print(sum)
