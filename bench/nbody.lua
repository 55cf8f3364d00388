-- N-body: the Jovian planets around the sun, an array of records moved in
-- small time steps; the energy of the system before and after, in units of
-- 1e-9 (the script's Sqrt computes in extended precision, so the last bits
-- may differ).
local Steps = 800000
local DaysPerYear = 365.24
local SolarMass = 4.0 * math.pi * math.pi
local sqrt = math.sqrt

local bodies = {}

local function setBody(i, x, y, z, vx, vy, vz, mass)
  bodies[i] = {
    x = x, y = y, z = z,
    vx = vx * DaysPerYear, vy = vy * DaysPerYear, vz = vz * DaysPerYear,
    mass = mass * SolarMass,
  }
end

local function offsetMomentum()
  local px, py, pz = 0.0, 0.0, 0.0
  for i = 1, 5 do
    local b = bodies[i]
    px = px + b.vx * b.mass
    py = py + b.vy * b.mass
    pz = pz + b.vz * b.mass
  end
  local sun = bodies[1]
  sun.vx = -px / SolarMass
  sun.vy = -py / SolarMass
  sun.vz = -pz / SolarMass
end

local function advance(dt)
  for i = 1, 5 do
    local bi = bodies[i]
    for j = i + 1, 5 do
      local bj = bodies[j]
      local dx = bi.x - bj.x
      local dy = bi.y - bj.y
      local dz = bi.z - bj.z
      local dist2 = dx * dx + dy * dy + dz * dz
      local mag = dt / (dist2 * sqrt(dist2))
      local mi = bi.mass * mag
      local mj = bj.mass * mag
      bi.vx = bi.vx - dx * mj
      bi.vy = bi.vy - dy * mj
      bi.vz = bi.vz - dz * mj
      bj.vx = bj.vx + dx * mi
      bj.vy = bj.vy + dy * mi
      bj.vz = bj.vz + dz * mi
    end
  end
  for i = 1, 5 do
    local b = bodies[i]
    b.x = b.x + dt * b.vx
    b.y = b.y + dt * b.vy
    b.z = b.z + dt * b.vz
  end
end

local function energy()
  local e = 0.0
  for i = 1, 5 do
    local bi = bodies[i]
    e = e + 0.5 * bi.mass * (bi.vx * bi.vx + bi.vy * bi.vy + bi.vz * bi.vz)
    for j = i + 1, 5 do
      local bj = bodies[j]
      local dx = bi.x - bj.x
      local dy = bi.y - bj.y
      local dz = bi.z - bj.z
      e = e - bi.mass * bj.mass / sqrt(dx * dx + dy * dy + dz * dz)
    end
  end
  return e
end

setBody(1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0)
setBody(2, 4.84143144246472090e+00, -1.16032004402742839e+00, -1.03622044471123109e-01,
  1.66007664274403694e-03, 7.69901118419740425e-03, -6.90460016972063023e-05, 9.54791938424326609e-04)
setBody(3, 8.34336671824457987e+00, 4.12479856412430479e+00, -4.03523417114321381e-01,
  -2.76742510726862411e-03, 4.99852801234917238e-03, 2.30417297573763929e-05, 2.85885980666130812e-04)
setBody(4, 1.28943695621391310e+01, -1.51111514016986312e+01, -2.23307578892655734e-01,
  2.96460137564761618e-03, 2.37847173959480950e-03, -2.96589568540237556e-05, 4.36624404335156298e-05)
setBody(5, 1.53796971148509165e+01, -2.59193146099879641e+01, 1.79258772950371181e-01,
  2.68067772490389322e-03, 1.62824170038242295e-03, -9.51592254519715870e-05, 5.15138902046611451e-05)
offsetMomentum()
print(math.floor(energy() * 1e9 + 0.5))
for _ = 1, Steps do
  advance(0.01)
end
print(math.floor(energy() * 1e9 + 0.5))
