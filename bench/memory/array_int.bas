REM The same with an integer array, as its users would write it for size and speed.
DIM a%(2000000)
FOR i% = 0 TO 1999999
a%(i%) = i%
NEXT
PRINT a%(1999999)
