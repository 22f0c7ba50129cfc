"""A private single-node Slurm cluster on this machine, for tests and benchmarks: munged with its own key and
socket, slurmctld and slurmd with a generated slurm.conf (free ports, state and spool folders in a folder
of its own, proctrack/linuxproc, no cgroups), all in the foreground as children of this process and
stopped with it. Nothing of the machine's own configuration is read or touched: clients find the cluster
through SLURM_CONF in `env`.

    with SlurmCluster(max_array_size=4) as cluster:   # raises Unavailable with the reason
        subprocess.run(["sbatch", ...], env=cluster.env)
"""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

DAEMONS = ("munged", "mungekey", "slurmctld", "slurmd", "sbatch", "scontrol", "scancel", "squeue")


class Unavailable(Exception):
    """The cluster cannot start here; the message says why."""


def _free_ports(count):
    """Ports nobody listens on now, chosen by the kernel."""
    sockets = [socket.socket() for _ in range(count)]
    try:
        for s in sockets:
            s.bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


class SlurmCluster:
    def __init__(self, max_array_size=1001, start_seconds=30):
        self.max_array_size = max_array_size
        self.start_seconds = start_seconds
        self.dir = None
        self.env = None
        self.node = socket.gethostname().split(".")[0]
        self._daemons = []

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *_):
        self.stop()

    def path(self, name):
        return os.path.join(self.dir, name)

    def start(self):
        if os.geteuid() != 0:
            raise Unavailable("slurmd and munged need root to start here (running as uid %d)" % os.geteuid())
        missing = [d for d in DAEMONS if not shutil.which(d) and not os.path.exists("/usr/sbin/" + d)]
        if missing:
            raise Unavailable("not installed: %s (scripts/deps.sh installs slurm-wlm and munge)" % ", ".join(missing))
        # Socket paths are capped at 108 bytes and slurm.conf takes no spaces: a short folder of its own.
        self.dir = tempfile.mkdtemp(prefix="cdl-slurm-", dir="/tmp")
        os.chmod(self.dir, 0o755)  # munged refuses a socket in a folder that is not open to all
        for sub in ("state", "spool"):
            os.makedirs(self.path(sub))
        self._run(["mungekey", "--create", "--keyfile=" + self.path("munge.key")])
        self._start(["munged", "--foreground", "--socket=" + self.path("munge.socket"),
                     "--key-file=" + self.path("munge.key"), "--pid-file=" + self.path("munged.pid"),
                     "--log-file=" + self.path("munged.log"), "--seed-file=" + self.path("munged.seed")])
        self._wait_for(lambda: os.path.exists(self.path("munge.socket")), "munged", "munged.log")
        ctld_port, node_port = _free_ports(2)
        with open(self.path("slurm.conf"), "w") as conf:
            conf.write("\n".join([
                "ClusterName=cdltest",
                "SlurmctldHost=%s(127.0.0.1)" % self.node,
                "SlurmUser=root",
                "SlurmdUser=root",
                "AuthType=auth/munge",
                "AuthInfo=socket=" + self.path("munge.socket"),
                "CredType=cred/munge",
                "ProctrackType=proctrack/linuxproc",
                "TaskPlugin=task/none",
                "JobAcctGatherType=jobacct_gather/none",
                "AccountingStorageType=accounting_storage/none",
                "MpiDefault=none",
                "SelectType=select/cons_tres",
                "SelectTypeParameters=CR_Core",
                "SchedulerParameters=batch_sched_delay=0",
                "SlurmdParameters=config_overrides",
                "ReturnToService=2",
                "MaxArraySize=%d" % self.max_array_size,
                "SlurmctldPort=%d" % ctld_port,
                "SlurmdPort=%d" % node_port,
                "StateSaveLocation=" + self.path("state"),
                "SlurmdSpoolDir=" + self.path("spool"),
                "SlurmctldPidFile=" + self.path("slurmctld.pid"),
                "SlurmdPidFile=" + self.path("slurmd.pid"),
                "SlurmctldLogFile=" + self.path("slurmctld.log"),
                "SlurmdLogFile=" + self.path("slurmd.log"),
                "NodeName=%s NodeAddr=127.0.0.1 CPUs=%d State=UNKNOWN" % (self.node, os.cpu_count() or 1),
                "PartitionName=test Nodes=%s Default=YES MaxTime=INFINITE State=UP" % self.node,
                ""]))
        self.env = dict(os.environ, SLURM_CONF=self.path("slurm.conf"))
        for var in [v for v in self.env if v.startswith(("SBATCH_", "SLURM_")) and v != "SLURM_CONF"]:
            del self.env[var]  # a test run inside a Slurm job must not hand that job's settings on
        self._start(["slurmctld", "-D", "-f", self.path("slurm.conf")])
        self._start(["slurmd", "-D", "-f", self.path("slurm.conf"), "-N", self.node])
        self._wait_for(self._node_idle, "slurmctld and slurmd", "slurmctld.log")

    def _run(self, command):
        p = subprocess.run(command, capture_output=True, text=True, timeout=30)
        if p.returncode != 0:
            raise Unavailable("%s failed: %s" % (command[0], (p.stderr or p.stdout).strip()))

    def _start(self, command):
        log = open(self.path(command[0] + ".out"), "w")
        self._daemons.append(subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                              stderr=subprocess.STDOUT, env=self.env, start_new_session=True))
        log.close()

    def _node_idle(self):
        p = subprocess.run(["scontrol", "-o", "show", "node", self.node], capture_output=True, text=True,
                           env=self.env, timeout=10)
        return p.returncode == 0 and "State=IDLE" in p.stdout

    def _wait_for(self, ready, what, log):
        deadline = time.monotonic() + self.start_seconds
        while time.monotonic() < deadline:
            for d in self._daemons:
                if d.poll() is not None:
                    raise Unavailable("%s ended with exit code %d: %s" % (d.args[0], d.returncode, self._tail(d.args[0] + ".out", log)))
            if ready():
                return
            time.sleep(0.1)
        raise Unavailable("%s did not start within %d s: %s" % (what, self.start_seconds, self._tail(log)))

    def _tail(self, *names):
        lines = []
        for name in names:
            try:
                with open(self.path(name)) as f:
                    lines += f.read().strip().splitlines()[-3:]
            except OSError:
                pass
        return " | ".join(lines) or "no log"

    def cancel_all(self, seconds=20):
        """Cancels every job of the cluster and waits (bounded) until none is left running."""
        if not self.env:
            return
        subprocess.run(["scancel", "--full", "--user=root"], capture_output=True, env=self.env, timeout=10)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            p = subprocess.run(["squeue", "-h", "-o", "%i"], capture_output=True, text=True, env=self.env, timeout=10)
            if p.returncode != 0 or not p.stdout.strip():
                return
            time.sleep(0.2)

    def stop(self):
        """Stops the jobs and the daemons (killed if they do not end in 10 s) and removes the folder."""
        try:
            if self._daemons and all(d.poll() is None for d in self._daemons):
                self.cancel_all()
        except (OSError, subprocess.SubprocessError):
            pass
        for d in reversed(self._daemons):
            if d.poll() is None:
                d.send_signal(signal.SIGTERM)
        for d in reversed(self._daemons):
            try:
                d.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(d.pid, signal.SIGKILL)
                d.wait(timeout=10)
        self._daemons = []
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None
