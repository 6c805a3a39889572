# Sourced first thing by a process test whose service joins the board
# multicast group: the script runs again in a private network namespace of its
# own, with lo up and multicast routed to it, and lo as the internal
# interface. Skips the test (exit 77) where no namespace may be made.
if [ -z "${OVPILOT_TEST_PRIVATE_NETWORK:-}" ]; then
    if ! unshare -n true 2>/dev/null; then
        echo "SKIP: no private network namespace may be made here"
        exit 77
    fi
    exec env OVPILOT_TEST_PRIVATE_NETWORK=1 unshare -n bash "$0" "$@"
fi
ip link set lo up || exit 1
ip route add 224.0.0.0/4 dev lo || exit 1
if ip -o addr show | awk '$2 != "lo"' | grep -q .; then
    echo "FAIL: the private network namespace sees other interfaces"
    exit 1
fi
export OVPILOT_INTERNAL_INTERFACE=lo
