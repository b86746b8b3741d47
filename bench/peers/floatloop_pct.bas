s = 0
x = 0
FOR i% = 0 TO 1999999
s = s + SQR(x) + SIN(x)
x = x + 1
NEXT
PRINT s
