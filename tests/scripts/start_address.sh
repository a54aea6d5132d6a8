#!/usr/bin/env bash
# scripts/start.sh against the real daemon, in private namespaces
# (tests/fixtures/run_daemon_ns.sh): it prints the address the service
# announces as it serves: plain HTTP when HTTPS cannot start from its files,
# https when it does; a second start says the service runs already, and a
# start whose web port is taken says the web interface did not start.
# Needs root; run as another user, it is skipped (status 77).
#   start_address.sh SOURCE_DIR BUILD_DIR
set -uo pipefail

src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
if [ "${TOVU_NS_INNER:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "skipped: needs root (private namespaces)"; exit 77; }
  exec bash "$src/tests/fixtures/run_daemon_ns.sh" --no-daemon --bin "$build/bin" \
    --transcoder "$src/tests/fixtures/fake_transcoder.sh" -- bash "$0" "$src" "$build"
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

. "$src/tests/fixtures/ns_daemon.sh"

# runs start.sh from the program's folder; its output in $out, its status in
# $status. Into a file: what the service prints later comes after it there.
outfile=$(mktemp)
start() {
  status=0
  (cd "$TOVU_BIN" && timeout 60 bash "$src/scripts/start.sh" ./tovul) >"$outfile" 2>&1 || status=$?
  out=$(cat "$outfile")
}
trap 'stop_daemon; rm -f "$outfile"' EXIT
config() { printf '%s\n' "$1" >/etc/tovul/tovul.json; }
expect_line() {   # what, the line wanted, the status wanted
  grep -qxF -- "$2" <<<"$out" || fail "$1: no line '$2' in:"$'\n'"$out"
  [ "$status" = "$3" ] || fail "$1: status $status, not $3"
}

# HTTPS asked for, without its files: the service says it serves plain HTTP
config '{"global": {"sslEnable": true, "sslCert": "/nowhere/web.crt", "sslKey": "/nowhere/web.key"}, "channels": []}'
start
expect_line "HTTPS without its files" "Web interface: http://127.0.0.1:9527/" 0
grep -q '^TOVUL starting web interface at https://' <<<"$out" || fail "the start-up line names https first:"$'\n'"$out"

# a second start while it runs
start
expect_line "second start" "The service runs already: its web interface is where its own start said (\"TOVUL: the web interface is served at ...\")." 255
grep -q '^Web interface:' <<<"$out" && fail "second start names an address:"$'\n'"$out"
stop_daemon

# HTTPS from a working certificate and key
tls=$(mktemp -d)
printf 'cn = 127.0.0.1\nexpiration_days = 30\ntls_www_server\nencryption_key\nsigning_key\n' >"$tls/tpl"
certtool --generate-privkey --key-type=ecdsa --outfile "$tls/web.key" >/dev/null 2>&1 &&
  certtool --generate-self-signed --load-privkey "$tls/web.key" --template "$tls/tpl" \
    --outfile "$tls/web.crt" >/dev/null 2>&1 || fail "certtool could not make a certificate"
config '{"global": {"sslEnable": true, "sslCert": "'"$tls/web.crt"'", "sslKey": "'"$tls/web.key"'"}, "channels": []}'
start
expect_line "HTTPS" "Web interface: https://127.0.0.1:9527/" 0
stop_daemon
rm -rf "$tls"

# the web port taken: no address, and a status that says so
python3 -c 'import socket,time; s=socket.socket(); s.bind(("127.0.0.1",9527)); s.listen(); time.sleep(30)' &
holder=$!
for _ in $(seq 50); do bash -c 'exec 3<>/dev/tcp/127.0.0.1/9527' 2>/dev/null && break; sleep 0.1; done
config '{"channels": []}'
start
expect_line "port taken" "The service did not start its web interface (see its output above)." 1
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null

[ "$failures" = 0 ] && echo "all passed"
[ "$failures" = 0 ]
