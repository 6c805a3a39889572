#!/bin/bash
# Linker launcher of the ovp_<folder>_layer_check programs: runs the link as
# given and, when it fails, says first which rule the folder broke, so that an
# upward call reads as that and not as a bare undefined reference.
# Usage: LayerCheckLink.sh <folder> <link command...>
folder=$1
shift
output=$("$@" 2>&1)
status=$?
if [ "$status" = 0 ]; then
    [ -n "$output" ] && printf '%s\n' "$output"
    exit 0
fi
cat >&2 <<TEXT
Layer rule broken in $folder/: each folder links only to the folders before it
(core, config, sensors, control, boards, nmea2000, nmea0183, fastnet, web; app
links them all), as its CMakeLists.txt names them. Code in $folder/ uses what
only a later folder (or a library its CMakeLists.txt does not name) defines.
Move that work down, or give $folder/ a small hook that app fills.
The linker's own lines follow; "undefined reference" (or "undefined symbol")
names what was reached for.
TEXT
printf '%s\n' "$output" >&2
exit "$status"
