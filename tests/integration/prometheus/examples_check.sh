#!/usr/bin/env bash
# The shipped Prometheus examples: the scrape configuration and the alert rules pass
# promtool's checks, and the rules fire as their comments say on series of our own.
# Usage: examples_check.sh SOURCE_DIR
set -euo pipefail
src="$1"
if ! command -v promtool >/dev/null; then
  echo "promtool is missing (Debian package prometheus; scripts/install-deps installs it)" >&2
  exit 77
fi
promtool check config "$src/dist/prometheus/prometheus.yml"
promtool check rules "$src/dist/prometheus/hostwarden.rules.yml"
cd "$src/tests/integration/prometheus"
promtool test rules rules_test.yml
