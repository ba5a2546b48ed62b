local Shape = {}
Shape.__index = Shape
function Shape.new() return setmetatable({}, Shape) end
function Shape:scaled(k) return self:area() * k end
function Shape:area() return 0 end

local Rect = setmetatable({}, {__index = Shape})
Rect.__index = Rect
function Rect.new(w, h) return setmetatable({w = w, h = h}, Rect) end
function Rect:area() return self.w * self.h end

local Square = setmetatable({}, {__index = Rect})
Square.__index = Square
function Square.new(side)
    local o = Rect.new(side, side)
    return setmetatable(o, Square)
end
function Square:area() return self.w * self.w + 1 end

local t0 = os.clock()
local r = Rect.new(2, 3)
local q = Square.new(4)
local b = Shape.new()
local s = 0
for _ = 1, 333334 do
    s = s + r:scaled(2) + q:scaled(3) + b:scaled(4)
end
local t1 = os.clock()
print(s)
io.stderr:write(string.format("time %d\n", math.floor((t1 - t0) * 1000 + 0.5)))
