# Sourced by the benchmarks: the Zoom stand-in for one run, and sign-in to it.
# Needs $bin (the build's bin folder) and $work (the run's temporary folder);
# the caller's EXIT trap calls stop_sandbox.

sandbox_pid=
ready=

# start_sandbox ARGS...: starts tools/zoom_sandbox with ARGS and waits until it
# listens; then `field NAME` reads its announcement (base, client_id, ...).
start_sandbox() {
    rm -f "$work/ready"
    mkfifo "$work/ready"
    "$bin/zoom_sandbox" "$@" >"$work/ready" 2>"$work/sandbox.log" &
    sandbox_pid=$!
    read -r ready <"$work/ready"
    base=$(field base)
}

field() { sed -E 's/.*"'"$1"'":"([^"]*)".*/\1/' <<<"$ready"; }

stop_sandbox() {
    [[ -n $sandbox_pid ]] && kill "$sandbox_pid" 2>/dev/null || true
}

# A Server-to-Server access token, for curl.
sandbox_token() {
    local basic
    basic=$(printf '%s:%s' "$(field client_id)" "$(field client_secret)" | base64 -w0)
    curl -sS -X POST -H "Authorization: Basic $basic" \
        "$base/oauth/token?grant_type=account_credentials&account_id=$(field account_id)" |
        sed -E 's/.*"access_token":"([^"]*)".*/\1/'
}

now() { date +%s%N; }
secs() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
