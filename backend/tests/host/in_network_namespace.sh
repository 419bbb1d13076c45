#!/bin/sh
# Runs a command in a network namespace of its own, whose loopback device also
# carries 192.0.2.1, so the link-preview tests reach no machine but this one.
# Usage: in_network_namespace.sh UNSHARE IP COMMAND [ARG...]
# Exits 77 (skipped) where this machine allows no network namespaces.
unshare=$1
ip=$2
shift 2
if ! "$unshare" --net true 2>/dev/null; then
    echo "no network namespaces here: the link-preview network tests are skipped"
    exit 77
fi
exec "$unshare" --net /bin/sh -c \
    "\"$ip\" link set lo up && \"$ip\" addr add 192.0.2.1/32 dev lo && exec \"\$@\"" sh "$@"
