-- Deep recursion: calls nested 40,000 deep, many times over.
local function Down(n)
  if n == 0 then
    return 0
  else
    return Down(n - 1) + 1
  end
end

local total = 0
for i = 1, 200 do
  total = total + Down(40000)
end
print(total)
