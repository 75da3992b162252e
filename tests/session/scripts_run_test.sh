#!/usr/bin/env bash
# scripts/run, with the programs of the build under test: against a loopback server that
# was started on its own (--connect, with the input script), starting the loopback server
# itself, and against a port nothing listens on. Usage: scripts_run_test.sh BUILD_DIR
set -uo pipefail
build=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
export KX_BUILD_DIR=$build ALSOFT_DRIVERS=null
work=$(mktemp -d /tmp/kx-run-test.XXXXXX)
server_pid=""
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
expect() { # case, file, pattern
  grep -Eq -- "$3" "$2" || fail "$1: no line matching '$3' in:" "$(cat "$2")"
}

# 1. A game server already listening: the client plays until the server ends the session.
"$build/tools/loopback-server/loopback-server" --seconds 4 --video runs --audio pcm --log 0 >"$work/server" 2>&1 &
server_pid=$!
address=""
for _ in $(seq 200); do
  address=$(sed -n 's/^listening on \([0-9.]*:[0-9]*\)$/\1/p' "$work/server")
  [[ -n $address ]] && break
  sleep 0.05
done
[[ -n $address ]] || { echo "the loopback server did not start"; cat "$work/server"; exit 1; }
"$top/scripts/run" --no-build --connect "$address" --seconds 30 --script >"$work/connect" 2>&1
status=$?
wait "$server_pid"; server_pid=""
[[ $status -eq 0 ]] || fail "--connect: exit status $status"
expect "--connect" "$work/connect" '^ +[0-9.]+ s +frames [0-9]+ +[0-9.]+ fps +packet-to-frame p50 [0-9]+ p99 [0-9]+ ms +input round trip'
expect "--connect" "$work/connect" '^summary: .*the server ended the session'
expect "--connect" "$work/connect" 'script: [0-9]+ button changes, 2 pause requests \(2 confirmed\), 1 saves \(1 answered\), 1 local player slots'
# Input sent as the server ends the session is never acknowledged; all before it is.
read -r sent acked < <(sed -n 's/^  input: \([0-9]*\) sent, \([0-9]*\) acknowledged.*/\1 \2/p' "$work/connect")
[[ -n ${sent:-} && $sent -ge 20 && $acked -ge $((sent - 2)) ]] ||
  fail "--connect: input sent ${sent:-?}, acknowledged ${acked:-?}"
expect "server of its own" "$work/server" 'pause controls 2, saves 1, local player slots 1, refused 0'

# 2. scripts/run starts the loopback server itself.
"$top/scripts/run" --no-build --seconds 2 --video lz4 --audio pcm >"$work/own" 2>&1
status=$?
[[ $status -eq 0 ]] || fail "own server: exit status $status"
expect "own server" "$work/own" '^loopback server on 127\.0\.0\.2:[0-9]+: video lz4, audio pcm, 2 s'
expect "own server" "$work/own" 'video: [1-9][0-9]* frames decoded'
expect "own server" "$work/own" '^server:'
expect "own server" "$work/own" 'frame reports [1-9]'

# 3. Nothing listens: the client says so and fails.
"$top/scripts/run" --no-build --connect 127.0.0.2:1 --seconds 5 >"$work/refused" 2>&1
status=$?
[[ $status -eq 1 ]] || fail "refused: exit status $status, not 1"
expect "refused" "$work/refused" 'could not connect to 127\.0\.0\.2:1'

exit $((failures > 0))
