#!/usr/bin/env bash
# Times two builds of one program against each other in alternating pairs
# and prints each pair's ratio new/old of CPU time (user + system) and of wall
# time, then the medians of those ratios. Pairing keeps the ratio meaningful
# on a shared machine whose speed drifts; the order within a pair alternates
# (new-old, old-new, ...) so that running first or second favours neither.
#
#   bench/pairs.sh [-n PAIRS] NEW_BIN OLD_BIN [ARG ...]
#
# Both programs get the same arguments; what they print is thrown away. For
# example, against an older release built in /work/old/REV/build-rel:
#
#   bench/pairs.sh -n 10 build-rel/bin/tarvio-bench-sync \
#     /work/old/REV/build-rel/bin/tarvio-bench-sync --kind contacts --n 10000 --case nochange
set -euo pipefail

pairs=10
if [[ "${1:-}" == "-n" ]]; then
  pairs="$2"
  shift 2
fi
if [[ $# -lt 2 ]]; then
  sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
new="$1" old="$2"
shift 2
for b in "$new" "$old"; do
  [[ -x "$b" ]] || { echo "pairs.sh: not an executable: $b" >&2; exit 2; }
done

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# One run of a program: "cpu wall" in seconds into the file $tmp/r.
timed() {
  local bin="$1"
  shift
  if ! /usr/bin/time -f '%U %S %e' -o "$tmp/t" "$bin" "$@" >/dev/null 2>"$tmp/err"; then
    echo "pairs.sh: $bin failed:" >&2
    cat "$tmp/err" >&2
    exit 1
  fi
  awk '{ printf "%.3f %.3f\n", $1 + $2, $3 }' "$tmp/t" >"$tmp/r"
}

printf '%-5s %9s %9s %9s %9s %7s %7s\n' pair cpu_new cpu_old wall_new wall_old cpu_r wall_r
for ((i = 1; i <= pairs; ++i)); do
  if ((i % 2)); then
    timed "$new" "$@"
    read -r cn wn <"$tmp/r"
    timed "$old" "$@"
    read -r co wo <"$tmp/r"
  else
    timed "$old" "$@"
    read -r co wo <"$tmp/r"
    timed "$new" "$@"
    read -r cn wn <"$tmp/r"
  fi
  awk -v i="$i" -v cn="$cn" -v co="$co" -v wn="$wn" -v wo="$wo" \
    'BEGIN { printf "%-5d %9.3f %9.3f %9.3f %9.3f %7.3f %7.3f\n", i, cn, co, wn, wo, cn / co, wn / wo }' |
    tee -a "$tmp/rows"
done

median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
echo "median cpu ratio:  $(awk '{ print $6 }' "$tmp/rows" | median)"
echo "median wall ratio: $(awk '{ print $7 }' "$tmp/rows" | median)"
