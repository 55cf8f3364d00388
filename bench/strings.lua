-- Strings: a comma-separated text of numbers and words built piece by piece
-- (in a buffer, as Lua does it), split again with find and sub, its numbers
-- read with tonumber and written with tostring, its words upper-cased, and a
-- new text built from the pieces.
local Rounds = 8000
local Fields = 200
local find, sub, upper = string.find, string.sub, string.upper
local concat = table.concat

local total = 0
local built
for round = 1, Rounds do
  local parts = {}
  for i = 1, Fields do
    if i % 4 == 0 then
      parts[i] = 'word' .. tostring(i % 10)
    else
      parts[i] = tostring((i * 7919 + round * 31) % 100000)
    end
  end
  local text = concat(parts, ',')

  local out = {}
  local rest = text
  while rest ~= '' do
    local field
    local p = find(rest, ',', 1, true)
    if p == nil then
      field = rest
      rest = ''
    else
      field = sub(rest, 1, p - 1)
      rest = sub(rest, p + 1)
    end
    if sub(field, 1, 4) == 'word' then
      out[#out + 1] = upper(field) .. ';'
    else
      local n = tonumber(field)
      total = (total + n) % 1000003
      out[#out + 1] = tostring(n % 997) .. ';'
    end
  end
  built = concat(out)
  total = (total + #built + (find(built, 'WORD7', 1, true) or 0)) % 1000003
end
print(total)
print(built)
