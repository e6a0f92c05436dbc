# Shared pieces of the load scripts (bench/load.sh, bench/scale.sh,
# bench/observability.sh); source it from the repository's top directory.

# releaseBinary prints the path of this tree's release build of velmora,
# building it first when it is out of date.
releaseBinary() {
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
  ninja -C build/release velmora >/dev/null
  echo "$PWD/build/release/velmora"
}

# eachCpuCount LIST BINARY SCRIPT ARGS...: for a list of CPU counts, runs
# SCRIPT once per count, each in a fresh process so every server starts
# anew on its CPUs, with --cpus COUNT --binary BINARY and ARGS less their
# own --cpus and --binary, then exits; for a single count it returns.
eachCpuCount() {
  local list=$1 binary=$2 script=$3 c a skip counts rest
  shift 3
  [[ $list == *,* ]] || return 0
  IFS=, read -r -a counts <<<"$list"
  for c in "${counts[@]}"; do
    rest=() skip=0
    for a in "$@"; do
      if (( skip )); then skip=0; continue; fi
      if [[ $a == --cpus || $a == --binary ]]; then skip=1; continue; fi
      rest+=("$a")
    done
    "$script" --cpus "$c" --binary "$binary" "${rest[@]}" || exit $?
    echo
  done
  exit 0
}

# loadOption ARGS...: takes the option at the front of ARGS that every load
# script knows (--cpus, --rounds, --duration, --connections, --binary) into
# its variable, and leaves in $taken how many words it used: 0 for an
# option of the script's own.
loadOption() {
  taken=2
  case "$1" in
    --cpus) cpuList=$2 ;;
    --rounds) rounds=$2 ;;
    --duration) duration=$2 ;;
    --connections) connections=$2 ;;
    --binary) binary=$(realpath "$2") ;;
    *) taken=0 ;;
  esac
}

# loadOptions OWN ARGS...: reads ARGS, the options above and the script's
# own through OWN, a function that takes the option at the front of its
# arguments as loadOption does; any other ends the script with status 2.
loadOptions() {
  local own=$1
  shift
  while [[ $# -gt 0 ]]; do
    loadOption "$@"
    (( taken )) || "$own" "$@"
    (( taken )) || { echo "unknown option $1" >&2; exit 2; }
    shift "$taken"
  done
}

# workDirectory PREFIX: a fresh directory in $work, removed at exit after
# every process whose id is in $pids has been ended.
workDirectory() {
  work=$(mktemp -d "/tmp/$1-XXXXXX")
  pids=()
  trap endAll EXIT
}
endAll() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

freePort() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# median: the median of the numbers on standard input, one a line; "-" for
# none.
median() { sort -g | awk '{a[NR] = $1} END {if (NR == 0) print "-"; else print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# threeWayOrder R A B C: the three names in round R's order. The six
# orders come one per round, so a drift in the machine's load does not
# always favour the same server.
threeWayOrder() {
  local orders=("0 1 2" "2 1 0" "1 2 0" "0 2 1" "2 0 1" "1 0 2") names=("$2" "$3" "$4") i
  for i in ${orders[$(( ($1 - 1) % 6 ))]}; do printf '%s ' "${names[i]}"; done
}

# pinned CPUS CMD...: CMD on those CPUs, at the niceness in $niceness (0
# unless the script sets one).
pinned() { local c=$1; shift; exec nice -n "${niceness:-0}" taskset -c "$c" "$@"; }
