#!/usr/bin/env bash
# Keeps the kernel driver a driver a Windows build could take as it is: its code (sources and its
# include folder) uses no compiler builtins, no C++ standard library (C headers such as <stddef.h>
# are fine) and no stand-in internals; and, given a configured build tree, the driver target's
# include path holds Windows-named headers only. Each finding is reported as file:line.
# Usage: kernel-check.sh [BUILD_DIR]
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
cd "$src"
driver=driver/vorflux
build=${1:-}
findings=0

report() {  # report RULE < "file:line:code" lines
  local rule=$1 file number code
  while IFS=: read -r file number code; do
    code="${code#"${code%%[![:space:]]*}"}"
    echo "kernel-check: $file:$number: $rule: $code"
    findings=$((findings + 1))
  done
}

mapfile -t files < <(find "$driver" \( -name '*.cpp' -o -name '*.h' \) | sort)
if [ ${#files[@]} -eq 0 ]; then
  echo "kernel-check: no driver code under $driver"
  exit 1
fi

# Comments are not code: strip // comments before matching (block comments are not used for code).
scan() {  # scan RULE ERE; matches inside // comments do not count
  local rule=$1 pattern=$2
  report "$rule" < <(grep -nHE "$pattern" "${files[@]}" |
    awk -v p="$pattern" '{ text = $0; sub(/^[^:]+:[0-9]+:/, "", text); sub(/\/\/.*/, "", text); if (text ~ p) print }')
}

scan "__atomic builtin (use the Interlocked*, ReadAcquire*, WriteRelease* of wdm.h)" '__atomic'
scan "compiler builtin" '__builtin'
scan "C++ standard library in kernel code" '(^|[^A-Za-z0-9_])std::'
scan "stand-in internals in kernel code" '#[[:space:]]*include[[:space:]]*[<"](kmsim|usbsim|win32sim|hostsim)/'
# A C++ standard header has no ".h"; C headers (<stddef.h>, <stdint.h>, ...) and the kit's are fine.
scan "C++ standard header in kernel code" '#[[:space:]]*include[[:space:]]*<[A-Za-z0-9_/]+>'

# The driver target's include path: only folders of Windows-named headers and its own include
# folder; no folder of stand-in internals may be reachable from it.
if [ -n "$build" ]; then
  commands=$build/compile_commands.json
  if [ ! -f "$commands" ]; then
    echo "kernel-check: $commands missing (configure the build first)"
    exit 1
  fi
  mapfile -t dirs < <(python3 - "$commands" "$src/$driver" <<'PY'
import json, shlex, sys
commands, driver = sys.argv[1], sys.argv[2]
dirs = set()
for entry in json.load(open(commands)):
    if not entry["file"].startswith(driver + "/"):
        continue
    args = entry.get("arguments") or shlex.split(entry["command"])
    for i, a in enumerate(args):
        for flag in ("-I", "-isystem", "-iquote", "-idirafter"):
            if a == flag and i + 1 < len(args):
                dirs.add(args[i + 1])
            elif a.startswith(flag) and len(a) > len(flag) and flag == "-I":
                dirs.add(a[2:])
for d in sorted(dirs):
    print(d)
PY
)
  if [ ${#dirs[@]} -eq 0 ]; then
    echo "kernel-check: no compile command for $driver in $commands"
    exit 1
  fi
  for d in "${dirs[@]}"; do
    for internal in kmsim usbsim win32sim hostsim; do
      if [ -e "$d/$internal" ]; then
        echo "kernel-check: $d/$internal: stand-in internals on the driver's include path"
        findings=$((findings + 1))
      fi
    done
  done
fi

if [ "$findings" -ne 0 ]; then
  echo "kernel-check: $findings finding(s) in $driver"
  exit 1
fi
echo "kernel-check: ${#files[@]} driver files clean${build:+; include path holds no stand-in internals}"
