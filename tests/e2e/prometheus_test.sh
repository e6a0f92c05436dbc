#!/usr/bin/env bash
# Metrics and health probes seen by real clients: curl asks the probes,
# promtool checks the exposition, and a Prometheus server started here
# scrapes Velmora and answers queries for its series.
#
# usage: prometheus_test.sh VELMORA_BINARY
# shellcheck disable=SC2016 # the single-quoted scripts get their values as arguments
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
e2e_enter_netns "$@"

binary=${1:?usage: prometheus_test.sh VELMORA_BINARY}
binary=$(realpath "$binary")
e2e_init 150
e2e_require curl promtool prometheus

metrics_port=$(free_port) || e2e_die "no free port for the metrics listener"
access_log="$E2E_TMP/access.log"
# The lines before "zones:" continue the listen section e2e_start_velmora
# writes, and the metrics mapping follows it.
cat >"$E2E_TMP/zones.yml" <<YAML
  accessLog: $access_log
metrics:
  listen: 127.0.0.1:$metrics_port
zones:
  - name: Main
    domains: [go.example.org]
    basePath: go.example.org
    basePrefixURL: https://git.example.org
    modules:
      - path: special
        repository: https://other.example.org/special
YAML
e2e_start_velmora "$binary" "$E2E_TMP/zones.yml"
wait_port "$metrics_port" "$E2E_VELMORA_PID" 20 || e2e_die "the metrics listener does not answer" "$E2E_VELMORA_LOG"

base="http://127.0.0.1:$E2E_VELMORA_PORT"
probes="http://127.0.0.1:$metrics_port"
for path in /repo /repo/sub /special; do
    e2e_check "velmora answers $path" \
        e2e_run 10 curl -sf -o /dev/null -H 'Host: go.example.org' "$base$path?go-get=1"
done
e2e_check "an unknown host gets 404" \
    bash -c '[[ $(curl -s -o /dev/null -w "%{http_code}" "$0/x") == 404 ]]' "$base"

e2e_check "/healthz answers ok without a zone's Host" \
    bash -c '[[ $(curl -sf "$0/healthz" | tr -d "\r") == ok ]]' "$probes"
e2e_check "/readyz answers ok" \
    bash -c '[[ $(curl -sf "$0/readyz" | tr -d "\r") == ok ]]' "$probes"

curl -sf "$probes/metrics" >"$E2E_TMP/metrics.txt" || e2e_die "no /metrics" "$E2E_VELMORA_LOG"
e2e_check "promtool check metrics accepts the exposition" \
    bash -c 'promtool check metrics <"$0"' "$E2E_TMP/metrics.txt"
e2e_check "the access log has a line for each answer" \
    bash -c 'for i in $(seq 50); do [[ $(wc -l <"$0") -ge 4 ]] && exit 0; sleep 0.1; done; cat "$0"; exit 1' \
    "$access_log"

# Prometheus on a port of its own, with its own storage, scraping each second.
prom_port=$(free_port) || e2e_die "no free port for prometheus"
mkdir -p "$E2E_TMP/prometheus"
cat >"$E2E_TMP/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: velmora
    static_configs:
      - targets: ['127.0.0.1:$metrics_port']
YAML
prometheus --config.file="$E2E_TMP/prometheus.yml" --storage.tsdb.path="$E2E_TMP/prometheus" \
    --web.listen-address="127.0.0.1:$prom_port" >"$E2E_TMP/prometheus.log" 2>&1 &
prom_pid=$!
e2e_track_pid "$prom_pid"
wait_port "$prom_port" "$prom_pid" 30 || e2e_die "prometheus did not start" "$E2E_TMP/prometheus.log"

# query QUERY WANT: asks until the result's text holds WANT, for up to 60 s.
query() {
    local i out
    for ((i = 0; i < 120; i++)); do
        out=$(curl -sf -G "http://127.0.0.1:$prom_port/api/v1/query" --data-urlencode "query=$1")
        if [[ $out == *"$2"* ]]; then
            return 0
        fi
        sleep 0.5
    done
    echo "last answer: $out"
    return 1
}
e2e_check "prometheus scrapes velmora (up is 1)" query 'up{job="velmora"}' '"value":[' 
e2e_check "prometheus has the answers of zone Main with code 200" \
    query 'velmora_answers_total{zone="Main",code="200"}' '"3"]'
e2e_check "prometheus has the listed module's answers" \
    query 'velmora_module_answers_total{module="go.example.org/special"}' '"1"]'
e2e_check "prometheus has the build info" query 'velmora_build_info' '"version":"'
e2e_check "prometheus computes the latency quantile" \
    query 'histogram_quantile(0.5, velmora_answer_duration_seconds_bucket)' '"value":['

stop_pid "$prom_pid"
e2e_forget_pid "$prom_pid"
e2e_stop_velmora_check
e2e_finish
