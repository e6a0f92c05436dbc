# Shared pieces of the load scripts (bench/load.sh, bench/scale.sh); source
# it from the repository's top directory.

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
