#!/bin/sh
# Runs one C client of the embedding interface in a directory of its own,
# which also holds the engine's logs, and removes it after.
# Arguments: the client, then its own arguments.
set -eu
work=$(mktemp -d "${TMPDIR:-/tmp}/moxel_client_XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export TMPDIR="$work"
unset MXRUNHOME11 MXRUN11_CFG
"$@"
