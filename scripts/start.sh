#!/usr/bin/env bash
# start.sh PROGRAM: starts the service (as root: it keeps its files in
# /etc/tovul, /var/tovul and /var/run) and prints where its web interface
# answers, as the service itself announces it once its web server runs: the
# scheme it serves (plain HTTP when HTTPS could not start), this machine's
# address and the port. The service detaches; its output comes to this
# terminal, now and later. Ends with 0 when the service runs, else with the
# starting process's status (255 when it runs already or could not start).
set -uo pipefail

prog=${1:?usage: start.sh PROGRAM}
announced='TOVUL: the web interface is served at '
# a start that says nothing for this long has hung
quiet_secs=60

fifo_dir=$(mktemp -d)
mkfifo -m 600 "$fifo_dir/out"
"$prog" >"$fifo_dir/out" 2>&1 &
starter=$!
exec 3<"$fifo_dir/out"
rm -rf "$fifo_dir"

# the service's lines until it says where it serves; the stream ends sooner
# when it runs already or could not start
address= already=
while IFS= read -r -t "$quiet_secs" line <&3; do
  printf '%s\n' "$line"
  case $line in
    "$announced"*) address=${line#"$announced"}; break ;;
    "TOVUL running already"*) already=1 ;;
  esac
done

status=0
wait "$starter" || status=$?
if [ -n "$address" ]; then
  # what the service prints later comes here too, while this terminal lasts
  cat <&3 &
  disown
  exec 3<&-
  echo "Web interface: $address"
  echo "Stop the service with: kill \$(pidof tovul)"
  exit 0
fi
exec 3<&-
if [ "$status" = 0 ]; then
  status=1
fi
if [ -n "$already" ]; then
  echo "The service runs already: its web interface is where its own start said (\"$announced...\")."
else
  echo "The service did not start its web interface (see its output above)."
fi
exit "$status"
