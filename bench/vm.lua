-- A bytecode interpreter: a program of integer opcodes for a small stack
-- machine, run by a loop around an if-elseif chain. The program folds the
-- numbers from Count down to 1 into a hash.
local OpHalt, OpPush, OpLoad, OpStore, OpAdd, OpSub, OpMul, OpMod, OpDup, OpJumpIfNotZero =
  0, 1, 2, 3, 4, 5, 6, 7, 8, 9
local Count = 2500000

local code = {}
local stack = {}
local regs = { [0] = 0, 0, 0, 0 }

local function emit(...)
  for _, value in ipairs({ ... }) do
    code[#code + 1] = value
  end
end

-- regs[1] counts down, regs[2] = (regs[2] * 31 + regs[1]) % 1000003;
-- code is indexed from 1, jump targets are 0-based like the script's.
emit(OpPush, Count)
emit(OpStore, 1)
emit(OpPush, 0)
emit(OpStore, 2)
-- loop at 8
emit(OpLoad, 2)
emit(OpPush, 31)
emit(OpMul)
emit(OpLoad, 1)
emit(OpAdd)
emit(OpPush, 1000003)
emit(OpMod)
emit(OpStore, 2)
emit(OpLoad, 1)
emit(OpPush, 1)
emit(OpSub)
emit(OpDup)
emit(OpStore, 1)
emit(OpJumpIfNotZero, 8)
emit(OpHalt)

local pc, sp, executed = 1, 0, 0
local op = code[1]
while op ~= OpHalt do
  executed = executed + 1
  if op == OpPush then
    sp = sp + 1
    stack[sp] = code[pc + 1]
    pc = pc + 2
  elseif op == OpLoad then
    sp = sp + 1
    stack[sp] = regs[code[pc + 1]]
    pc = pc + 2
  elseif op == OpStore then
    regs[code[pc + 1]] = stack[sp]
    sp = sp - 1
    pc = pc + 2
  elseif op == OpAdd then
    sp = sp - 1
    stack[sp] = stack[sp] + stack[sp + 1]
    pc = pc + 1
  elseif op == OpSub then
    sp = sp - 1
    stack[sp] = stack[sp] - stack[sp + 1]
    pc = pc + 1
  elseif op == OpMul then
    sp = sp - 1
    stack[sp] = stack[sp] * stack[sp + 1]
    pc = pc + 1
  elseif op == OpMod then
    sp = sp - 1
    stack[sp] = stack[sp] % stack[sp + 1]
    pc = pc + 1
  elseif op == OpDup then
    sp = sp + 1
    stack[sp] = stack[sp - 1]
    pc = pc + 1
  elseif op == OpJumpIfNotZero then
    sp = sp - 1
    if stack[sp + 1] ~= 0 then
      pc = code[pc + 1] + 1
    else
      pc = pc + 2
    end
  end
  op = code[pc]
end
print(regs[2] .. ' ' .. executed)
