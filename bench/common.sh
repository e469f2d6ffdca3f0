# Helpers shared by the benchmark scripts (sourced; not run on its own).

now() { date +%s.%N; }
calc() { python3 -c "print($1)"; }

# a / b to three significant digits, or "n/a" when either is missing or not positive.
ratio() {
  python3 -c "a,b='$1','$2'; print('%.3g' % (float(a) / float(b)) if a and b and float(b) > 0 and float(a) > 0 else 'n/a')"
}

# label, value, goal (a ratio at most this), printed with whether the goal is met.
goal_row() {
  local verdict
  verdict=$(python3 -c "v,g='$2',$3; print('n/a' if v=='n/a' else ('met' if float(v) <= g else 'MISSED'))")
  printf '%-42s %8s   goal <= %-5s %s\n' "$1" "$2" "$3" "$verdict"
}

# check_copies src stored encrypted copy...: every copy, and the engine's stored tree unless
# it is enciphered, must hold the same names and bytes as src; an enciphered stored tree
# must hold as many files (under suffixed names). Sets status=1 on a difference.
check_copies() {
  local src=$1 stored=$2 encrypted=$3
  shift 3
  local copies=("$@")
  if [ "$encrypted" = 1 ]; then
    if [ "$(find "$src" -type f | wc -l)" != "$(find "$stored" -type f | wc -l)" ]; then
      echo "DIFFERENT: $stored holds another number of files"
      status=1
    fi
  else
    copies+=("$stored")
  fi
  local copy
  for copy in "${copies[@]}"; do
    if ! diff -r --no-dereference -q "$src" "$copy" >/dev/null; then
      echo "DIFFERENT: $copy"
      diff -r --no-dereference -q "$src" "$copy" | head -5
      status=1
    fi
  done
}

# The options of the benchmarks that take only --memory and a build folder: sets memory
# (0 or 1) and build (default $root/build).
parse_memory_and_build() {
  memory=0
  build="$root/build"
  while [ $# -gt 0 ]; do
    case "$1" in
      --memory) memory=1; shift ;;
      -*) echo "error: unknown option $1" >&2; exit 2 ;;
      *) build="$1"; shift ;;
    esac
  done
}
