#!/usr/bin/env bash
# Runs the client's main job once: builds it, starts the demo server, uploads
# a sample file through a real Kyber768 session and shows that the copy the
# server stored is identical to the original. Needs no terminal and no input.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
cd "$project_root"

build_dir="$project_root/build"
# The demo server lives with the tests, so the test tree must be on.
configure_build "$build_dir"
cmake --build "$build_dir" --target client demo_server

demo_dir="$project_root/scratch/demo"
stored_dir="$demo_dir/stored"
rm -rf "$demo_dir"
mkdir -p "$stored_dir"

sample="$demo_dir/sample.txt"
for line in $(seq 1 2000); do
    echo "Line $line of the sample file, sent zlib-compressed after a Kyber768 key exchange."
done >"$sample"

demo_password="demo-password"
server_log="$demo_dir/server.log"
source "$project_root/scripts/demo-server.sh"
stop_server() {
    kill "${server_pid:-}" 2>/dev/null || true
}
trap stop_server EXIT
start_demo_server "$build_dir/tests/support/demo_server" "$demo_password" "$server_log" \
    "$stored_dir" || { echo "the demo server did not start" >&2; exit 1; }

echo "== client session"
client_status=0
printf 'put %s\nget x\nexit\n' "$sample" |
    CLIENT_PASSWORD="$demo_password" timeout 120 "$build_dir/client/client" || client_status=$?
echo
echo "== client exit status: $client_status"

# The server ends by itself once the client has closed the connection.
server_status=0
for _ in $(seq 1 100); do
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
done
stop_server
wait "$server_pid" || server_status=$?
trap - EXIT

echo "== demo server (exit status $server_status)"
cat "$server_log"

echo "== stored copy against the original"
stored="$stored_dir/$(basename "$sample")"
if [ "$client_status" -eq 0 ] && [ "$server_status" -eq 0 ] && cmp "$sample" "$stored"; then
    echo "identical: $stored ($(wc -c <"$stored") bytes)"
else
    echo "the demo failed" >&2
    exit 1
fi
