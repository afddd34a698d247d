# What the machine itself did to a run, for the long-run and benchmark scripts (sourced).

# Processor time the hypervisor took from this virtual machine so far (steal, over every CPU), in
# ms. A vCPU taken away for a few milliseconds stops every thread on it, real-time ones too, so a
# run prints what it lost this way beside its late blocks and wake-up figures; 0 on a machine of
# its own.
steal_ms() {
  awk -v hz="$(getconf CLK_TCK)" '/^cpu / { printf "%d", $9 * 1000 / hz }' /proc/stat
}
