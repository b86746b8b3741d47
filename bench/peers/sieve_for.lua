local n = 2000000
local a = {}
for i = 0, n + 1 do a[i] = false end
local i = 2
while i * i <= n do
  if not a[i] then
    for j = i * i, n, i do a[j] = true end
  end
  i = i + 1
end
local c = 0
for i = 2, n do if not a[i] then c = c + 1 end end
print(c)
