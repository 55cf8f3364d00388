-- Exceptions: an error object of a class of its own raised in every third
-- call, passing a cleanup on its way out and caught by class, reading its
-- message; the script's try..finally and try..except are the two pcalls.
local BenchError = {}
BenchError.__index = BenchError
function BenchError.new(message) return setmetatable({ message = message }, BenchError) end

local Calls = 2500000
local cleanups = 0

local function check(i)
  if i % 3 == 0 then
    error(BenchError.new('bad value ' .. tostring(i % 10)))
  end
end

local function guarded(i)
  local ok, err = pcall(check, i)
  cleanups = cleanups + 1
  if not ok then error(err, 0) end
  return 1
end

local function step(i)
  local ok, result = pcall(guarded, i)
  if ok then return result end
  if getmetatable(result) == BenchError then
    return #result.message + tonumber(string.sub(result.message, 11, 11))
  end
  error(result, 0)
end

local total = 0
for i = 1, Calls do
  total = total + step(i)
end
print(total .. ' ' .. cleanups)
