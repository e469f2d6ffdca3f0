# Sourced by the scenario scripts and the walkthrough.
# Whether process $1 is still the sourcing script's child or grandchild: process ids are
# reused, and the id of a program that has ended may by now belong to another run's program.
ours() {
  local parent
  parent=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f2)
  [ -n "$parent" ] || return 1
  [ "$parent" = "$$" ] && return 0
  [ "$(sed 's/.*) //' "/proc/$parent/stat" 2>/dev/null | cut -d' ' -f2)" = "$$" ]
}
