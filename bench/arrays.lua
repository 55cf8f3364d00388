-- Arrays: the sieve of Eratosthenes and an insertion sort.
local N = 5000
local sieve = {}
local data = {}
local count = 0
for round = 1, 20 do
  for i = 2, N do
    sieve[i] = true
  end
  for i = 2, N do
    if sieve[i] then
      count = count + 1
      local j = i + i
      while j <= N do
        sieve[j] = false
        j = j + i
      end
    end
  end
end

local seed = 1
for i = 1, 1500 do
  seed = (seed * 75 + 74) % 65537
  data[i] = seed
end
for i = 2, 1500 do
  local v = data[i]
  local j = i - 1
  while j >= 1 and data[j] > v do
    data[j + 1] = data[j]
    j = j - 1
  end
  data[j + 1] = v
end
print(count .. ' ' .. data[1] .. ' ' .. data[750] .. ' ' .. data[1500])
