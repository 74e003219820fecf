#!/bin/sh
# Runs a cross-built program under 64-bit Wine in the build folder's own prefix and passes its
# exit status on. Usage: wine-run.sh PREFIX PROGRAM.exe [ARGS...]
prefix=$1
shift
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
