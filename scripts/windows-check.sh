#!/usr/bin/env bash
# Compiles the user-mode system code (the DLL and the applet) with the mingw-w64 cross compiler
# against the real Windows headers, with the stand-ins of platform/ left out. The stand-ins must
# keep the real names, types and signatures; where they disagree, this check says so.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
cd "$src"
cxx=x86_64-w64-mingw32-g++
command -v "$cxx" >/dev/null || { echo "windows-check: $cxx not installed (scripts/setup.sh installs it)"; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
flags=(-std=c++20 -Wall -Wextra -Wpedantic -Werror -Wno-error=deprecated-declarations
       -Idriver/asio -DWIN32_LEAN_AND_MEAN -D_WIN32_WINNT=0x0601
       # mingw-w64 ships no class library (MFC): its declarations come from our stand-in, looked
       # up after the Windows headers so that nothing else of platform/ui shadows them.
       -idirafter platform/ui/include
       -include scripts/windows-check/winnt_additions.h -Idriver/vorflux/include)
# The dialog's artwork program is a tool of the build (it draws the PNGs on the build machine), not
# part of the DLL.
mapfile -t sources < <(find driver/asio driver/applet -name '*.cpp' -not -path 'driver/asio/dialog/artwork/*' 2>/dev/null | sort)
# The driver's public headers (wire protocol, driver/DLL interface, asioInfo accessors) are shared
# with the kernel driver: each must compile on its own in user mode on Windows too.
mapfile -t shared < <(find driver/vorflux/include/vorflux -name '*.h' | sort)
count=0
for f in "${sources[@]}"; do
  "$cxx" "${flags[@]}" -c "$f" -o "$out/$(echo "$f" | tr / _).o"
  count=$((count + 1))
done
for h in "${shared[@]}"; do
  printf '#include <windows.h>\n#include "%s"\n' "${h#driver/vorflux/include/}" > "$out/shared.cpp"
  "$cxx" "${flags[@]}" -c "$out/shared.cpp" -o "$out/shared.o"
  count=$((count + 1))
done
# The applet's version resource is a resource script: the Windows resource compiler (installed
# with the cross compiler's binutils) must read it as it stands.
x86_64-w64-mingw32-windres driver/applet/version.rc -O coff -o "$out/version.res"
count=$((count + 1))
echo "windows-check: $count translation units compiled against the Windows headers"
