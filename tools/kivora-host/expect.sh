#!/bin/sh
# expect.sh [--stdout] STATUS PATTERN COMMAND...: runs COMMAND and fails unless it exits with STATUS
# and a line of its output matches the extended regular expression PATTERN. The output is stdout
# and stderr together, or stdout alone with --stdout.
only_stdout=
if [ "$1" = "--stdout" ]; then only_stdout=1; shift; fi
status=$1 pattern=$2
shift 2
if [ -n "$only_stdout" ]; then out=$("$@"); else out=$("$@" 2>&1); fi
rc=$?
printf '%s\n' "$out"
if [ "$rc" -ne "$status" ]; then
  echo "expect.sh: exit status $rc, wanted $status" >&2
  exit 1
fi
if ! printf '%s\n' "$out" | grep -Eq -- "$pattern"; then
  echo "expect.sh: no line matches: $pattern" >&2
  exit 1
fi
