# Sourced by the scripts that run the client against demo_server.
#
# start_demo_server BINARY PASSWORD LOG [ARGUMENT...]
# Starts BINARY (demo_server) in the background with DEMO_PASSWORD=PASSWORD,
# its output in LOG, once 127.0.0.1:2121 is free: the end-to-end tests may
# hold the port for a while where they get no network namespace of their own.
# Sets server_pid; returns 1 when it cannot start.
start_demo_server() {
    local binary=$1 password=$2 log=$3
    shift 3
    local attempt
    for attempt in $(seq 60); do
        DEMO_PASSWORD="$password" "$binary" "$@" >"$log" 2>&1 </dev/null &
        server_pid=$!
        while kill -0 "$server_pid" 2>/dev/null && ! grep -q '^Listening' "$log"; do
            sleep 0.02
        done
        grep -q '^Listening' "$log" && return 0
        wait "$server_pid" || true
        grep -q 'cannot listen' "$log" || {
            cat "$log" >&2
            return 1
        }
        sleep 1
    done
    echo "127.0.0.1:2121 stayed busy" >&2
    return 1
}
