-- The Lua 5.4 peers of the interpreter's rows, on floats as the engine's
-- numbers are. Usage: lua5.4 scalar.lua OP, OP one of sum, pi_sum,
-- do_while, fib, calls; the work runs again until PEERS_MIN_SECONDS have
-- passed, and the program prints the seconds of one run and the number of
-- runs (os.clock: the process's processor time, Lua's only fine clock).

local function sum()
  local s = 0.0
  for i = 1.0, 1e7 do s = s + i end
  return s
end

local function pi_sum()
  local s = 0.0
  for i = 1.0, 1e7 do s = s + 1 / (i * i) end
  return s
end

local function do_while()
  local i = 0.0
  while i < 1e7 do i = i + 1 end
  return i
end

local function fib(n)
  if n == 0 then return 0 end
  if n - 1 == 0 then return 1 end
  return fib(n - 1) + fib(n - 2)
end

local function madd(a, b, c)
  return a + b * c
end

local function calls()
  local s = 0.0
  for i = 1.0, 1e6 do s = madd(s, i, 0.5) end
  return s
end

local ops = {
  sum = sum, pi_sum = pi_sum, do_while = do_while,
  fib = function() return fib(30.0) end, calls = calls,
}
local work = ops[arg[1] or ""]
if not work then
  io.stderr:write("usage: lua5.4 scalar.lua sum|pi_sum|do_while|fib|calls\n")
  os.exit(2)
end
local target = tonumber(os.getenv("PEERS_MIN_SECONDS") or "") or 0
local t0 = os.clock()
local k, e = 0, 0
repeat
  work()
  k = k + 1
  e = os.clock() - t0
until e >= target
print(string.format("%.9g %d", e / k, k))
