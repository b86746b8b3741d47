n% = 2000000
DIM a%(n% + 1)
i% = 2
WHILE i% * i% <= n%
IF a%(i%) = 0 THEN FOR j% = i% * i% TO n% STEP i% : a%(j%) = 1 : NEXT
i% = i% + 1
ENDWHILE
c% = 0
FOR i% = 2 TO n%
IF a%(i%) = 0 THEN c% = c% + 1
NEXT
PRINT c%
