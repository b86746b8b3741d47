#!/usr/bin/env bash
# Playback on the audio device, through SDL's disk driver, which writes the stream the device would
# play into a file: it must hold exactly the samples that rendering the same play string into a WAV
# file gives, in mono and stereo.  A user interrupt (SIGINT) during AWAIT ends the music and the run.
#
# usage: device.sh <qel binary>
set -u
qel=$(realpath "$1")
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk
failed=0

# Compares the device stream with the file rendering; around it the stream holds only silence.
compare() {  # compare <name> <flags>
    cat > "$1.qel" <<QEL
PRINT APLAY("O3 T240 L16 CEG>C<GEC", $2)
PRINT AWAIT()
PRINT APLAY("O3 T240 L16 CEG>C<GEC", $2, -1, "$1.wav")
QEL
    SDL_DISKAUDIOFILE="$1.raw" "$qel" "$1.qel" > "$1.out" 2> "$1.err"
    local status=$?
    # A sanitizer's report makes the exit status non-zero.
    if [ "$status" -ne 0 ] || [ "$(tr '\n' ' ' < "$1.out")" != "0 0 0 " ]; then
        echo "$1: unexpected output"; cat "$1.out" "$1.err"; failed=1; return
    fi
    python3 - "$1" <<'PY' || failed=1
import sys
name = sys.argv[1]
stream = open(name + ".raw", "rb").read()
wav = open(name + ".wav", "rb").read()[44:]
# While the device is open but paused, SDL hands it silence: the playback starts after some of it.
start = stream.find(wav)
if start < 0:
    sys.exit(f"{name}: the device stream does not hold the {len(wav)} bytes of the file")
if start % 2 != 0 or any(stream[:start]) or any(stream[start + len(wav):]):
    sys.exit(f"{name}: sound outside the playback")
PY
}
compare mono 0
compare stereo A_STEREO

# A filter added while a note sounds works on the unit's recent outputs as if it had been there all
# along: a forward filter that passes the previous value delays the note by one frame from the frame
# it takes effect on, without a gap.  The change is made once the device has played some of the note.
cat > live.qel <<'QEL'
r = AUNIT(0, 1024, 0) + AOSC(1, 1024, 1024, 0, A_SIN)
r = r + APLAY("O3 T60 L2 A", 0, -1, "live.wav") + APLAY("O3 T60 L2 A")
go = INPUT()
PRINT r, AFILPOINT(1, A_FILFW, 1, 1024), AWAIT()
QEL
( for _ in $(seq 100); do
      [ "$(stat -c %s live.raw 2>/dev/null || echo 0)" -ge 44100 ] && break
      sleep 0.1
  done
  echo go ) | SDL_DISKAUDIOFILE=live.raw "$qel" live.qel > live.out 2> live.err
status=$?
if [ "$status" -ne 0 ] || [ "$(tr '\n' ' ' < live.out)" != "1 0 0 " ]; then
    echo "live: unexpected output"; cat live.out live.err; failed=1
else
    python3 <<'PY' || failed=1
import array
stream = array.array("h", open("live.raw", "rb").read())
note = array.array("h", open("live.wav", "rb").read()[44:])
# The note's first thousand frames, as the file holds them, show where the playback starts.
start = next((i for i in range(len(stream) - 1000) if stream[i:i + 1000] == note[:1000]), None)
if start is None:
    raise SystemExit("live: the device stream does not start with the note")
heard = stream[start:start + len(note)]
change = next((t for t in range(len(note)) if heard[t] != note[t]), None)
if change is None or change < 1000:
    raise SystemExit(f"live: the filter took effect at frame {change}, not while the note sounded")
wrong = [t for t in range(change, len(note)) if heard[t] != note[t - 1]]
if wrong:
    t = wrong[0]
    raise SystemExit(f"live: frame {t} is {heard[t]}, the note one frame earlier is {note[t - 1]}")
PY
fi

# An interrupt while AWAIT waits for a tune of eight seconds: the device closes at once, the wait
# returns and the run stops before its next statement.
cat > interrupt.qel <<'QEL'
10 APLAY("O3 T60 L1 CCCCCCCC")
20 AWAIT()
30 PRINT "after"
RUN
PRINT APLAYNUM()
QEL
SDL_DISKAUDIOFILE=interrupt.raw "$qel" -nr interrupt.qel > interrupt.out 2> interrupt.err &
pid=$!
# Wait (at most ten seconds) until the device has written something, then interrupt.
for _ in $(seq 100); do
    [ -s interrupt.raw ] && break
    sleep 0.1
done
kill -INT "$pid"
wait "$pid"
status=$?
pid=""
if [ "$(cat interrupt.out)" != $'\nBreak at: PRINT "after"\n0' ]; then
    echo "interrupt: unexpected output"; cat -A interrupt.out; failed=1
fi
[ "$status" -eq 0 ] || { echo "interrupt: exit status $status, expected 0"; cat interrupt.err; failed=1; }
# Eight seconds of mono 16-bit sound are 705600 bytes; the device stopped long before.
bytes=$(stat -c %s interrupt.raw)
[ "$bytes" -lt 352800 ] || { echo "interrupt: the device played $bytes bytes, past half the tune"; failed=1; }
exit "$failed"
