s = 0
FOR i% = 0 TO 19999999
s = s + i%
NEXT
PRINT s
