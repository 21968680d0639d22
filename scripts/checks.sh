#!/usr/bin/env bash
# The checks that follow the tests: the whole test suite built with
# AddressSanitizer and UndefinedBehaviorSanitizer, a Valgrind memcheck of a
# full client session against demo_server, and a short run of each libFuzzer
# target over its corpus. Installs what it needs; needs no terminal.
#
#   bash scripts/checks.sh                      # all three
#   bash scripts/checks.sh valgrind fuzz        # only the ones named
#
# FUZZ_SECONDS sets each fuzzer's run (default 10). BUILD_DIR names the normal
# build whose client Valgrind runs (default build/, the one scripts/test.sh makes).
set -euo pipefail
EXTRA_DEBIAN_PACKAGES="${EXTRA_DEBIAN_PACKAGES:-} valgrind clang-14 libclang-rt-14-dev"
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
cd "$project_root"

fuzz_seconds="${FUZZ_SECONDS:-10}"
build_dir="${BUILD_DIR:-$project_root/build}"
password='checks-password'

say() {
    printf '== %s\n' "$*"
}

# The tests' own build (scripts/test.sh makes it); made here when missing.
normal_build() {
    [ -f "$build_dir/CMakeCache.txt" ] ||
        configure_build "$build_dir"
    cmake --build "$build_dir"
}

check_sanitizers() {
    configure_build build-asan -DCLIENT_SANITIZE=ON
    cmake --build build-asan
    # An allocation that cannot be had gives null, as it would without the
    # sanitizer, instead of ASan's abort. ASan's throwing operator new still
    # aborts on failure, so a test that makes it fail has to skip itself there.
    ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
        UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$(nproc)" </dev/null
}

source "$project_root/scripts/demo-server.sh"

# valgrind_session BUILD_DIR WORK
# demo_server and the client under Valgrind, one session over the commands in
# WORK; each one's status goes to a file there. Runs in a shell of its own.
valgrind_session() {
    local build=$1 work=$2
    trap 'kill "${server_pid:-}" 2>/dev/null || true' EXIT
    start_demo_server "$build/tests/support/demo_server" "$password" "$work/server.log" \
        "$work/received"
    local status=0
    CLIENT_PASSWORD="$password" valgrind --quiet --error-exitcode=99 --leak-check=full \
        --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
        --log-file="$work/valgrind.log" "$build/client/client" <"$work/commands" \
        >"$work/client.out" 2>"$work/client.err" || status=$?
    echo "$status" >"$work/client.status"
    status=0
    wait "$server_pid" || status=$?
    # Reaped: the trap must not signal a process that may now own that number.
    server_pid=
    echo "$status" >"$work/server.status"
}

check_valgrind() {
    normal_build
    # The step runs in a subshell of its own, whose end this is; hence no
    # `local`, so that the trap still sees the variable.
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir "$work/received"
    seq 1 20000 >"$work/numbers.txt"
    : >"$work/empty"
    head -c 300000 /dev/urandom >"$work/random.bin"
    cat >"$work/commands" <<EOF
put $work/numbers.txt
put $work/empty
put $work/missing-file
get numbers.txt
put $work/random.bin
exit
EOF

    # Both ends in one network namespace of their own where the machine allows
    # it, so that whatever listens on the machine's 127.0.0.1:2121 is not met.
    export password
    export -f start_demo_server valgrind_session
    "$build_dir/tests/support/private_network" \
        bash -euo pipefail -c 'valgrind_session "$@"' valgrind_session "$build_dir" "$work" || {
        echo "the Valgrind session did not run to its end"
        cat "$work/server.log" 2>/dev/null || true
        return 1
    }
    local status server_status
    status=$(cat "$work/client.status")
    server_status=$(cat "$work/server.status")

    local failed=0
    if [ "$status" -ne 0 ]; then
        echo "the client under Valgrind ended with status $status (99: Valgrind found errors)"
        failed=1
    fi
    if [ -s "$work/valgrind.log" ]; then
        cat "$work/valgrind.log"
        failed=1
    fi
    if [ "$server_status" -ne 0 ]; then
        echo "demo_server ended with status $server_status"
        failed=1
    fi
    local name
    for name in numbers.txt empty random.bin; do
        cmp -s "$work/$name" "$work/received/$name" || {
            echo "the upload of $name did not arrive intact"
            failed=1
        }
    done
    grep -qx "Error: Could not open file $work/missing-file" "$work/client.err" || {
        echo "the failed open was not reported"
        failed=1
    }
    if [ "$failed" -ne 0 ]; then
        echo "-- client output:"
        cat "$work/client.out" "$work/client.err"
        echo "-- server output:"
        cat "$work/server.log"
        return 1
    fi
}

check_fuzz() {
    configure_build build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DCLIENT_FUZZ=ON -DBUILD_TESTING=OFF
    cmake --build build-fuzz
    local crashes="$project_root/build-fuzz/crashes"
    mkdir -p "$crashes"
    local target failed=0
    for target in command_loop login_answer; do
        local corpus
        corpus=$(mktemp -d)
        # New inputs go to a scratch corpus, so the kept one only grows by hand.
        if ! "build-fuzz/fuzz/fuzz_$target" \
            -max_total_time="$fuzz_seconds" -artifact_prefix="$crashes/$target-" \
            "$corpus" "$project_root/fuzz/corpus/$target" >"$corpus.log" 2>&1 </dev/null; then
            tail -n 40 "$corpus.log"
            echo "fuzz_$target failed; its input is in $crashes: add it to fuzz/corpus/$target/"
            failed=1
        else
            grep -E '^Done [0-9]+ runs' "$corpus.log"
        fi
        rm -rf "$corpus" "$corpus.log"
    done
    return "$failed"
}

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(sanitizers valgrind fuzz)
failures=()
for step in "${steps[@]}"; do
    case "$step" in
    sanitizers | valgrind | fuzz) ;;
    *)
        echo "unknown check: $step (sanitizers, valgrind, fuzz)" >&2
        exit 2
        ;;
    esac
    say "check: $step"
    # The step runs in a subshell with set -e of its own, so that any failing
    # command fails the step, and a failed step does not stop the others.
    set +e
    (set -e; "check_$step")
    status=$?
    set -e
    if [ "$status" -eq 0 ]; then
        say "passed: $step"
    else
        say "FAILED: $step"
        failures+=("$step")
    fi
done

if [ ${#failures[@]} -gt 0 ]; then
    say "checks that FAILED: ${failures[*]}"
    exit 1
fi
say "all checks passed: ${steps[*]}"
