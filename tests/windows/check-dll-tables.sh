#!/usr/bin/env bash
# Checks the export and import tables of the built Windows DLLs:
#  - XelPxi.dll exports exactly the 40 operations of exports.txt (the two C++
#    operations under their Windows C++ names) and nothing else;
#  - it imports from VISA64.dll by ordinal only, exactly the functions of
#    visa_imports.txt at their ordinals of visa_ordinals.txt;
#  - it needs no DLL but VISA64.dll and system DLLs (the compiler's run-time
#    libraries are inside);
#  - the simulated chassis' VISA64.dll exports every VISA function at its
#    ordinal and under its name.
# Usage: check-dll-tables.sh FOLDER-OF-THE-DLLS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:?usage: $0 FOLDER-OF-THE-DLLS}
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
failures=0
checks=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
check() { checks=$((checks + 1)); }

# Exports of a DLL, one a line: "ordinal name".  objdump prints each name
# as "[i] name", where i is the name's index into the export address table
# (its ordinal minus the ordinal base).
exports_of() {
  "$objdump" -p "$1" | awk '
    /^Export Address Table -- Ordinal Base/ { base = $NF }
    /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
    names && /^\t\[/ {
      line = $0
      sub(/^\t\[ */, "", line); i = line; sub(/\].*/, "", i)
      sub(/^[0-9]+\] /, "", line)
      print i + base, line
      next
    }
    names && !/^\t/ { names = 0 }'
}

# Imports of a DLL from one DLL, one a line: "ordinal <none>" for an import
# by ordinal (objdump prints the ordinal in hexadecimal), "hint name" for an
# import by name.
imports_of() {
  "$objdump" -p "$1" | awk -v dll="$2" '
    /^\tDLL Name: / { inside = (tolower($3) == tolower(dll)); next }
    inside && /^\tvma:/ { next }
    inside && /^\t[0-9a-f]+\t/ { print $2, $3; next }
    inside && !/^\t/ { inside = 0 }' |
    while read -r number name; do
      if [[ "$name" == "<none>" ]]; then echo "$((16#$number)) <none>"; else echo "$number $name"; fi
    done
}

imported_dlls_of() {
  "$objdump" -p "$1" | awk '/^\tDLL Name: / { print $3 }'
}

xelpxi=$bin/XelPxi.dll
visa=$bin/VISA64.dll
for f in "$xelpxi" "$visa"; do
  [[ -f "$f" ]] || { echo "FAIL: $f not built"; echo "0 passed, 1 failed"; exit 1; }
done

# 1. XelPxi.dll exports exactly the list.
check
actual=$(exports_of "$xelpxi" | cut -d' ' -f2- | LC_ALL=C sort)
expected=$(LC_ALL=C sort "$here/exports.txt")
if [[ "$actual" != "$expected" ]]; then
  fail "XelPxi.dll exports differ from exports.txt (< exported, > listed):"
  diff <(echo "$actual") <(echo "$expected") | grep '^[<>]' || true
fi

# 2. VISA64.dll imports: by ordinal only, exactly the expected ones.
declare -A ordinal_of name_of
while read -r ordinal name; do
  ordinal_of[$name]=$ordinal
  name_of[$ordinal]=$name
done <"$here/visa_ordinals.txt"

check
imports=$(imports_of "$xelpxi" VISA64.dll)
if [[ -z "$imports" ]]; then
  fail "XelPxi.dll imports nothing from VISA64.dll"
fi
by_name=$(awk '$2 != "<none>"' <<<"$imports")
[[ -z "$by_name" ]] || fail "XelPxi.dll imports from VISA64.dll by name: $(echo $by_name)"
check
actual_functions=$(awk '$2 == "<none>" { print $1 }' <<<"$imports" | while read -r o; do
  echo "${name_of[$o]:-unknown-ordinal-$o}"
done | LC_ALL=C sort)
expected_functions=$(LC_ALL=C sort "$here/visa_imports.txt")
if [[ "$actual_functions" != "$expected_functions" ]]; then
  fail "XelPxi.dll's VISA64.dll ordinals differ (< imported, > expected):"
  diff <(echo "$actual_functions") <(echo "$expected_functions") | grep '^[<>]' || true
fi

# 3. No DLL but VISA64.dll and the system's.
check
for dll in $(imported_dlls_of "$xelpxi"); do
  case "${dll,,}" in
    visa64.dll | kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*) ;;
    *) fail "XelPxi.dll needs $dll" ;;
  esac
done

# 4. The simulated VISA64.dll exports the functions at their ordinals.
check
sim_exports=$(exports_of "$visa")
for name in "${!ordinal_of[@]}"; do
  grep -qx "${ordinal_of[$name]} $name" <<<"$sim_exports" ||
    fail "VISA64.dll does not export $name at ordinal ${ordinal_of[$name]}"
done

echo "dll tables: $((checks - failures)) passed, $failures failed"
[[ $failures -eq 0 ]]
