#!/usr/bin/env bash
# The benchmark; not a test, and not run by CI. For each data set (text-like,
# random, zeros) at each size it measures, on the same file in the same run:
# the client's whole session uploading the file to demo_server --discard over
# loopback; the floor (bench/floor.cpp: read the file, one zlib compress call);
# and gzip -6. It prints a Markdown table of median CPU times (user + system)
# and wall times with the ratio client / floor of each, and the client's peak
# resident memory against the file size plus the compressed size plus 10 MiB;
# then the time from the client's start to its first prompt. The machine may
# be shared, and CPU time is the less disturbed of the two by whatever else
# runs. Uses port 2121, so nothing else may use it meanwhile.
#
#   bash scripts/bench.sh
#
# BENCH_SIZES_MIB (default "1 64 512") and BENCH_RUNS (default 5; at most 3 at
# 512 MiB and above) change what it measures. The data sets are kept in
# scratch/bench/ for the next run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
cd "$project_root"

sizes_mib="${BENCH_SIZES_MIB:-1 64 512}"
runs="${BENCH_RUNS:-5}"
build_dir="$project_root/build-bench"
tools="$build_dir/bench"
scratch="$project_root/scratch/bench"
password='bench-password'
mib=$((1024 * 1024))

configure_build "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCLIENT_BENCH=ON >/dev/null
cmake --build "$build_dir" --target client demo_server bench_make_data bench_floor bench_measure \
    >/dev/null
mkdir -p "$scratch"

source "$project_root/scripts/demo-server.sh"
start_server() {
    start_demo_server "$build_dir/tests/support/demo_server" "$password" "$scratch/server.log" \
        --discard || exit 1
}
trap 'kill "${server_pid:-}" 2>/dev/null || true' EXIT

# Ends the server's run and fails unless it saw `uploads` whole uploads.
finish_server() {
    local uploads=$1
    wait "$server_pid" || {
        cat "$scratch/server.log" >&2
        exit 1
    }
    # Reaped: the trap must not signal a process that may now own that number.
    server_pid=
    grep -q "^Connection closed after $uploads upload(s)" "$scratch/server.log" || {
        cat "$scratch/server.log" >&2
        exit 1
    }
}

# measure's line "<wall seconds> <CPU seconds> <peak KiB> <status>", failing
# on a non-zero status.
measured() {
    local line
    line=$("$tools/bench_measure" "$@")
    [ "${line##* }" = 0 ] || {
        echo "failed (status ${line##* }): $*" >&2
        exit 1
    }
    echo "$line"
}

median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
        END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

largest() {
    printf '%s\n' "$@" | sort -g | tail -n 1
}

in_mib() {
    awk -v kib="$1" 'BEGIN { printf "%.1f", kib / 1024 }'
}

table="$scratch/results.md"
{
    echo "| data | size | client CPU (s) | floor CPU (s) | CPU client / floor | client wall (s) | floor wall (s) | wall client / floor | gzip -6 CPU (s) | client peak RSS (MiB) | file + compressed + 10 MiB (MiB) |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|"
} >"$table"

for size_mib in $sizes_mib; do
    bytes=$((size_mib * mib))
    count=$runs
    [ "$size_mib" -lt 512 ] || [ "$count" -le 3 ] || count=3
    for kind in text random zeros; do
        file="$scratch/$kind-$size_mib.bin"
        [ "$(stat -c %s "$file" 2>/dev/null || echo none)" = "$bytes" ] ||
            "$tools/bench_make_data" "$kind" "$bytes" "$file"
        printf 'put %s\nexit\n' "$file" >"$scratch/commands"
        client_walls=() client_cpus=() floor_walls=() floor_cpus=() gzip_cpus=() peaks=()
        for run in $(seq "$count"); do
            start_server
            line=$(CLIENT_PASSWORD="$password" measured "$scratch/commands" "$scratch/client.out" \
                "$build_dir/client/client")
            finish_server 1
            read -r wall cpu peak _ <<<"$line"
            client_walls+=("$wall") client_cpus+=("$cpu") peaks+=("$peak")
            line=$(measured /dev/null "$scratch/floor.out" "$tools/bench_floor" "$file")
            read -r wall cpu _ <<<"$line"
            floor_walls+=("$wall") floor_cpus+=("$cpu")
            line=$(measured /dev/null /dev/null gzip -6 -c "$file")
            read -r _ cpu _ <<<"$line"
            gzip_cpus+=("$cpu")

            # The client's own report of its compressed size, which has to be
            # the floor's: both make the same compress call on the same bytes.
            compressed=$(grep -o 'Compressed size: [0-9]* bytes\.' "$scratch/client.out" |
                tr -dc 0-9)
            [ "$compressed" = "$(cat "$scratch/floor.out")" ] || {
                echo "the client reports ${compressed:-no} compressed size," \
                    "the floor $(cat "$scratch/floor.out") bytes, for $file" >&2
                exit 1
            }
        done
        peak_kib=$(largest "${peaks[@]}")
        limit_kib=$(((bytes + compressed + 10 * mib) / 1024))
        awk -v kind="$kind" -v size="$size_mib MiB" \
            -v client_cpu="$(median "${client_cpus[@]}")" \
            -v floor_cpu="$(median "${floor_cpus[@]}")" \
            -v client_wall="$(median "${client_walls[@]}")" \
            -v floor_wall="$(median "${floor_walls[@]}")" \
            -v gzip_cpu="$(median "${gzip_cpus[@]}")" \
            -v peak="$(in_mib "$peak_kib")" -v limit="$(in_mib "$limit_kib")" \
            'BEGIN { printf "| %s | %s | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %s | %s |\n",
                kind, size, client_cpu, floor_cpu, client_cpu / floor_cpu,
                client_wall, floor_wall, client_wall / floor_wall, gzip_cpu, peak, limit }' |
            tee -a "$table"
    done
done

prompt_times=()
for run in $(seq 10); do
    start_server
    line=$(CLIENT_PASSWORD="$password" measured --prompt "$build_dir/client/client")
    finish_server 0
    prompt_times+=("${line%% *}")
done
prompt=$(awk -v s="$(median "${prompt_times[@]}")" 'BEGIN { printf "%.1f", s * 1000 }')

echo
echo "Machine: $(nproc) CPUs, $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "Median of $runs runs (at most 3 at 512 MiB); peak RSS is the largest of them."
echo
cat "$table"
echo
echo "Start to the first prompt \"> \" against demo_server: $prompt ms (median of 10)."
