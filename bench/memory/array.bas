REM A 2,000,000-element array, every element set to its index.
DIM a(2000000)
FOR i = 0 TO 1999999
a(i) = i
NEXT
PRINT a(1999999)
