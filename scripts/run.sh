#!/usr/bin/env bash
# The program's main job: build everything, then show a conversation — the loopback
# service with its sample accounts, the desktop program signed in as Alice and an
# answering second account (Bob) — and run the benchmarks (the desktop ones on Qt's
# offscreen platform). Without a display the program runs under Xvfb; either way the
# windows are grabbed to PNG files in a folder it prints.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
source scripts/common.sh
configure build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j"$(nproc)"
shopt -s nullglob

# ---- the conversation ----
demo_dir="$PWD/build/release/demo"
rm -rf "$demo_dir"
mkdir -p "$demo_dir/alice/Config" "$demo_dir/shots"
# The service serves until its standard input closes; a coprocess holds it open.
coproc SERVICE { exec python3 -B testing/service/talvex_service.py \
  --accounts testing/service/accounts.sample.json --dir "$demo_dir/service"; }
service_pid=$SERVICE_PID
service_in=${SERVICE[1]}
peer_pid=
stop_demo() {
  if [ -n "$peer_pid" ]; then
    kill "$peer_pid" 2>/dev/null || true
    wait "$peer_pid" 2>/dev/null || true
    peer_pid=
  fi
  if [ -n "$service_in" ]; then
    exec {service_in}>&-
    service_in=
  fi
  wait "$service_pid" 2>/dev/null || true
}
trap stop_demo EXIT
read -r ready <&"${SERVICE[0]}"
printf '%s\n' "$ready" > "$demo_dir/ready.json"
# The program's own settings file pointing it at this service (UTF-8 with a byte-order mark).
python3 - "$demo_dir/ready.json" "$demo_dir/alice/Config/Client.config" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
if not r.get("ready"):
    sys.exit("the loopback service did not start: %s" % r.get("error"))
text = ("<ImpsConfiguration><AppSettings><NavigatorUrl>%s</NavigatorUrl>"
        "<ServicePublicKey>%s</ServicePublicKey><CredentialIv>%s</CredentialIv>"
        "<ServiceDomain>%s</ServiceDomain><PwdDomain>%s</PwdDomain></AppSettings>"
        "</ImpsConfiguration>") % (r["navigation_url"], r["public_key_hex"], r["credential_iv"],
                                   r["service_domain"], r["pwd_domain"])
open(sys.argv[2], "w", encoding="utf-8-sig").write(text)
PY
ca=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["ca"])' "$demo_dir/ready.json")
python3 -B testing/service/answering_peer.py --ready "$demo_dir/ready.json" \
  --account 916000002 --password 'bob & = pass' --limit 180 &
peer_pid=$!
demo=(build/release/Classes/talvex_demo --ca "$ca" --account 916000001 --password alice-pass1
  --peer Bob --send "Hello Bob, how are you?" --bold --color '#c00000' --expect "Bob here"
  --shots "$demo_dir/shots" --limit-ms 60000)
echo "== the desktop program signs in as Alice and chats with Bob (an answering account)"
# No keyring in this session: the program keeps no password (and never one in clear) rather
# than wait on a keyring that might ask for its own password.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/talvex-demo-bus
if [ -n "${DISPLAY:-}" ]; then
  TALVEX_HOME="$demo_dir/alice" QT_QPA_PLATFORM= "${demo[@]}"
else
  TALVEX_HOME="$demo_dir/alice" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x800x24" "${demo[@]}"
fi
echo "== window grabs of the conversation: $demo_dir/shots"
stop_demo
trap - EXIT
# The history benchmark's full 100,000 saves take a quarter of an hour of disk
# syncs; the quick run saves a few thousand (set the variable for the full one).
# The same for the history queries' fixture (a million messages in the full run).
export TALVEX_HISTORY_BENCH_MESSAGES="${TALVEX_HISTORY_BENCH_MESSAGES:-3000}"
export TALVEX_HISTORY_READ_BENCH_MESSAGES="${TALVEX_HISTORY_READ_BENCH_MESSAGES:-100000}"
export TALVEX_HISTORY_EXPORT_BENCH_MESSAGES="${TALVEX_HISTORY_EXPORT_BENCH_MESSAGES:-100000}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
for b in build/release/bench/*_bench build/release/Classes/*_bench; do
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
