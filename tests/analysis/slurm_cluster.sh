# Sourced by slurm_test.sh: a one-node Slurm cluster of its own on the loopback
# address (munged, slurmctld and slurmd as root, everything under one work
# directory, free ports, its own slurm.conf in SLURM_CONF), so that the test
# needs no Slurm set up on the machine and disturbs none that runs there.
# start_cluster DIR starts it and waits until the node is idle; stop_cluster
# cancels its jobs and stops the daemons it started, by their pid files.

cluster_dir=""

# Why this machine cannot run a cluster of its own, or nothing.
cluster_missing() {
  local tool
  [ "$(id -u)" -eq 0 ] || { echo "not root (slurmd must run as root to start jobs)"; return; }
  for tool in munged mungekey slurmctld slurmd sbatch scontrol scancel squeue sinfo; do
    command -v "$tool" > /dev/null || { echo "$tool not found (Debian packages slurm-wlm and munge)"; return; }
  done
}

# A TCP port of the loopback address that nothing listens on, from BASE up.
free_port() {
  local port=$1
  while (echo > "/dev/tcp/127.0.0.1/$port") 2> /dev/null; do port=$((port + 1)); done
  echo "$port"
}

# Whether the process of pid file FILE runs (a zombie does not count).
running() {
  local pid state
  pid=$(cat "$1" 2> /dev/null) || return 1
  state=$(awk '{ print $3 }' "/proc/$pid/stat" 2> /dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# wait_for SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds.
wait_for() {
  local tries=$(($1 * 5))
  shift
  while ! "$@" > /dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.2
  done
}

node_idle() { [ "$(sinfo -h -n localhost -o %T 2> /dev/null)" = idle ]; }

start_cluster() {
  cluster_dir=$1
  local d=$1 memory ctld_port node_port
  mkdir -p "$d/munge" "$d/state" "$d/spool" "$d/log"
  chmod 700 "$d/munge"
  mungekey -c -k "$d/munge/munge.key" || return 1
  munged -f --socket="$d/munge/socket" --key-file="$d/munge/munge.key" \
    --pid-file="$d/munge/munged.pid" --log-file="$d/log/munged.log" --seed-file="$d/munge/seed" ||
    { echo "munged did not start" >&2; return 1; }
  wait_for 10 test -S "$d/munge/socket" || { echo "munged made no socket" >&2; return 1; }
  # The node offers what the machine has: its cores, and its memory less a margin.
  memory=$(awk '$1 == "MemTotal:" { print int($2 / 1024 * 0.9) }' /proc/meminfo)
  ctld_port=$(free_port $((20000 + RANDOM % 20000)))
  node_port=$(free_port $((ctld_port + 1)))
  cat > "$d/slurm.conf" << EOF
ClusterName=msirfit-test
SlurmctldHost=$(hostname -s)(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$node_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$d/munge/socket
CredType=cred/munge
StateSaveLocation=$d/state
SlurmdSpoolDir=$d/spool
SlurmctldPidFile=$d/slurmctld.pid
SlurmdPidFile=$d/slurmd.pid
SlurmctldLogFile=$d/log/slurmctld.log
SlurmdLogFile=$d/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
ReturnToService=2
MpiDefault=none
KillWait=5
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$(nproc) RealMemory=$memory State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
  export SLURM_CONF="$d/slurm.conf"
  # -i: ignore any state of an earlier run; the node's name is not the host's.
  slurmctld -i || { echo "slurmctld did not start; $d/log/slurmctld.log:" >&2; tail -n 20 "$d/log/slurmctld.log" >&2; return 1; }
  slurmd -N localhost || { echo "slurmd did not start; $d/log/slurmd.log:" >&2; tail -n 20 "$d/log/slurmd.log" >&2; return 1; }
  wait_for 60 node_idle || {
    echo "the node did not become idle within 60 s:" >&2
    sinfo >&2
    tail -n 20 "$d/log/slurmctld.log" "$d/log/slurmd.log" >&2
    return 1
  }
}

stop_cluster() {
  [ -n "$cluster_dir" ] || return 0
  local d=$cluster_dir f
  scancel --full --quiet --user=root 2> /dev/null
  wait_for 20 test -z "$(squeue -h 2> /dev/null)"
  # The node first, so that no job is left behind, then the controller, then munge.
  for f in "$d/slurmd.pid" "$d/slurmctld.pid" "$d/munge/munged.pid"; do
    running "$f" || continue
    kill -TERM "$(cat "$f")" 2> /dev/null
    wait_for 20 eval "! running '$f'" || kill -KILL "$(cat "$f")" 2> /dev/null
  done
  cluster_dir=""
}
