#!/bin/sh
# A small internet in network namespaces, for tests of relays, NAT traversal and name services.
# Nothing in it reaches the host's network: the namespaces are linked only to each other.
#
#   netns-lab.sh up PREFIX [cone|symmetric]   make the namespaces (cone NATs by default)
#   netns-lab.sh loss PREFIX PERCENT          drop this share of the packets on the phone's
#                                             link to the internet, both ways (nftables)
#   netns-lab.sh netem PREFIX "ARGS"          shape that link with netem (e.g. "delay 50ms"),
#                                             where the kernel has it
#   netns-lab.sh delay PREFIX MS PROGRAM [QUEUE]
#                                             delay that link by MS both ways with PROGRAM
#                                             (vellumtide-nfq-delay) holding the packets of
#                                             netfilter queue QUEUE (7 unless given), for kernels
#                                             without netem (iptables)
#   netns-lab.sh down PREFIX                  remove everything PREFIX made (also after a failure)
#   netns-lab.sh sweep PREFIX                 remove the labs of test processes that are gone:
#                                             those named vt<pid>x<n> whose pid no longer runs
#                                             (PREFIX is not used; give any valid one)
#
# Namespaces and addresses (PREFIX-NAME):
#   PREFIX-net    "the internet": 10.99.0.1 for a relay server, 10.99.0.53 for a DNS server
#   PREFIX-nata   the PC's NAT router: 10.99.1.2 outside, 192.168.1.1 inside
#   PREFIX-pc     the PC: 192.168.1.2
#   PREFIX-natb   the phone's NAT router: 10.99.2.2 outside, 192.168.2.1 inside
#   PREFIX-phone  the phone: 192.168.2.2
# The routers masquerade what leaves their outside link and drop what comes in there unasked,
# as home routers do. Cone NATs keep one public port per socket; symmetric ones take a random
# port for every destination, so holes punched to one peer are of no use to another.
set -eu

usage() {
    echo "usage: $0 up PREFIX [cone|symmetric] | loss PREFIX PERCENT | netem PREFIX ARGS |" \
        "delay PREFIX MS PROGRAM [QUEUE] | down PREFIX | sweep PREFIX" >&2
    exit 2
}

[ $# -ge 2 ] || usage
action=$1
p=$2
case "$p" in
    *[!A-Za-z0-9-]* | "" | ?????????????*) echo "$0: PREFIX must be 1 to 12 letters, digits or dashes" >&2; exit 2 ;;
esac

inns() {
    ns=$1
    shift
    ip netns exec "$p-$ns" "$@"
}

# veth NS1 DEV1 ADDR1 NS2 DEV2 ADDR2: a link between two namespaces. Interface names are
# global while being made, so each starts with a unique temporary name.
veth() {
    tmp1="v$$a$4"
    tmp2="v$$b$4"
    ip link add "$tmp1" netns "$p-$1" type veth peer name "$tmp2" netns "$p-$4"
    inns "$1" ip link set "$tmp1" name "$2"
    inns "$4" ip link set "$tmp2" name "$5"
    inns "$1" ip addr add "$3" dev "$2"
    inns "$4" ip addr add "$6" dev "$5"
    inns "$1" ip link set "$2" up
    inns "$4" ip link set "$5" up
}

nat_rules() {
    mode=$1
    if [ "$mode" = symmetric ]; then masq="masquerade fully-random"; else masq="masquerade"; fi
    cat <<EOF
table ip lab {
    chain post {
        type nat hook postrouting priority 100;
        oifname "wan" $masq
    }
    chain input {
        type filter hook input priority 0; policy accept;
        iifname "wan" ct state new drop
    }
    chain forward {
        type filter hook forward priority 0; policy accept;
        iifname "wan" ct state new drop
    }
}
EOF
}

up() {
    mode=${1:-cone}
    case "$mode" in cone | symmetric) ;; *) usage ;; esac
    for ns in net nata natb pc phone; do
        ip netns add "$p-$ns"
        inns "$ns" ip link set lo up
    done
    inns net ip addr add 10.99.0.1/32 dev lo
    inns net ip addr add 10.99.0.53/32 dev lo
    veth net to-a 10.99.1.1/24 nata wan 10.99.1.2/24
    veth net to-b 10.99.2.1/24 natb wan 10.99.2.2/24
    veth nata lan 192.168.1.1/24 pc eth0 192.168.1.2/24
    veth natb lan 192.168.2.1/24 phone eth0 192.168.2.2/24
    inns nata ip route add default via 10.99.1.1
    inns natb ip route add default via 10.99.2.1
    inns pc ip route add default via 192.168.1.1
    inns phone ip route add default via 192.168.2.1
    for ns in net nata natb; do
        inns "$ns" sysctl -qw net.ipv4.ip_forward=1
    done
    nat_rules "$mode" | inns nata nft -f -
    nat_rules "$mode" | inns natb nft -f -
}

netem() {
    # The phone's link to the internet, both directions.
    inns net tc qdisc replace dev to-b root netem $1
    inns natb tc qdisc replace dev wan root netem $1
}

loss() {
    case "$1" in *[!0-9]* | "") usage ;; esac
    inns net nft -f - <<EOF
table ip impair {
    chain forward {
        type filter hook forward priority -10; policy accept;
        iifname "to-b" numgen random mod 100 < $1 drop
        oifname "to-b" numgen random mod 100 < $1 drop
    }
}
EOF
}

delay() {
    case "$1" in *[!0-9]* | "") usage ;; esac
    queue=${3:-7}
    case "$queue" in *[!0-9]* | "") usage ;; esac
    ready="/tmp/$p-nfq-ready"
    rm -f "$ready"
    # The holder lives in the internet namespace, so `down` ends it with the namespace's other processes.
    ip netns exec "$p-net" "$2" "$queue" "$1" "$ready" </dev/null >/dev/null 2>&1 &
    tries=0
    while [ ! -e "$ready" ]; do
        tries=$((tries + 1))
        [ "$tries" -le 200 ] || return 1
        sleep 0.05
    done
    rm -f "$ready"
    # Forwarded (direct paths) and to or from the relay server in this namespace (relayed paths), both ways.
    inns net iptables -A FORWARD -i to-b -j NFQUEUE --queue-num "$queue"
    inns net iptables -A FORWARD -o to-b -j NFQUEUE --queue-num "$queue"
    inns net iptables -A INPUT -i to-b -j NFQUEUE --queue-num "$queue"
    inns net iptables -A OUTPUT -o to-b -j NFQUEUE --queue-num "$queue"
}

down() {
    for ns in phone pc natb nata net; do
        ip netns pids "$p-$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true
        ip netns del "$p-$ns" 2>/dev/null || true
    done
}

# A test killed by a time limit cannot remove its own lab; the next one does.
sweep() {
    ip netns list 2>/dev/null | sed -n 's/^\(vt\([0-9][0-9]*\)x[0-9][0-9]*\)-[a-z]*\( .*\)\{0,1\}$/\1 \2/p' | sort -u |
        while read -r stale pid; do
            [ -d "/proc/$pid" ] && continue
            p=$stale
            down
        done
}

case "$action" in
    up)
        [ $# -le 3 ] || usage
        down
        if ! up "${3:-cone}"; then
            down
            exit 1
        fi
        ;;
    netem)
        [ $# -eq 3 ] || usage
        netem "$3"
        ;;
    delay)
        [ $# -eq 4 ] || [ $# -eq 5 ] || usage
        delay "$3" "$4" "${5:-}"
        ;;
    loss)
        [ $# -eq 3 ] || usage
        loss "$3"
        ;;
    down)
        down
        ;;
    sweep)
        sweep
        ;;
    *) usage ;;
esac
