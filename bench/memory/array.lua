-- A 2,000,000-element table of integers, every element set to its index.
local a = {}
for i = 0, 1999999 do a[i] = i end
print(a[1999999])
