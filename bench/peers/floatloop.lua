local s, x = 0.0, 0.0
local sqrt, sin = math.sqrt, math.sin
for i = 0, 1999999 do
  s = s + sqrt(x) + sin(x)
  x = x + 1.0
end
print(s)
