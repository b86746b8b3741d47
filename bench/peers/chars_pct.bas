t% = 0
FOR k% = 0 TO 399
s$ = ""
FOR i% = 0 TO 999
s$ = s$ + CHR$(97 + i% MOD 26)
NEXT
t% = t% + LEN(s$)
NEXT
PRINT t%
