t% = 0
FOR k% = 0 TO 399
s$ = ""
FOR i% = 0 TO 999
s$ = s$ + "x"
NEXT
t% = t% + LEN(s$)
NEXT
PRINT t%
