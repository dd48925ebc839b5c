#!/bin/sh
# Runs a test program inside a private network namespace made for it: a
# veth pair v0/v1 with 10.77.0.1 to 10.77.0.4 (/24) on v0 and the default
# route on v0, so broadcasts and every other packet stay inside. Skips
# (exit 77) where this user may not make one.
if ! unshare -n true 2>/dev/null; then
  echo "skipped: a private network namespace (unshare -n) is not permitted here"
  exit 77
fi
exec unshare -n sh -c '
  set -e
  if ! { ip link set lo up &&
         ip link add v0 type veth peer name v1 &&
         ip addr add 10.77.0.1/24 brd + dev v0 &&
         ip addr add 10.77.0.2/24 dev v0 &&
         ip addr add 10.77.0.3/24 dev v0 &&
         ip addr add 10.77.0.4/24 dev v0 &&
         ip link set v0 up && ip link set v1 up &&
         ip route add default dev v0; } 2>/dev/null; then
    echo "skipped: the veth pair of the private network namespace could not be set up"
    exit 77
  fi
  KR4_NETNS=1 exec "$@"
' netns "$@"
