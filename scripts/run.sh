#!/usr/bin/env bash
# The program for the person at the display: builds the desktop program, starts the loopback
# service with its sample accounts and an answering second account (Bob), and starts `talvex`
# itself, pointed at the service through its own settings file. Sign in as 916000001 with the
# password alice-pass1 and write to Bob. Without a display the program's driver runs the same
# conversation under Xvfb with a window manager and grabs the windows to PNG files.
# The benchmarks have their own command: scripts/bench.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
step() { printf '== %s\n' "$*"; }

step "installing the Debian packages (scripts/install-deps.sh)"
bash scripts/install-deps.sh
source scripts/common.sh
step "configuring build/release"
configure build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
targets=(talvex)
[ -n "${DISPLAY:-}" ] || targets+=(talvex_demo)
step "building ${targets[*]} (build/release/build.log)"
if ! cmake --build build/release -j"$(nproc)" --target "${targets[@]}" > build/release/build.log 2>&1; then
  tail -n 60 build/release/build.log
  exit 1
fi
if grep -q 'warning:' build/release/build.log; then
  step "the build gave compiler warnings:"
  grep 'warning:' build/release/build.log
fi

run_dir="$PWD/build/release/run"
rm -rf "$run_dir"
mkdir -p "$run_dir/alice/Config" "$run_dir/shots"
step "starting the loopback service (accounts: testing/service/accounts.sample.json)"
# The service serves until its standard input closes; a coprocess holds it open.
coproc SERVICE { exec python3 -B testing/service/talvex_service.py \
  --accounts testing/service/accounts.sample.json --dir "$run_dir/service"; }
service_pid=$SERVICE_PID
service_in=${SERVICE[1]}
peer_pid=
stop_all() {
  if [ -n "$peer_pid" ]; then
    kill "$peer_pid" 2>/dev/null || true
    wait "$peer_pid" 2>/dev/null || true
    peer_pid=
  fi
  if [ -n "$service_in" ]; then
    exec {service_in}>&-
    service_in=
    wait "$service_pid" 2>/dev/null || true
  fi
}
trap stop_all EXIT
read -r ready <&"${SERVICE[0]}"
printf '%s\n' "$ready" > "$run_dir/ready.json"
# The program's own settings file (UTF-8 with a byte-order mark): the service's addresses,
# keys and the per-run authority of its HTTPS certificate.
python3 - "$run_dir/ready.json" "$run_dir/alice/Config/Client.config" <<'PY'
import json, sys
from xml.sax.saxutils import escape
r = json.load(open(sys.argv[1]))
if not r.get("ready"):
    sys.exit("the loopback service did not start: %s" % r.get("error"))
keys = [("NavigatorUrl", r["navigation_url"]), ("ServicePublicKey", r["public_key_hex"]),
        ("CredentialIv", r["credential_iv"]), ("ServiceDomain", r["service_domain"]),
        ("PwdDomain", r["pwd_domain"]), ("CaBundleFile", r["ca"])]
body = "".join("<%s>%s</%s>" % (k, escape(v), k) for k, v in keys)
text = "<ImpsConfiguration><AppSettings>%s</AppSettings></ImpsConfiguration>" % body
open(sys.argv[2], "w", encoding="utf-8-sig").write(text)
PY
export TALVEX_HOME="$run_dir/alice"

if [ -n "${DISPLAY:-}" ]; then
  step "starting Bob, who answers every message"
  python3 -B testing/service/answering_peer.py --ready "$run_dir/ready.json" \
    --account 916000002 --password 'bob & = pass' --limit 86400 &
  peer_pid=$!
  step "starting talvex on $DISPLAY: sign in as 916000001, password alice-pass1; Bob answers"
  QT_QPA_PLATFORM= build/release/Classes/talvex
  step "talvex has ended"
  exit 0
fi

step "no display: the program's driver signs Alice in under Xvfb and chats with Bob"
python3 -B testing/service/answering_peer.py --ready "$run_dir/ready.json" \
  --account 916000002 --password 'bob & = pass' --limit 180 &
peer_pid=$!
# No keyring in this session: the program keeps no password (and never one in clear) rather
# than wait on a keyring that might ask for its own password.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/talvex-run-bus
demo=(build/release/Classes/talvex_demo --account 916000001 --password alice-pass1
  --peer Bob --send "Hello Bob, how are you?" --bold --color '#c00000' --expect "Bob here"
  --shots "$run_dir/shots" --limit-ms 60000)
# openbox gives the windows real frames, as a desktop would.
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" \
  bash -c 'openbox >/dev/null 2>&1 & wm=$!; sleep 0.5; "$@"; rc=$?; kill $wm; exit $rc' \
  run "${demo[@]}"
step "window grabs of the conversation: $run_dir/shots"
