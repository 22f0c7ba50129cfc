"""What the cdl-grade tool tests share: a fresh scratch folder for each test, small file systems in it for
full-disk cases (tmpfs, mounted when root), and runs with stderr on a pseudo-terminal. Small file systems
left mounted by a run that was killed are unmounted before the folder is made again.
"""
import ctypes
import fcntl
import os
import pty
import select
import shutil
import struct
import subprocess
import termios
import unittest

_libc = ctypes.CDLL(None, use_errno=True)
_MNT_DETACH = 2


def unmount_below(folder):
    """Unmounts every file system mounted below `folder`, the deepest first."""
    with open("/proc/mounts") as mounts:
        points = [line.split()[1] for line in mounts]
    for point in sorted((p for p in points if p.startswith(folder + "/")), key=len, reverse=True):
        _libc.umount2(point.encode(), _MNT_DETACH)


class Scratch(unittest.TestCase):
    """A test with its own folder below `root`, named after the test."""
    root = None  # set by each test module from its command line

    def setUp(self):
        self.dir = os.path.join(self.root, self.id().split(".")[-1])
        unmount_below(self.dir)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)

    def p(self, name):
        return os.path.join(self.dir, name)

    def mount_small(self, kib, name="small"):
        """A tmpfs of `kib` KiB on a new folder of the scratch folder, unmounted after the test; the test
        is skipped where mounting is refused."""
        path = self.p(name)
        os.makedirs(path)
        if _libc.mount(b"tmpfs", path.encode(), b"tmpfs", 0, ("size=%dk" % kib).encode()) != 0:
            self.skipTest("cannot mount a small tmpfs here: " + os.strerror(ctypes.get_errno()))
        self.addCleanup(lambda: _libc.umount2(path.encode(), _MNT_DETACH))
        return path


def run_on_terminal(command, stderr_on_pty=True, columns=0, quiet_seconds=30):
    """Runs `command` with its stderr on a pseudo-terminal (`columns` wide when given) or a pipe; its exit
    code, what reached the terminal and what reached the pipe. Reading stops when the terminal closes or
    stays quiet for `quiet_seconds`."""
    master, slave = pty.openpty()
    if columns:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    p = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=slave if stderr_on_pty else subprocess.PIPE)
    os.close(slave)
    seen = b""
    while select.select([master], [], [], quiet_seconds)[0]:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the other side closed
            break
        if not chunk:
            break
        seen += chunk
    _, err = p.communicate(timeout=60)
    os.close(master)
    return p.returncode, seen.decode(), (err or b"").decode()
