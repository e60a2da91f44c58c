#!/usr/bin/env bash
# Checks what README.md says about connecting an agent against the programs themselves: the
# test host prints a socket path in $XDG_RUNTIME_DIR/velmora; velmora-mcp without an argument
# finds that socket and answers a request whose input stays open; it ends at the end of its
# input; with nothing listening its answer names the folder it searched.
#   readme_connection_test.sh <README.md> <velmora-mcp> <velmora_mcp_test_host>
set -euo pipefail

readme="$1"
bridge="$2"
host="$3"
request='{"jsonrpc":"2.0","id":1,"method":"tools/list"}'

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

grep -q '^## Connecting an agent$' "$readme" || fail "README has no section on connecting an agent"
grep -qF "sleep 600 | build/app/conformance/velmora_mcp_test_host &" "$readme" ||
  fail "README does not start the test host as this test does"
grep -qF "(echo '$request'; sleep 1) | build/bin/velmora-mcp" "$readme" ||
  fail "README does not send the request this test sends"

scratch="$(mktemp -d /tmp/vmrd-XXXXXX)"
host_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR="$scratch"

# The host serves until its input ends: its input is a pipe this script holds open.
mkfifo "$scratch/input"
"$host" < "$scratch/input" > "$scratch/host.out" &
host_pid=$!
exec 3> "$scratch/input"
for _ in $(seq 100); do
  [ -s "$scratch/host.out" ] && break
  sleep 0.05
done
socket="$(head -n 1 "$scratch/host.out")"
case "$socket" in
  "$scratch"/velmora/*-*.sock) ;;
  *) fail "the host's socket is not in \$XDG_RUNTIME_DIR/velmora: '$socket'" ;;
esac

answer="$( (echo "$request"; sleep 1) | "$bridge")"
case "$answer" in
  *'"id":1,"result":{"tools":['*'"look"'*) ;;
  *) fail "no tool list through the bridge: '$answer'" ;;
esac

# A one-shot pipe: the bridge ends with its input (whatever it printed by then).
timeout 5 "$bridge" <<< "$request" > /dev/null || fail "the bridge did not end with its input"

# Nothing listening: the bridge answers alone and names the folder it searched.
exec 3>&-
wait "$host_pid" || true
host_pid=""
alone="$(echo '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"look"}}' | "$bridge")"
case "$alone" in
  *"no Velmora is listening in $scratch/velmora"*) ;;
  *) fail "the answer alone does not name the folder: '$alone'" ;;
esac
echo "README's connection section holds"
