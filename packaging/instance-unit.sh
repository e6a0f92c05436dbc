#!/bin/sh
# Makes velmora@.service from velmora.service: an instance serves the same
# configuration on the socket of velmora@INSTANCE.socket, which it needs.
#   packaging/instance-unit.sh velmora.service >velmora@.service
set -eu
sed -e 's/^Description=Velmora,/Description=Velmora instance %i,/' \
    -e 's/^After=\(.*\) velmora\.socket$/After=\1 velmora@%i.socket/' \
    -e '/^\[Unit\]$/a Requires=velmora@%i.socket' \
    -e '1i # velmora@PORT: velmora.service on the socket of velmora@PORT.socket; every\n# instance serves the one configuration and binds no listen.web of its own.' "$1"
