-- Strings: building texts piece by piece (in a buffer, as Lua does it),
-- searching and cutting them.
local total = 0
for round = 1, 1000 do
  local buf = {}
  for i = 1, 500 do
    buf[i] = tostring((i * round) % 10)
  end
  local s = table.concat(buf)
  local first = (round - 1) % 400 + 1
  local part = string.sub(s, first, first + 19)
  local p1 = string.find(s, '99', 1, true) or 0
  local p2 = string.find(s, string.sub(part, 3, 6), 1, true) or 0
  total = (total + #s + p1 + p2) % 1000003
  if string.upper(part) == part then
    total = total + 1
  end
end
print(total)
