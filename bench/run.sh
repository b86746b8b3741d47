#!/usr/bin/env bash
# Runs every benchmark script under bench/scripts with qel and, when they are installed, the same
# algorithm in peer interpreters (bench/peers: yabasic, brandy, lua5.4).  Prints each median time,
# the time per operation and the ratio of qel to the fastest of yabasic and brandy, and to lua.
#
# usage: bench/run.sh [qel binary] [runs]      (defaults: build/qel, 5 runs)
set -u
here=$(dirname "$0")
qel=$(realpath "${1:-$here/../build/qel}" 2>/dev/null)
runs=${2:-5}
if [ ! -x "$qel" ]; then
    echo "no qel binary at ${1:-$here/../build/qel}; build it first (tools/setup.sh run)" >&2
    exit 1
fi
cd "$here"

# Operations per benchmark, for the time per operation.
declare -A ops=(
    [intloop]=20000000 [intloop_for]=20000000 [fib_gosub]=242785 [fib_label]=242785
    [floatloop]=2000000 [strings]=400000 [chars]=400000 [sieve]=6349190 [sieve_for]=6349190 [startup]=1
)
declare -A unit=(
    [intloop]="ns/iteration" [intloop_for]="ns/iteration" [fib_gosub]="ns/call" [fib_label]="ns/call"
    [floatloop]="ns/iteration" [strings]="ns/append" [chars]="ns/append" [sieve]="ns/iteration" [sieve_for]="ns/iteration"
    [startup]="ms/start"
)

# Median wall time of a command in milliseconds (fractional), over $runs runs.
median_ms() {
    local times=()
    for ((r = 0; r < runs; r++)); do
        # EPOCHREALTIME needs no process of its own, so it adds nothing to what is measured.
        local start=${EPOCHREALTIME/./}
        "$@" >/dev/null 2>&1 </dev/null
        local end=${EPOCHREALTIME/./}
        times+=($((end - start)))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}'
}

peers=()
command -v yabasic >/dev/null && peers+=(yabasic)
command -v brandy >/dev/null && peers+=(brandy)
command -v lua5.4 >/dev/null && peers+=(lua5.4)
echo "qel: $qel"
echo "peers found: ${peers[*]:-none}"
# brandy again on the variants of peers/*_pct.bas, written with its % integer variables, which its
# users choose for speed; they are reported beside the others but not counted as the fastest peer.
pct=0
command -v brandy >/dev/null && pct=1
printf '%-10s %10s %14s' benchmark "qel ms" "per op"
for p in "${peers[@]}"; do printf ' %10s' "$p ms"; done
[ $pct = 1 ] && printf ' %10s' "brandy% ms"
printf ' %12s %10s' "qel/basic" "qel/lua"
[ $pct = 1 ] && printf ' %10s' "qel/b%"
printf '\n'

peer_cmd() {  # peer_cmd <peer> <benchmark>
    case $1 in
    yabasic) echo "yabasic peers/$2.yab" ;;
    brandy) echo "env SDL_VIDEODRIVER=dummy brandy -quit peers/$2.bas" ;;
    lua5.4) echo "lua5.4 peers/$2.lua" ;;
    esac
}

# Starting any process costs something; the start-up row reports what each interpreter adds to it.
baseline=$(runs=$((runs * 4)) median_ms /bin/true)
net() {  # net <name> <ms>: the start-up row subtracts the cost of an empty process
    if [ "$1" = startup ]; then awk -v t="$2" -v b="$baseline" 'BEGIN {d = t - b; printf "%.1f", (d < 0 ? 0 : d)}'
    else echo "$2"; fi
}

for script in scripts/*.qel; do
    name=$(basename "$script" .qel)
    reps=$runs
    [ "$name" = startup ] && reps=$((runs * 4))
    t=$(net "$name" "$(runs=$reps median_ms "$qel" "$script")")
    n=${ops[$name]:-1}
    if [ "$name" = startup ]; then per=$t; else per=$(awk -v t="$t" -v n="$n" 'BEGIN {printf "%.1f", t * 1e6 / n}'); fi
    printf '%-10s %10s %8s %-14s' "$name" "$t" "$per" "${unit[$name]:-}"
    best=""
    luat=""
    for p in "${peers[@]}"; do
        pt=$(net "$name" "$(runs=$reps median_ms $(peer_cmd "$p" "$name"))")
        printf ' %10s' "$pt"
        if [ "$p" = lua5.4 ]; then luat=$pt
        elif [ -z "$best" ] || awk -v a="$pt" -v b="$best" 'BEGIN {exit !(a < b)}'; then best=$pt; fi
    done
    pctt=""
    if [ $pct = 1 ]; then
        if [ -f "peers/${name}_pct.bas" ]; then
            pctt=$(net "$name" "$(runs=$reps median_ms env SDL_VIDEODRIVER=dummy brandy -quit "peers/${name}_pct.bas")")
            printf ' %10s' "$pctt"
        else
            printf ' %10s' "-"
        fi
    fi
    ratio() { [ -n "$2" ] && awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}' || echo "-"; }
    printf ' %12s %10s' "$(ratio "$t" "$best")" "$(ratio "$t" "$luat")"
    [ $pct = 1 ] && printf ' %10s' "$(ratio "$t" "$pctt")"
    printf '\n'
done
