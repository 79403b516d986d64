#!/bin/sh
# Runs the command in a user and network namespace of its own with loopback
# up, where a test may bind the devices' well-known ports without reaching
# the host's; QYN_TEST_OWN_NETNS=1 tells the test so. Exits 77 (ctest:
# skipped) when this machine gives no such namespace or has no ip tool.
if ! unshare -Urn sh -c 'ip link set lo up' >/dev/null 2>&1; then
  echo "SKIP: no user and network namespace with loopback here"
  exit 77
fi
export QYN_TEST_OWN_NETNS=1
exec unshare -Urn sh -c 'ip link set lo up && exec "$@"' sh "$@"
