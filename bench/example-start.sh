# Sourced by the benchmark scripts: example_start DIR ITERATIONS makes DIR a
# start directory of the bundled example whose chain has ITERATIONS
# iterations. Needs $root, the checkout.
example_start() {
  mkdir -p "$1/input_files"
  cp "$root"/examples/france/input_files/* "$1/input_files/"
  sed -i "s/^NSIM\t.*/NSIM\t$2/" "$1/input_files/parameters"
}
