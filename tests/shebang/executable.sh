#!/usr/bin/env bash
# Scripts whose first line is "#!/usr/bin/env qel" run as executables: the kernel starts the
# interpreter through env with the script's path and arguments, and the interpreter skips that line.
#
# usage: executable.sh <qel binary>
set -u
qel=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# env finds the interpreter under its installed name on the PATH.
mkdir "$work/bin"
ln -s "$qel" "$work/bin/qel"
export PATH="$work/bin:$PATH"

failed=0
check() {  # check <what> <expected output> <expected status> <actual output> <actual status>
    if [ "$4" != "$2" ] || [ "$5" != "$3" ]; then
        printf -- '--- %s: expected status %s and\n%s\n--- got status %s and\n%s\n' "$1" "$3" "$2" "$5" "$4"
        failed=1
    fi
}

# Direct commands; the script's arguments follow its own name in ARGV, and QUIT gives the status.
cat > "$work/greet" <<'EOF'
#!/usr/bin/env qel
PRINT %{"hello,", ARGV[1]}
QUIT ARGC
EOF
chmod +x "$work/greet"
out=$(cd "$work" && ./greet world < /dev/null)
check "direct commands" "hello, world" 2 "$out" $?

# A numbered program with options on the first line (env -S splits them): auto numbering must not
# turn the "#!" line into line 1.
cat > "$work/listing" <<'EOF'
#!/usr/bin/env -S qel -q -n
PRINT "program:"
LIST
EOF
chmod +x "$work/listing"
out=$("$work/listing" < /dev/null)
check "numbered program" $'program:\n1 PRINT "program:"\n2 LIST' 0 "$out" $?

exit $failed
