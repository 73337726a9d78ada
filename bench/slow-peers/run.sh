#!/usr/bin/env bash
# Slow and silent peers against the running program, for DURATION seconds
# (10 minutes by default). Not part of `make test`.
#
# Each case runs build/corvanta in its real window under Xvfb, as a
# throwaway account in a loopback-only network namespace (the window tests'
# harness), with its descriptors limited to 1024 (`ulimit -n 1024`) and a
# rule that fires at every sample (total_cpu_percent>=0, threshold_count 1).
# The cases run at the same time:
#   idle         the rule notifies nobody: the program's own threads and
#                descriptors, the baseline
#   webhook      a webhook that never answers, webhook_timeout 0
#   smtp-drip    an SMTP server that sends an endless greeting one byte
#                every 2 s, no email_timeout
#   smtp-silent  an SMTP server that accepts and never says anything, no
#                email_timeout
# Every STEP seconds it samples each program's thread and descriptor count.
# At the end it checks that every case stayed within the idle case's highest
# counts plus 16 threads and plus 48 descriptors, and that collection kept
# its cadence: a "[METRIC_DATA]" record of the CPU collector for every
# second and no "[METRIC_ERROR]".
#
#   bash bench/slow-peers/run.sh
#   DURATION=120 STEP=5 CASES="idle smtp-drip" bash bench/slow-peers/run.sh
#
# Needs root, xvfb, xdotool, imagemagick, util-linux, iproute2 and
# python3-aiosmtpd. Writes $OUT/samples.csv and prints the counts over time
# and a summary; exits 1 when a check fails.
set -euo pipefail
cd "$(dirname "$0")/../.."

PROGRAM=$(realpath "${PROGRAM:-build/corvanta}")
[[ -x $PROGRAM ]] || { echo "no program at $PROGRAM (make build first)" >&2; exit 1; }
export SLOW_PEERS_PROGRAM=$PROGRAM
export SLOW_PEERS_DURATION=${DURATION:-600}
export SLOW_PEERS_STEP=${STEP:-10}
export SLOW_PEERS_CASES=${CASES:-idle webhook smtp-drip smtp-silent}
export SLOW_PEERS_OUT=$(realpath -m "${OUT:-build/slow-peers}")
export SLOW_PEERS_HARNESS=$PWD/tests/window
export SLOW_PEERS_SCRIPTS=$PWD/scripts
mkdir -p "$SLOW_PEERS_OUT"
exec /usr/bin/python3 bench/slow-peers/slow_peers.py
