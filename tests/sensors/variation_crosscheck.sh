#!/bin/bash
# Cross-check of the magnetic variation: the declination the service computes
# from data/MagModel (through ovpdeclination) against an independent
# evaluation of the same World Magnetic Model coefficients by the npm package
# geomagnetism@0.2.0, at places in both hemispheres, near the date line and
# near 80 degrees of latitude. Agreement within 0.05 degrees.
#
#   variation_crosscheck.sh OVPDECLINATION MODEL_DIR
#
# Exit 77 (skipped) when node or npm is missing or the package cannot be
# fetched; a package whose integrity differs from the recorded one fails.
set -euo pipefail

declination_tool=$1
model_dir=$2

readonly package=geomagnetism@0.2.0
readonly integrity='sha512-dO8HJrXqah244nMe+pU5m52L90SMoi4lDA0AV3xunRxogloYV+s3aYWCW72VMMfiYis+YSAlhoKktw8aLMiJbw=='
readonly tolerance=0.05

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    echo "SKIP: node and npm are needed for the cross-check"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# npm keeps its cache and settings under HOME: a temporary one.
export HOME="$work/home"
export npm_config_cache="$work/npm-cache"
export npm_config_update_notifier=false
mkdir -p "$HOME"
cd "$work"

if ! tarball=$(npm pack "$package" --silent 2>npm.log) || [ ! -f "$tarball" ]; then
    echo "SKIP: could not fetch $package"
    cat npm.log
    exit 77
fi
actual=$(node -e 'const c = require("crypto"), fs = require("fs");
process.stdout.write("sha512-" + c.createHash("sha512").update(fs.readFileSync(process.argv[1])).digest("base64"));' "$tarball")
if [ "$actual" != "$integrity" ]; then
    echo "FAIL: $tarball has integrity $actual, expected $integrity"
    exit 1
fi
mkdir geomagnetism
tar xzf "$tarball" -C geomagnetism --strip-components=1

# place | UT instant | latitude | longitude. The model file is chosen by the
# year: wmm2020 for 2020-2024, wmm2025 for 2025-2029 (the package must pick
# the same one, which the evaluation below checks).
cat >places.txt <<'EOF'
Solent|2020-06-15T12:00:00Z|50.80|-1.30
Equator at Greenwich|2021-01-01T00:00:00Z|0.00|0.00
Sydney|2022-03-01T06:30:00Z|-33.86|151.21
Fiji, west of the date line|2023-09-30T18:00:00Z|-17.70|179.90
Aleutians, east of the date line|2024-06-01T00:00:00Z|52.00|-179.90
New York, leap day|2024-02-29T12:00:00Z|40.70|-74.00
Svalbard, near 80 N|2025-02-01T00:00:00Z|79.90|15.00
Honolulu|2026-12-31T23:00:00Z|21.30|-157.90
Weddell Sea, near 80 S|2027-08-15T09:00:00Z|-79.50|-60.00
Cape Town|2029-06-30T00:00:00Z|-33.90|18.40
Bering Strait, date line|2028-03-15T00:00:00Z|65.80|180.00
EOF

node - places.txt >theirs.txt <<'EOF'
const fs = require('fs');
const geomagnetism = require('./geomagnetism');
for (const line of fs.readFileSync(process.argv[2], 'utf8').split('\n').filter(Boolean)) {
  const [place, when, lat, lon] = line.split('|');
  const date = new Date(when);
  const expected = date.getUTCFullYear() < 2025 ? 'WMM-2020' : 'WMM-2025';
  const model = geomagnetism.model(date);
  if (model.name !== expected) {
    throw new Error(`${place}: package chose ${model.name}, expected ${expected}`);
  }
  console.log(model.point([Number(lat), Number(lon)]).decl.toFixed(6));
}
EOF

while IFS='|' read -r place when lat lon; do
    year=${when:0:4}
    if [ "$year" -lt 2025 ]; then name=wmm2020; else name=wmm2025; fi
    echo "$name $when $lat $lon"
done <places.txt | "$declination_tool" "$model_dir" >ours.txt || true  # errors show in the table

paste -d'|' places.txt ours.txt theirs.txt | awk -F'|' -v tolerance="$tolerance" '
    BEGIN {
        printf "%-34s %-20s %11s %11s %9s\n", "place", "date (UT)", "ours", "theirs", "diff"
        bad = 0
    }
    {
        diff = $5 - $6
        if (diff < 0) diff = -diff
        flag = (diff <= tolerance && $5 ~ /^-?[0-9.]+$/) ? "" : "  <-- out of tolerance"
        if (flag != "") bad++
        printf "%-34s %-20s %11s %11s %9.6f%s\n", $1, $2, $5, $6, diff, flag
    }
    END {
        if (NR == 0) { print "FAIL: no rows"; exit 1 }
        if (bad > 0) { printf "FAIL: %d of %d places differ by more than %s degrees\n", bad, NR, tolerance; exit 1 }
        printf "OK: %d places agree within %s degrees\n", NR, tolerance
    }'
