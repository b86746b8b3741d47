#!/usr/bin/env bash
# Sound files rendered by APLAY, checked by an independent reader (sox): valid WAV headers with the
# expected rate, channels and length, the expected peak, and the spectrum's strongest frequency at the
# pitch the play string asked for.
#
# usage: sox_files.sh <qel binary>
set -u
qel=$(realpath "$1")
command -v sox >/dev/null || { echo "sox is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

cat > render.qel <<'QEL'
PRINT APLAY("O3 L4 T120 A", 0, -1, "a440.wav")
PRINT APLAY("O4 L2 T120 A", 0, -1, "a880.wav")
PRINT APLAY("O3 L4 T120 V512 E", A_STEREO, -1, "e_half.wav")
PRINT ASOUND(8000), APLAY("O5 L8 T90 CDEFG", 0, -1, "rate8000.wav"), ASOUND()
# Three voices, each through a unit set of its own with an envelope and a filter.
PRINT AUNIT(0, 700, A_ENVFDOUT, 1), AOSC(1, 1024, 1024, 0, A_SQUARE, A_PHASE, 0, 1), AFILPOINT(1, A_FILFW, -1, 512, 0, 1), AFILPOINT(1, A_FILFW, -1, 512, 0, 1)
PRINT AUNIT(0, 1024, 0, 2), AOSC(1, 1024, 1024, 0, A_TRIANGLE, A_PHASE, 0, 2), AENVPOINT(1, 0, 0, 0, A_ENVCLEAR, 2), AENVPOINT(1, 1, 100, 1024, 0, 2)
PRINT APLAY("@1 O4 L8 T150 CEGE CEGE", A_SAVE), APLAY("@2 O2 L2 T150 C G", A_SAVE + A_NEW), APLAY("O3 L1 T150 R", A_NEW, -1, "tune.wav")
QEL
"$qel" render.qel > render.out 2>&1 || { echo "render failed"; cat render.out; exit 1; }

failed=0
expect() {  # expect <what> <actual> <expected>
    if [ "$2" != "$3" ]; then
        echo "$1: got '$2', expected '$3'"
        failed=1
    fi
}
# Largest absolute sample (0 to 1) that sox reports.
peak() { sox "$1" -n stat 2>&1 | awk '/Maximum amplitude/ {max = $3} /Minimum amplitude/ {min = -$3} END {printf "%.5f", (max > min ? max : min)}'; }
# The frequency of the strongest bin of sox's spectrum, in whole Hz.
strongest() { sox "$1" -n stat -freq 2>&1 | awk 'NF == 2 && $1 ~ /^[0-9.]+$/ && $2 + 0 > best {best = $2 + 0; f = $1} END {printf "%d", f}'; }
near() {  # near <what> <value> <target> <tolerance>
    if [ $(( $2 > $3 ? $2 - $3 : $3 - $2 )) -gt "$4" ]; then
        echo "$1: $2, expected $3 +- $4"
        failed=1
    fi
}

expect "a440 rate" "$(soxi -r a440.wav)" 44100
expect "a440 channels" "$(soxi -c a440.wav)" 1
expect "a440 bits" "$(soxi -b a440.wav)" 16
expect "a440 samples" "$(soxi -s a440.wav)" 22050
# Full scale is 32767 of 32768.
expect "a440 peak" "$(peak a440.wav)" 0.99997
near "a440 pitch" "$(strongest a440.wav)" 440 12

expect "a880 samples" "$(soxi -s a880.wav)" 44100
near "a880 pitch" "$(strongest a880.wav)" 880 12

expect "stereo channels" "$(soxi -c e_half.wav)" 2
expect "stereo samples" "$(soxi -s e_half.wav)" 22050
# Volume 512 halves the sine: 16383 of 32768.
expect "stereo peak" "$(peak e_half.wav)" 0.49997
near "E pitch" "$(strongest e_half.wav)" 164 12

expect "8000 rate" "$(soxi -r rate8000.wav)" 8000
# Five eighth notes at tempo 90: 8 * 60 * 8000 / 16 / 90 = 2666.67 samples each, the carry kept.
expect "8000 samples" "$(soxi -s rate8000.wav)" 13333

# The tune lasts as long as its longest voice: a whole note at tempo 150 is 70560 samples.
expect "tune samples" "$(soxi -s tune.wav)" 70560
expect "tune rate" "$(soxi -r tune.wav)" 44100

if [ "$failed" -ne 0 ]; then
    cat render.out
fi
exit "$failed"
