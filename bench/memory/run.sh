#!/usr/bin/env bash
# Peak resident memory of qel and, when they are installed, of the peer interpreters (yabasic, brandy,
# lua5.4) on the scripts of bench/memory: an empty script, a 2,000,000-element integer array, and
# 300,000 arrays that hold themselves (cycles; lua only among the peers, the BASICs have no references).
# Prints megabytes, the ratio of qel to lua, and the bytes one array element adds to an empty run.
#
# usage: bench/memory/run.sh [qel binary]      (default: build/qel; needs /usr/bin/time)
set -u
here=$(dirname "$0")
qel=$(realpath "${1:-$here/../../build/qel}" 2>/dev/null)
if [ ! -x "$qel" ]; then
    echo "no qel binary at ${1:-$here/../../build/qel}; build it first (tools/setup.sh run)" >&2
    exit 1
fi
if [ ! -x /usr/bin/time ]; then
    echo "/usr/bin/time is needed (Debian package time)" >&2
    exit 1
fi
cd "$here"

# Peak resident set of one run in kilobytes (the maximum over three runs: the peak is what counts).
peak_kb() {
    local best=0
    for _ in 1 2 3; do
        local kb
        kb=$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null </dev/null | tail -n 1)
        [[ $kb =~ ^[0-9]+$ ]] && ((kb > best)) && best=$kb
    done
    echo "$best"
}
mb() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

peers=()
command -v yabasic >/dev/null && peers+=(yabasic)
command -v brandy >/dev/null && peers+=(brandy brandy%)
command -v lua5.4 >/dev/null && peers+=(lua5.4)

peer_cmd() {  # peer_cmd <peer> <script>: the command line, or nothing when the peer has no such script
    case $1 in
    yabasic) [ -f "$2.yab" ] && echo "yabasic $2.yab" ;;
    brandy) [ -f "$2.bas" ] && echo "env SDL_VIDEODRIVER=dummy brandy -quit $2.bas" ;;
    brandy%) [ -f "$2_int.bas" ] && echo "env SDL_VIDEODRIVER=dummy brandy -quit $2_int.bas" ;;
    lua5.4) [ -f "$2.lua" ] && echo "lua5.4 $2.lua" ;;
    esac
}

echo "qel: $qel"
printf '%-8s %9s' script "qel MB"
for p in "${peers[@]}"; do printf ' %9s' "$p"; done
printf ' %8s\n' "qel/lua"
declare -A qel_kb
for script in empty array cycles; do
    qel_kb[$script]=$(peak_kb "$qel" -q "$script.qel")
    printf '%-8s %9s' "$script" "$(mb "${qel_kb[$script]}")"
    lua_kb=""
    for p in "${peers[@]}"; do
        cmd=$(peer_cmd "$p" "$script")
        if [ -z "$cmd" ]; then
            printf ' %9s' "-"
            continue
        fi
        kb=$(peak_kb $cmd)
        printf ' %9s' "$(mb "$kb")"
        [ "$p" = lua5.4 ] && lua_kb=$kb
    done
    if [ -n "$lua_kb" ]; then
        awk -v a="${qel_kb[$script]}" -v b="$lua_kb" 'BEGIN {printf " %8.2f\n", a / b}'
    else
        printf ' %8s\n' "-"
    fi
done
awk -v a="${qel_kb[array]}" -v e="${qel_kb[empty]}" \
    'BEGIN {printf "qel: %.1f bytes per array element (resident memory of the array run less the empty run)\n", (a - e) * 1024 / 2000000}'
