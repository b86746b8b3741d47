-- 300,000 tables, each holding itself and dropped at once.
for i = 1, 300000 do
  local a = {}
  a[1] = a
end
print("done")
