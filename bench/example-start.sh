# Sourced by the benchmark scripts: example_start DIR ITERATIONS makes DIR a
# start directory of the bundled example whose chain has ITERATIONS
# iterations. Needs $root, the checkout.
example_start() {
  mkdir -p "$1/input_files"
  cp "$root"/examples/france/input_files/* "$1/input_files/"
  sed -i "s/^NSIM\t.*/NSIM\t$2/" "$1/input_files/parameters"
}

# simulated_problem DIR makes DIR (if it is not there) a copy of the example
# whose cases are simulated by tools/make_cases from known values (DIR/true_values),
# its start far from them. Needs $root/build/tools/make_cases.
simulated_problem() {
  [ ! -d "$1" ] || return 0
  cp -r "$root/examples/france" "$1.new"
  printf 'BETA\t0.95\nALPHA\t0.006\nOVERDISP\t20\nUNDERREP\t0.35\nSEED\t4242\n' > "$1.new/true_values"
  "$root/build/tools/make_cases" "$1.new" "$1.new/true_values" > /dev/null
  sed -i -e 's/^BETASTART\t.*/BETASTART\t1.3/' -e 's/^ALPHASTART\t.*/ALPHASTART\t0.002/' \
    -e 's/^OVERDISPSTART\t.*/OVERDISPSTART\t3/' -e 's/^UNDERREPSTART\t.*/UNDERREPSTART\t0.6/' \
    "$1.new/input_files/parameters"
  mv "$1.new" "$1"
}
