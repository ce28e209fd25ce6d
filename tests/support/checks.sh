# The checks the shell tests share (sourced): each failed check prints one line and sets
# $fail, so a test reports every fault of a run before it ends.
fail=0

problem() {  # problem TEXT: a check failed
  echo "$1"
  fail=1
}

expect() {  # expect FILE PATTERN WHAT
  if ! grep -qE -- "$2" "$1"; then problem "missing: $3 (pattern '$2' in $(basename "$1"))"; fi
}

refuse() {  # refuse FILE PATTERN WHAT
  if grep -qE -- "$2" "$1"; then problem "unexpected: $3 (pattern '$2' in $(basename "$1"))"; fi
}
