local t = 0
for k = 0, 399 do
  local s = ""
  for i = 0, 999 do s = s .. string.char(97 + i % 26) end
  t = t + #s
end
print(t)
