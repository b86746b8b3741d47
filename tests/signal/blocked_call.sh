#!/usr/bin/env bash
# A user interrupt (SIGINT) ends a descriptor or socket call that waits for a peer: the call answers
# -1 and the run stops before the next statement with "Break at:".  Each case blocks on a local
# peer that never answers (a listener nobody connects to, a connection on which nothing arrives, a
# pipe nobody writes to).
#
# usage: blocked_call.sh <qel binary>
set -u
qel=$(realpath "$1")
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
mkfifo pipe

failed=0
run_case() {  # run_case <name> <statements that block in line 30>
    printf '10 %s\n20 PRINT "waiting"\n30 PRINT %s\n40 PRINT "not reached"\n' "$2" "$3" > "$1.qel"
    "$qel" -q "$1.qel" > "$1.out" 2>&1 < pipe &
    pid=$!
    exec 3> pipe  # opened only now, so that the interpreter's standard input never ends
    # Wait (at most 10 s) until the script is about to block, then interrupt it.  An interrupt that
    # arrives just before the call starts is pending when it would block, so the call is not made; one
    # that arrives after the check but before the call is lost, which the interrupt repeated each
    # second covers.
    for _ in $(seq 100); do grep -q waiting "$1.out" && break; sleep 0.1; done
    for i in $(seq 100); do
        [ $((i % 10)) -eq 1 ] && kill -INT "$pid" 2>/dev/null
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "$1: still blocked 10 s after the interrupt"
        failed=1
    fi
    exec 3>&-
    wait "$pid"
    pid=""
    expected=$(printf 'waiting\n-1\n\nBreak at: PRINT "not reached"')
    if [ "$(cat "$1.out")" != "$expected" ]; then
        echo "$1: unexpected output:"
        cat -A "$1.out"
        failed=1
    fi
}

listen='L = SOCKET(AF_INET, SOCK_STREAM); BIND(L, SOCKADDR(AF_INET, INADDR_LOOPBACK, 0)); LISTEN(L)'
run_case accept "$listen" 'ACCEPT(L)'
connected='L = SOCKET(AF_UNIX, SOCK_DGRAM); F = FOPEN("a", "w+"); FPUTC(F, 1, 0, 0x73, 0); FSEEK(F, 0); MEMORY A, 4; FREAD(F, A); BIND(L, A); MEMORY R, 4'
run_case recv "$connected" 'RECV(L, R)'
run_case recvfrom "$connected" 'RECVFROM(L, R, 0, 4, 0, A)'
run_case read 'MEMORY R, 4' 'READ(0, R)'
exit "$failed"
