local function make_adder(k)
    return function(x) return x + k end
end

local function make_counter()
    local n = 0
    return function()
        n = n + 1
        return n
    end
end

local t0 = os.clock()
local add = make_adder(3)
local count = make_counter()
local s = 0
for _ = 1, 500000 do
    s = add(count()) + s
end
local t1 = os.clock()
print(s .. " " .. count())
io.stderr:write(string.format("time %d\n", math.floor((t1 - t0) * 1000 + 0.5)))
