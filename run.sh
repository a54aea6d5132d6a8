#!/usr/bin/env bash
# Installs what the service needs and is missing (no test tools), builds it
# without the tests, and starts it on its default configuration (as root: it
# keeps its files in /etc/tovul, /var/tovul and /var/run). The service
# detaches; this script ends when its web interface runs, and prints where,
# as the service announces it.
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/deps.sh run
bash scripts/build.sh build -DBUILD_TESTING=OFF

exec bash scripts/start.sh build/bin/tovul
