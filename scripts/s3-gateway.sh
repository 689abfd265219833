#!/usr/bin/env bash
# A one-node Ceph cluster with its RADOS Gateway (S3) on 127.0.0.1, for the
# tests and the benchmarks: one monitor, one OSD keeping its objects in memory,
# the gateway, and one S3 user with fresh random keys. No cephx (loopback only,
# the cluster lives in a private folder and dies with it).
#
#   s3-gateway.sh start DIR   starts it in DIR (created 0700; must not exist or
#                             be empty) and writes DIR/env:
#                             S3_ENDPOINT, S3_REGION, S3_ACCESS_KEY, S3_SECRET_KEY
#   s3-gateway.sh stop DIR    stops its daemons and removes DIR
#
# STOWLINE_S3_STORE_BYTES sizes the in-memory store (default 6 GiB; objects
# take memory only as they are written). Starting takes about 15-25 s here.
set -euo pipefail

usage() {
    echo "usage: $0 start|stop DIR" >&2
    exit 2
}
[[ $# -eq 2 ]] || usage
ACTION=$1
DIR=$2

stop_daemons() {
    local dir=$1
    local pids=()
    for f in "$dir"/run/*.pid; do
        [[ -f $f ]] || continue
        pids+=("$(cat "$f")")
    done
    ((${#pids[@]})) || return 0
    kill "${pids[@]}" 2>/dev/null || true
    for _ in $(seq 1 100); do
        local alive=0
        for p in "${pids[@]}"; do
            kill -0 "$p" 2>/dev/null && alive=1
        done
        ((alive)) || return 0
        sleep 0.1
    done
    kill -9 "${pids[@]}" 2>/dev/null || true
}

if [[ $ACTION == stop ]]; then
    [[ -d $DIR ]] || exit 0
    stop_daemons "$DIR"
    rm -rf "$DIR"
    exit 0
fi
[[ $ACTION == start ]] || usage

for program in ceph-mon ceph-osd radosgw radosgw-admin monmaptool ceph; do
    command -v "$program" >/dev/null || {
        echo "s3-gateway: $program is not installed (scripts/install-deps.sh installs it)" >&2
        exit 3
    }
done

if [[ -e $DIR && -n $(ls -A "$DIR" 2>/dev/null) ]]; then
    echo "s3-gateway: $DIR is not empty" >&2
    exit 2
fi
mkdir -p "$DIR"
chmod 700 "$DIR"
DIR=$(cd "$DIR" && pwd)
mkdir -p "$DIR/run" "$DIR/log" "$DIR/mon" "$DIR/osd" "$DIR/rgw"

port_free() {
    ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}
pick_port() {
    local p
    for _ in $(seq 1 200); do
        p=$((20000 + RANDOM % 30000))
        if port_free "$p" && [[ " ${TAKEN:-} " != *" $p "* ]]; then
            TAKEN="${TAKEN:-} $p"
            echo "$p"
            return 0
        fi
    done
    echo "s3-gateway: no free port" >&2
    exit 1
}
MON_PORT=$(pick_port)
TAKEN=" $MON_PORT"
RGW_PORT=$(pick_port)
FSID=$(cat /proc/sys/kernel/random/uuid)
CONF=$DIR/ceph.conf
STORE_BYTES=${STOWLINE_S3_STORE_BYTES:-6442450944}

cat >"$CONF" <<CONF
[global]
fsid = $FSID
mon host = v1:127.0.0.1:$MON_PORT
public addr = 127.0.0.1
auth cluster required = none
auth service required = none
auth client required = none
osd pool default size = 1
osd pool default min size = 1
osd crush chooseleaf type = 0
mon allow pool size one = true
mon warn on pool no redundancy = false
osd objectstore = memstore
memstore device bytes = $STORE_BYTES
run dir = $DIR/run
log file = $DIR/log/\$name.log
admin socket = $DIR/run/\$name.asok
[mon.a]
mon data = $DIR/mon
pid file = $DIR/run/mon.a.pid
[osd.0]
osd data = $DIR/osd
pid file = $DIR/run/osd.0.pid
[client.rgw.a]
rgw frontends = beast endpoint=127.0.0.1:$RGW_PORT
rgw data = $DIR/rgw
pid file = $DIR/run/rgw.a.pid
rgw enable usage log = false
CONF

fail() {
    echo "s3-gateway: $*" >&2
    for f in "$DIR"/log/*.log; do
        [[ -f $f ]] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }
    done
    stop_daemons "$DIR"
    exit 1
}

started=$(date +%s%N)
monmaptool --create --add a "v1:127.0.0.1:$MON_PORT" --fsid "$FSID" "$DIR/monmap" >/dev/null
ceph-mon -c "$CONF" -i a --mkfs --monmap "$DIR/monmap" >"$DIR/log/mkfs-mon.out" 2>&1 ||
    fail "the monitor's store could not be made"
ceph-mon -c "$CONF" -i a || fail "the monitor did not start"
# A client that reaches the monitor before it has formed its quorum is
# refused ("wrong fsid", EPERM): ask until it answers, then go on.
mon_ready=0
for _ in $(seq 1 100); do
    if timeout 10 ceph -c "$CONF" mon dump >/dev/null 2>>"$DIR/log/mon-wait.err"; then
        mon_ready=1
        break
    fi
    sleep 0.3
done
((mon_ready)) || fail "the monitor did not answer"
OSD_ID=
for _ in $(seq 1 20); do
    if OSD_ID=$(timeout 30 ceph -c "$CONF" osd create 2>>"$DIR/log/osd-create.err"); then
        break
    fi
    OSD_ID=
    sleep 0.5
done
[[ -n $OSD_ID ]] || fail "the monitor did not make the OSD"
ceph-osd -c "$CONF" -i "$OSD_ID" --mkfs >"$DIR/log/mkfs-osd.out" 2>&1 ||
    fail "the OSD's store could not be made"
osd_started=0
for _ in $(seq 1 10); do
    if ceph-osd -c "$CONF" -i "$OSD_ID" >>"$DIR/log/osd-start.out" 2>&1; then
        osd_started=1
        break
    fi
    sleep 1
done
((osd_started)) || fail "the OSD did not start"
radosgw -c "$CONF" -n client.rgw.a || fail "the gateway did not start"

ACCESS_KEY=$(head -c 10 /dev/urandom | od -An -tx1 | tr -d ' \n' | tr a-f A-F)
SECRET_KEY=$(head -c 20 /dev/urandom | od -An -tx1 | tr -d ' \n')
timeout 90 radosgw-admin -c "$CONF" user create --uid=stowline --display-name=Stowline \
    --access-key="$ACCESS_KEY" --secret="$SECRET_KEY" >"$DIR/log/user.out" 2>&1 ||
    fail "the S3 user could not be made"

# The gateway answers once its pools exist: an anonymous GET / gets 200.
for _ in $(seq 1 600); do
    code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "http://127.0.0.1:$RGW_PORT/" || true)
    [[ $code == 200 ]] && break
    sleep 0.1
done
[[ ${code:-} == 200 ]] || fail "the gateway did not answer on 127.0.0.1:$RGW_PORT"

umask 077
cat >"$DIR/env" <<ENV
S3_ENDPOINT=http://127.0.0.1:$RGW_PORT
S3_REGION=us-east-1
S3_ACCESS_KEY=$ACCESS_KEY
S3_SECRET_KEY=$SECRET_KEY
ENV
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
printf 's3-gateway: answering on 127.0.0.1:%s after %d.%d s\n' "$RGW_PORT" $((elapsed_ms / 1000)) $((elapsed_ms % 1000 / 100))
