#!/usr/bin/env bash
# Checks that scripts/install-deps installs the agent protocol's reference client into the
# build folder and writes nothing into the source tree. Runs a copy of the script in a scratch
# tree, with dpkg-query and npm replaced by fakes (no package is installed, nothing is fetched).
#   install_client_test.sh <repository root>
set -euo pipefail

repo="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

mkdir -p "$scratch/tree/scripts" "$scratch/tree/app/conformance" "$scratch/bin"
cp "$repo/scripts/install-deps" "$scratch/tree/scripts/"
cp "$repo/app/conformance/package.json" "$scratch/tree/app/conformance/"

cat > "$scratch/bin/dpkg-query" <<'FAKE'
#!/bin/sh
printf 'install ok installed'
FAKE
cat > "$scratch/bin/npm" <<'FAKE'
#!/bin/sh
echo "$PWD $*" >> "$NPM_LOG"
mkdir -p node_modules/@modelcontextprotocol/sdk
echo '{}' > package-lock.json
FAKE
chmod +x "$scratch/bin/dpkg-query" "$scratch/bin/npm"
export PATH="$scratch/bin:$PATH"
export NPM_LOG="$scratch/npm.log"
unset VELMORA_BUILD_DIR

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$scratch/tree/scripts/install-deps"
source_files="$(cd "$scratch/tree/app/conformance" && find . -mindepth 1 | sort | tr '\n' ' ')"
[ "$source_files" = "./package.json " ] || fail "install-deps wrote into the source tree: $source_files"
client="$scratch/tree/build/conformance-client"
[ -d "$client/node_modules/@modelcontextprotocol/sdk" ] || fail "the client is not in $client"
cmp -s "$client/package.json" "$scratch/tree/app/conformance/package.json" || fail "no package.json beside the client"
[ "$(wc -l < "$NPM_LOG")" -eq 1 ] || fail "npm ran $(wc -l < "$NPM_LOG") times"

# Installed once: a second run leaves it.
"$scratch/tree/scripts/install-deps"
[ "$(wc -l < "$NPM_LOG")" -eq 1 ] || fail "npm ran again for an installed client"

# Another build folder, named absolutely, gets its own copy.
VELMORA_BUILD_DIR="$scratch/other" "$scratch/tree/scripts/install-deps"
[ -d "$scratch/other/conformance-client/node_modules/@modelcontextprotocol/sdk" ] ||
  fail "the client is not in the named build folder"
source_files="$(cd "$scratch/tree/app/conformance" && find . -mindepth 1 | sort | tr '\n' ' ')"
[ "$source_files" = "./package.json " ] || fail "install-deps wrote into the source tree: $source_files"
echo "install-deps keeps the source tree clean"
