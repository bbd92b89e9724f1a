#!/usr/bin/env bash
# The soak over every time zone and mode at once:
#   bench/soak-sync/matrix.sh [--rounds N] [--seed S] [--jobs J] [--zones Z1,Z2,...]
#                             [--modes 0,1,2] [--bin FILE] [--out DIR]
# runs tarvio-soak-sync (default build-rel/bin/tarvio-soak-sync) once per zone
# and mode with TZ set to the zone, at most J at a time (default 3), and prints
# one table of what each run reports. Defaults: 30 rounds, seed 1, the zones
# UTC, Europe/Berlin, America/Los_Angeles, Asia/Tokyo, Australia/Lord_Howe,
# modes 0, 1 and 2. Each run's JSON and its report of every finding are kept
# in DIR (default a new folder under /tmp) as ZONE-mMODE.json and .log.
# Exits 0 when every run was clean, 1 when a run found something or failed,
# 2 on bad usage or an unknown zone (the C library would quietly take UTC).

set -euo pipefail

usage() {
  echo "usage: $0 [--rounds N] [--seed S] [--jobs J] [--zones Z1,Z2,...] [--modes 0,1,2] [--bin FILE] [--out DIR]" >&2
  exit 2
}

here="$(cd "$(dirname "$0")/../.." && pwd)"
rounds=30
seed=1
jobs=3
zones="UTC,Europe/Berlin,America/Los_Angeles,Asia/Tokyo,Australia/Lord_Howe"
modes="0,1,2"
bin="$here/build-rel/bin/tarvio-soak-sync"
out=""
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    --rounds) rounds="$2" ;;
    --seed) seed="$2" ;;
    --jobs) jobs="$2" ;;
    --zones) zones="$2" ;;
    --modes) modes="$2" ;;
    --bin) bin="$2" ;;
    --out) out="$2" ;;
    *) usage ;;
  esac
  shift 2
done
for n in "$rounds" "$seed" "$jobs"; do
  [[ "$n" =~ ^[0-9]+$ ]] || usage
done
[ "$jobs" -ge 1 ] || usage
[ -x "$bin" ] || { echo "$0: no soak program at $bin (build the Release tree first)" >&2; exit 2; }

IFS=, read -r -a zoneList <<<"$zones"
IFS=, read -r -a modeList <<<"$modes"
zoneinfo="${TZDIR:-/usr/share/zoneinfo}"
for z in "${zoneList[@]}"; do
  [ -f "$zoneinfo/$z" ] || { echo "$0: unknown time zone [$z] (no $zoneinfo/$z)" >&2; exit 2; }
done
for m in "${modeList[@]}"; do
  [[ "$m" =~ ^[012]$ ]] || usage
done

if [ -z "$out" ]; then
  out="$(mktemp -d /tmp/soak-matrix.XXXXXX)"
fi
mkdir -p "$out"

# One run; its exit code lands beside its output.
soak() {
  local zone="$1" mode="$2" name="$3"
  set +e
  TZ="$zone" "$bin" --mode "$mode" --rounds "$rounds" --seed "$seed" >"$out/$name.json" 2>"$out/$name.log"
  echo $? >"$out/$name.rc"
}

pids=()
# Ctrl-C or a TERM ends every run started here (each soak is a child of its subshell).
stop() {
  for p in "${pids[@]}"; do
    pkill -TERM -P "$p" 2>/dev/null || true
    kill "$p" 2>/dev/null || true
  done
  exit 130
}
trap stop INT TERM

names=()
for z in "${zoneList[@]}"; do
  for m in "${modeList[@]}"; do
    name="${z//\//_}-m$m"
    names+=("$z|$m|$name")
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    soak "$z" "$m" "$name" &
    pids+=($!)
  done
done
wait
trap - INT TERM

# A figure of a run's JSON line ("-" when it has none).
figure() {
  local key="$1" text="$2"
  if [[ "$text" =~ \"$key\":([0-9.]+) ]]; then echo "${BASH_REMATCH[1]}"; else echo "-"; fi
}

# The moved values with the kinds that had any: "8 (calendars 8)".
moved() {
  local text="$1" total parts="" pair
  total="$(figure outlook_values_moved "$text")"
  if [[ "$text" =~ \"outlook_values_moved_by_kind\":\{([^}]*)\} ]]; then
    IFS=, read -r -a pairs <<<"${BASH_REMATCH[1]}"
    for pair in "${pairs[@]}"; do
      [[ "$pair" =~ \"([a-z]+)\":([0-9]+) ]] || continue
      [ "${BASH_REMATCH[2]}" = 0 ] || parts+="${parts:+, }${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"
    done
  fi
  echo "$total${parts:+ ($parts)}"
}

status=0
echo "| zone | mode | rounds | divergences | values rewritten | Outlook values moved | edits undone | settling runs | shown off-date | stray rows | left off-date | seconds |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
for entry in "${names[@]}"; do
  IFS='|' read -r z m name <<<"$entry"
  json="$(tail -n 1 "$out/$name.json" 2>/dev/null || true)"
  rc="$(cat "$out/$name.rc" 2>/dev/null || echo "?")"
  if [[ "$json" != \{* ]]; then
    echo "| $z | $m | $rounds | failed (exit $rc) | | | | | | | | |"
    status=1
    continue
  fi
  [ "$rc" = 0 ] || status=1
  secs="$(figure seconds "$json")"
  echo "| $z | $m | $(figure rounds "$json") | $(figure divergences "$json") |" \
    "$(figure unchanged_values_rewritten "$json") | $(moved "$json") | $(figure edits_undone "$json") |" \
    "$(figure settling_runs "$json") | $(figure shown_off_date "$json") |" \
    "$(figure shown_stray_rows "$json") | $(figure shown_left_off_date "$json") | ${secs%%.*} |"
done
echo
echo "seed $seed; each run's findings: $out/ZONE-mMODE.log"
exit "$status"
