REM Nothing: the interpreter's own resident memory.
