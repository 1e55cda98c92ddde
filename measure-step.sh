#!/usr/bin/env bash
# measure-step.sh CORES NAME COMMAND...: one step on two cores, its wall and CPU time.
cores=$1 name=$2; shift 2
out=$(cd /work/wt/packaging/build-m2clone && CCACHE_DISABLE=1 /usr/bin/time -f "%e %U %S" taskset -c "$cores" "$@" 2>&1 >"/work/wt/packaging/step-$name.log" | tail -1)
echo "$name: $out (wall user sys)" >> /work/wt/packaging/steps.txt
