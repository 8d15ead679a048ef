#!/usr/bin/env bash
# Prepares the Wine prefix in which the Windows executable is tested: usage scripts/windows-prefix.sh DIR.
# Idempotent: an existing prefix is kept.
set -euo pipefail
prefix="$1"
wine=/usr/lib/wine/wine64
export WINEPREFIX="$prefix" WINEDEBUG=-all
if [ ! -f "$prefix/system.reg" ]; then
  "$wine" wineboot --init >/dev/null 2>&1
  # The program names Windows 10 and later services; Wine answers as the version it is told.
  "$wine" winecfg -v win10 >/dev/null 2>&1
  # Drive Z: is Wine's window onto the build machine's root, not a volume of the emulated
  # machine. As a network drive it stays out of the fixed volumes, and Wine no longer probes the
  # build machine's block device for its label (which prints a warning on standard error).
  "$wine" reg add 'HKLM\Software\Wine\Drives' /v z: /d network /f >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
fi
# Drive R: is a folder of the prefix that Wine reports as a RAM disk, for the tests of the
# memory file system rule. Wine reads drive types when its mount manager starts.
if [ ! -e "$prefix/dosdevices/r:" ]; then
  mkdir -p "$prefix/ramdisk"
  ln -s ../ramdisk "$prefix/dosdevices/r:"
  "$wine" reg add 'HKLM\Software\Wine\Drives' /v r: /d ramdisk /f >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
fi
