-- Objects: virtual method calls, fields, constructors and destructors.
local Shape = {}
Shape.__index = Shape
function Shape:Area() return 0 end

local Rect = setmetatable({}, { __index = Shape })
Rect.__index = Rect
function Rect.new(w, h) return setmetatable({ W = w, H = h }, Rect) end
function Rect:Area() return self.W * self.H end

local Square = setmetatable({}, { __index = Shape })
Square.__index = Square
function Square.new(side) return setmetatable({ S = side }, Square) end
function Square:Area() return self.S * self.S end

local shapes = {}
for i = 1, 100 do
  if i % 2 == 0 then
    shapes[i] = Rect.new(i % 7 + 1, i % 5 + 1)
  else
    shapes[i] = Square.new(i % 9 + 1)
  end
end

local total = 0
for round = 1, 3000 do
  for i = 1, 100 do
    total = (total + shapes[i]:Area()) % 1000003
  end
  local tmp = Rect.new(round % 10, 2)
  total = total + tmp:Area()
  tmp = nil
end
shapes = nil
print(total)
