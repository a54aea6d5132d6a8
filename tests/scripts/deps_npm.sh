#!/usr/bin/env bash
# scripts/deps.sh with the package tools stood in for: without npm it
# installs Debian's nodejs and npm (npm alone when nodejs is there), and a
# Node.js that brings its own npm is left alone.
#   deps_npm.sh SOURCE_DIR
set -uo pipefail

src=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# a tree of its own: the script, and front-end packages already in place
mkdir -p "$work/tree/scripts" "$work/tree/node_modules"
cp "$src/scripts/deps.sh" "$work/tree/scripts/"
echo '{}' >"$work/tree/package-lock.json"
touch -d '1 hour ago' "$work/tree/package-lock.json"
echo '{}' >"$work/tree/node_modules/.package-lock.json"

# case: the packages dpkg knows as installed, whether an npm is on the path;
# what apt-get is asked to install
check() {
  local name=$1 installed=$2 has_npm=$3 want=$4
  local bin="$work/bin-$name"
  mkdir -p "$bin"
  for t in bash dirname grep cat; do ln -sf "$(command -v $t)" "$bin/$t"; done
  # every package is installed but those of the tools stood in for
  cat >"$bin/dpkg-query" <<STUB
#!$(command -v bash)
case " $installed " in *" \${@: -1} "*) printf 'install ok installed'; exit 0 ;; esac
case "\${@: -1}" in nodejs|npm) exit 1 ;; *) printf 'install ok installed' ;; esac
STUB
  printf '#!%s\n[ "$1" = install ] && echo "$@" >>"%s"\nexit 0\n' "$(command -v bash)" "$work/apt-$name" >"$bin/apt-get"
  [ "$has_npm" = yes ] && printf '#!%s\nexit 0\n' "$(command -v bash)" >"$bin/npm"
  chmod +x "$bin"/*
  PATH=$bin bash "$work/tree/scripts/deps.sh" run >/dev/null 2>&1 || { echo "FAIL $name: deps.sh failed"; failures=$((failures + 1)); }
  local got
  got=$(cat "$work/apt-$name" 2>/dev/null)
  if [ "$got" != "$want" ]; then
    echo "FAIL $name: apt-get asked for '$got', not '$want'"
    failures=$((failures + 1))
  fi
}

check fresh "" no "install -y -qq --no-install-recommends nodejs npm"
check debian-nodejs "nodejs" no "install -y -qq --no-install-recommends npm"
check own-npm "" yes ""

[ "$failures" = 0 ] && echo "all passed"
[ "$failures" = 0 ]
