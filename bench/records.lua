-- Records: particles in an array of records, moved step by step.
local ps = {}
local seed = 7
for i = 1, 200 do
  seed = (seed * 75 + 74) % 65537
  ps[i] = { X = seed % 1000, Y = (seed // 1000) % 1000, VX = seed % 7 - 3, VY = seed % 5 - 2 }
end

for step = 1, 2000 do
  for i = 1, 200 do
    local p = ps[i]
    p.X = p.X + p.VX
    p.Y = p.Y + p.VY
    if p.X < 0 or p.X > 1000 then
      p.VX = -p.VX
    end
    if p.Y < 0 or p.Y > 1000 then
      p.VY = -p.VY
    end
  end
end

local sum = 0
for i = 1, 200 do
  local p = ps[i]
  sum = (sum + p.X * 3 + p.Y * 5 + p.VX + p.VY + 100) % 1000003
end
print(sum)
