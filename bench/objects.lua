-- Objects: a class hierarchy with methods looked up through metatables,
-- constructors calling their parent's; long-lived objects called again and
-- again, short-lived ones created and dropped in the loop.
local function class(parent)
  local c = setmetatable({}, { __index = parent })
  c.__index = c
  return c
end

local Shape = class(nil)
function Shape.new(id) return setmetatable({ Id = id }, Shape) end
function Shape:Area() return 0 end
function Shape:Perimeter() return 0 end
function Shape:Weight() return self:Area() * 2 + self:Perimeter() + self.Id % 3 end

local Rect = class(Shape)
function Rect.new(id, w, h)
  local o = setmetatable(Shape.new(id), Rect)
  o.W, o.H = w, h
  return o
end
function Rect:Area() return self.W * self.H end
function Rect:Perimeter() return 2 * (self.W + self.H) end

local Square = class(Rect)
function Square.new(id, side) return setmetatable(Rect.new(id, side, side), Square) end
function Square:Perimeter() return 4 * self.W end

local Triangle = class(Shape)
function Triangle.new(id, b, h)
  local o = setmetatable(Shape.new(id), Triangle)
  o.B, o.H = b, h
  return o
end
function Triangle:Area() return self.B * self.H // 2 end
function Triangle:Perimeter() return self.B + 2 * self.H end

local function makeShape(k)
  local kind = k % 3
  if kind == 0 then
    return Rect.new(k, k % 7 + 1, k % 5 + 1)
  elseif kind == 1 then
    return Square.new(k, k % 9 + 1)
  else
    return Triangle.new(k, k % 11 + 2, k % 6 + 1)
  end
end

local Rounds = 70000
local shapes = {}
for i = 1, 100 do
  shapes[i] = makeShape(i)
end

local total = 0
for round = 1, Rounds do
  for i = 1, 100 do
    total = (total + shapes[i]:Weight()) % 1000003
  end
  for i = 1, 10 do
    local tmp = makeShape(round + i)
    total = (total + tmp:Area()) % 1000003
  end
end
shapes = nil
print(total)
