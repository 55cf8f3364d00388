-- Sieve: the primes below two million in an array of booleans, found again
-- in every round.
local N = 2000000
local Rounds = 8
local sieve = {}
local count = 0

for round = 1, Rounds do
  for i = 2, N do
    sieve[i] = true
  end
  count = 0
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
print(count)
