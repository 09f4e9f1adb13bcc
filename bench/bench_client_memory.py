#!/usr/bin/python3
"""Resident memory of the real orben-client, driven from outside like a user.

Runs inside the simulated site (tests/site/run-site, as root). Each round starts Xvfb and
`orben-client -l INFO -c vpn` with a fresh home, types alice's login into the login window
with xdotool (the keyboard, X input), agrees to the notice, waits for the Pallix window and
its desktop list, opens File Transfer, and downloads a 1 GiB file from alice's home (Enter
on the remote file) into the local pane's folder. Meanwhile it reads the client's VmRSS and
VmHWM from /proc every 10 ms. The downloaded copy must match the source's SHA-256, or the
round has no figure and the run exits 1.

Two modes: the accessibility bridge off (QT_ACCESSIBILITY=0, no session bus: what a user
without a screen reader runs) and on (a session bus with the AT-SPI bus behind it,
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1, and an AT-SPI client reading each window's tree once,
as a screen reader does when a window appears).

Usage: bench_client_memory.py --client BUILD/orben-client [--rounds N] [--mib SIZE]
                              [--bridge off|on|both] [--shots DIR] [--wrap CMD]

--shots DIR keeps a screenshot and the client's /proc/PID/smaps of each step (the last round's);
--wrap "heaptrack -o FILE" runs the client under a profiler (the figures then include its cost).
"""
import argparse
import hashlib
import os
import pathlib
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

USER = "alice"
PASSWORD = "Wonderland-2026!"
REMOTE_NAME = "orben-memory-bench.bin"
REMOTE_PATH = pathlib.Path("/home") / USER / REMOTE_NAME
SAMPLE_SECONDS = 0.01
WRAP = []  # a profiler's command line around the client (--wrap)


class RoundFailed(Exception):
    pass


def mib(kib):
    return kib / 1024.0


def read_status(pid):
    """VmRSS and VmHWM of pid in KiB (None once it is gone)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f if line.startswith(("VmRSS", "VmHWM")))
        return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])
    except (OSError, KeyError, ValueError):
        return None


class Sampler(threading.Thread):
    """Reads the resident size every 10 ms; keeps the largest seen since the last mark."""

    def __init__(self, pid, shots=None):
        super().__init__(daemon=True)
        self.pid = pid
        self.shots = shots  # with --shots: the smaps of each new peak (1 MiB above the last kept)
        self.kept_kib = 0
        self.peak_kib = 0
        self.last_kib = 0
        self._done = threading.Event()
        self._lock = threading.Lock()

    def run(self):
        while not self._done.is_set():
            status = read_status(self.pid)
            if status:
                with self._lock:
                    self.last_kib = status[0]
                    self.peak_kib = max(self.peak_kib, status[0])
                if self.shots and status[0] > self.kept_kib + 1024:
                    self.kept_kib = status[0]
                    try:
                        shutil.copy(f"/proc/{self.pid}/smaps", self.shots / "peak.smaps")
                    except OSError:
                        pass
            time.sleep(SAMPLE_SECONDS)

    def mark(self):
        with self._lock:
            self.peak_kib = self.last_kib

    def peak(self):
        with self._lock:
            return self.peak_kib

    def stop(self):
        self._done.set()
        self.join()


def wait_until(what, predicate, timeout, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise RoundFailed(f"timed out after {timeout:.0f} s waiting for {what}")


def make_source(size_mib):
    """A file of pseudo-random bytes in alice's home (seen by Pallix); its SHA-256."""
    digest = hashlib.sha256()
    block = bytearray(os.urandom(1 << 20))
    with open(REMOTE_PATH, "wb") as f:
        for i in range(size_mib):
            block[0:8] = i.to_bytes(8, "little")  # every MiB differs
            digest.update(block)
            f.write(block)
    shutil.chown(REMOTE_PATH, USER, USER)
    return digest.hexdigest()


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(4 << 20):
            digest.update(chunk)
    return digest.hexdigest()


class Desktop:
    """Xvfb and, with the bridge on, a session bus; the environment the client runs in."""

    def __init__(self, bridge, workdir):
        self.bridge = bridge
        self.procs = []
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as r:
            number = r.readline().strip()
        if not number:
            raise RoundFailed("Xvfb did not start")
        self.procs.append(self.xvfb)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "QT_", "AT_SPI"))}
        self.env.update(DISPLAY=":" + number, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=str(workdir / "runtime"))
        (workdir / "runtime").mkdir(mode=0o700)
        if bridge:
            bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=self.env)
            self.procs.append(bus)
            address = bus.stdout.readline().strip()
            if not address:
                raise RoundFailed("the session bus did not start")
            self.env.update(DBUS_SESSION_BUS_ADDRESS=address, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        else:
            self.env.update(QT_ACCESSIBILITY="0", NO_AT_BRIDGE="1")

    def run(self, *argv, check=True):
        out = subprocess.run(list(argv), env=self.env, capture_output=True, text=True, timeout=60)
        if check and out.returncode != 0:
            raise RoundFailed(f"{argv[0]} {argv[1]} failed: {out.stderr.strip()}")
        return out.stdout

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


class Driver:
    """The keyboard and the windows of one client, through xdotool."""

    def __init__(self, desktop, pid, shots, alive):
        self.desktop = desktop
        self.pid = pid
        self.alive = alive  # false once the client has ended
        self.shots = shots
        self.shot_number = 0

    def windows(self, title_regex):
        out = self.desktop.run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.pid), "--name", title_regex,
                               check=False)
        return [w for w in out.split()]

    def wait_window(self, title_regex, timeout=30):
        def shown():
            if not self.alive():
                raise RoundFailed(f"the client ended before a window titled /{title_regex}/ appeared")
            return self.windows(title_regex)[:1]

        return wait_until(f"a window titled /{title_regex}/", shown, timeout)[0]

    def focus(self, window):
        self.desktop.run("xdotool", "windowraise", window)
        self.desktop.run("xdotool", "windowfocus", "--sync", window)
        time.sleep(0.2)  # Qt takes the focus in its event loop

    def keys(self, *names):
        self.desktop.run("xdotool", "key", "--delay", "40", *names)

    def type(self, text):
        self.desktop.run("xdotool", "type", "--delay", "30", text)

    def click(self, window, x_fraction, y_fraction):
        geometry = self.desktop.run("xdotool", "getwindowgeometry", "--shell", window)
        g = dict(line.split("=", 1) for line in geometry.split())
        x = int(g["X"]) + int(int(g["WIDTH"]) * x_fraction)
        y = int(g["Y"]) + int(int(g["HEIGHT"]) * y_fraction)
        self.desktop.run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")
        time.sleep(0.2)

    def shot(self, name):
        if not self.shots:
            return
        self.shot_number += 1
        stem = self.shots / f"{self.shot_number:02d}-{name}"
        self.desktop.run("import", "-window", "root", f"{stem}.png", check=False)
        try:
            shutil.copy(f"/proc/{self.pid}/smaps", f"{stem}.smaps")
        except OSError:
            pass


ATSPI_HELPERS = """
import pyatspi, sys
def apps():
    return [a for a in pyatspi.Registry.getDesktop(0) if a is not None and 'orben' in (a.name or '').lower()]
def walk(node, depth=0):
    yield node
    if depth < 40:
        for i in range(node.childCount):
            c = node.getChildAtIndex(i)
            if c is not None:
                yield from walk(c, depth + 1)
"""


def atspi(desktop, script, *args):
    out = subprocess.run(["/usr/bin/python3", "-c", ATSPI_HELPERS + script, *args], env=desktop.env,
                         capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        raise RoundFailed("the AT-SPI client failed: " + out.stderr.strip()[-300:])
    return out.stdout.strip()


def read_accessible_tree(desktop):
    """An AT-SPI client walks the client's accessible tree once (what a screen reader does)."""
    return int(atspi(desktop, "print(sum(1 for a in apps() for n in walk(a) if (n.name, n.getRole(), n.getState())))"))


def locate(desktop, window_prefix, name):
    """Where the control called name sits in the window whose title starts so, as fractions
    of that window's size: found by its accessible name, the way a screen reader finds it."""
    script = """
frame_prefix, wanted = sys.argv[1], sys.argv[2]
for a in apps():
    for f in a:
        if f is not None and (f.name or '').startswith(frame_prefix):
            fx, fy, fw, fh = f.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            for n in walk(f):
                if n.name == wanted and n.getState().contains(pyatspi.STATE_SHOWING):
                    x, y, w, h = n.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                    print((x + w / 2 - fx) / fw, (y + h / 2 - fy) / fh)
                    sys.exit(0)
sys.exit('not found: ' + wanted)
"""
    fx, fy = atspi(desktop, script, window_prefix, name).split()
    return float(fx), float(fy)


def descendant_named(root, name):
    """The pid of a process called name below root (a wrapper's child), or None."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            comm = stat[stat.index("(") + 1:stat.rindex(")")]
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            children.setdefault(ppid, []).append((int(entry), comm))
    todo = [root]
    while todo:
        for pid, comm in children.get(todo.pop(), []):
            if comm == name[:15]:
                return pid
            todo.append(pid)
    return None


def fresh_home(workdir):
    home = workdir / "home"
    (home / ".ssh").mkdir(parents=True, mode=0o700)
    (home / ".config").mkdir()
    shutil.copy(os.environ["ORBEN_SITE_KNOWN_HOSTS"], home / ".ssh" / "known_hosts")
    return home


def settle(sampler, seconds):
    """Waits until the resident size stopped moving (no change above 64 KiB for a second)."""
    deadline = time.monotonic() + seconds
    last, steady_since = sampler.last_kib, time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = sampler.last_kib
        if abs(now - last) > 64:
            last, steady_since = now, time.monotonic()
        elif time.monotonic() - steady_since >= 1.0:
            break
    return sampler.last_kib


def session_manager_requests():
    log = pathlib.Path(os.environ["ORBEN_SITE_DIR"]) / "session_manager-10.1.20.151.log"
    try:
        return log.read_text(errors="replace").count("\n")
    except OSError:
        return 0


class Round:
    """One client from its start to the end of its download, with the figures it gave."""

    def __init__(self, client, bridge, shots, places):
        self.bridge = bridge
        self.places = places
        self.workdir = pathlib.Path(tempfile.mkdtemp(prefix="orben-memory-", dir="/tmp"))
        self.desktop = Desktop(bridge, self.workdir)
        self.home = fresh_home(self.workdir)
        env = dict(self.desktop.env, HOME=str(self.home), XDG_CONFIG_HOME=str(self.home / ".config"))
        self.log = open(self.workdir / "client.log", "w")
        self.proc = subprocess.Popen(WRAP + [client, "-l", "INFO", "-c", "vpn"], env=env, stdout=self.log,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        self.pid = self.proc.pid
        if WRAP:
            self.pid = wait_until("the client under " + WRAP[0],
                                  lambda: descendant_named(self.proc.pid, "orben-client"), 30)
        self.sampler = Sampler(self.pid, shots)
        self.sampler.start()
        self.drv = Driver(self.desktop, self.pid, shots, lambda: self.proc.poll() is None)
        self.figures = {"tree_nodes": 0}

    def read_tree(self):
        if self.bridge:
            self.figures["tree_nodes"] += read_accessible_tree(self.desktop)

    def place(self, window_prefix, name):
        if name not in self.places:
            self.places[name] = locate(self.desktop, window_prefix, name)
        return self.places[name]

    def log_in(self):
        drv = self.drv
        login = drv.wait_window("^ORBEN Client")
        self.figures["start"] = settle(self.sampler, 5)
        self.read_tree()
        drv.shot("login")
        drv.focus(login)
        # The user name field has the focus on a fresh home; then the password, then Pallix.
        drv.type(USER)
        drv.keys("Tab")
        drv.type(PASSWORD)
        drv.keys("Tab", "space")
        started = time.monotonic()
        notice = drv.wait_window("^System Use Notice")
        drv.shot("notice")
        drv.focus(notice)
        drv.keys("Return")  # Agree is the notice's default button
        requests_before = session_manager_requests()
        system = drv.wait_window("^Pallix Client", timeout=60)
        self.figures["login_s"] = time.monotonic() - started
        # The first listing of desktops asks the session manager; its answer is drawn at once.
        wait_until("the desktop list", lambda: session_manager_requests() > requests_before, 30)
        self.figures["listed"] = settle(self.sampler, 5)
        drv.shot("system")
        self.read_tree()
        return system

    def open_transfer(self, system):
        drv = self.drv
        where = self.place("Pallix Client", "File Transfer")
        drv.focus(system)
        drv.click(system, *where)
        transfer = drv.wait_window("^File Transfer", timeout=30)
        time.sleep(1.0)  # both panes list their folders
        self.figures["window"] = settle(self.sampler, 8)
        drv.shot("transfer")
        if self.bridge:
            self.read_tree()
            self.figures["window_read"] = settle(self.sampler, 5)
        return transfer

    def download(self, transfer, size_mib, source_digest):
        drv = self.drv
        where = self.place("File Transfer", "Remote files")
        target = self.home / REMOTE_NAME  # the local pane shows the home folder
        drv.focus(transfer)
        drv.click(transfer, *where)
        drv.type(REMOTE_NAME[:12])  # the view's search by typing selects the file
        self.sampler.mark()
        drv.keys("Return")
        begun = time.monotonic()
        # The copy has its final name only once it is complete.
        wait_until("the downloaded file", lambda: target.exists() and target.stat().st_size == size_mib << 20,
                   600, interval=0.02)
        self.figures["transfer_s"] = time.monotonic() - begun
        sampled_peak = self.sampler.peak()
        drv.shot("done")
        self.figures["after"] = settle(self.sampler, 5)
        status = read_status(self.pid)
        if status is None:
            raise RoundFailed("the client ended during the round")
        self.figures["sampled_peak"] = sampled_peak
        self.figures["hwm"] = status[1]
        self.figures["peak"] = max(sampled_peak, status[1])
        if sha256_of(target) != source_digest:
            raise RoundFailed("the downloaded file differs from the source (SHA-256)")

    def keep_log(self, shots):
        """The client's log where it outlives the site's private /tmp: the state directory."""
        kept = pathlib.Path(os.environ["ORBEN_SITE_DIR"]) / f"{self.workdir.name}-client.log"
        shutil.copy(self.workdir / "client.log", kept)
        if shots:
            shutil.copy(self.workdir / "client.log", shots / "failed-client.log")
        return kept

    def end(self):
        self.sampler.stop()
        if self.proc.poll() is None:
            os.kill(self.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)  # the session it was started in
                self.proc.wait()
        self.log.close()
        self.desktop.close()
        shutil.rmtree(self.workdir, ignore_errors=True)


def one_round(client, bridge, size_mib, source_digest, shots, places):
    r = Round(client, bridge, shots, places)
    try:
        system = r.log_in()
        transfer = r.open_transfer(system)
        r.download(transfer, size_mib, source_digest)
        return r.figures
    except RoundFailed as e:
        r.drv.shot("failed")
        raise RoundFailed(f"{e} (client log: {r.keep_log(shots)})") from None
    finally:
        r.end()


def spread(values):
    return f"{min(values):.1f} / {statistics.median(values):.1f} / {max(values):.1f}"


def report(bridge, rounds):
    label = "bridge on " if bridge else "bridge off"
    rows = [
        ("before login (login window)", "start"),
        ("logged in, desktop list", "listed"),
        ("+ File Transfer window", "window"),
        ("peak during the download (sampled)", "sampled_peak"),
        ("peak of the process (VmHWM)", "hwm"),
        ("after the download", "after"),
    ]
    if bridge:
        rows.insert(3, ("+ its tree read by AT-SPI", "window_read"))
    rows.insert(rows.index(("peak of the process (VmHWM)", "hwm")) + 1, ("peak (the larger of the two)", "peak"))
    print(f"{label}: {len(rounds)} rounds, MiB min / median / max")
    for name, key in rows:
        print(f"  {name:38s} {spread([mib(r[key]) for r in rounds])}")
    print(f"  {'login to the Pallix window, s':38s} {spread([r['login_s'] for r in rounds])}")
    print(f"  {'download of the file, s':38s} {spread([r['transfer_s'] for r in rounds])}")
    if bridge:
        print(f"  accessible objects read: {rounds[0]['tree_nodes']}")
    else:
        for what, key, limit in (("logged in, list and window", "window", 64), ("peak in the download", "peak", 80)):
            worst = max(mib(r[key]) for r in rounds)
            print(f"  goal: {what} <= {limit} MiB: {'met' if worst <= limit else 'NOT met'} (largest {worst:.1f})")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--client", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--bridge", choices=["off", "on", "both"], default="both")
    parser.add_argument("--shots", type=pathlib.Path)
    parser.add_argument("--wrap", default="", help="a command line the client runs under, e.g. heaptrack")
    args = parser.parse_args()
    WRAP.extend(args.wrap.split())
    if "ORBEN_SITE_DIR" not in os.environ:
        sys.exit("bench_client_memory: run inside the site (tests/site/run-site)")
    if args.shots:
        args.shots.mkdir(parents=True, exist_ok=True)
    digest = make_source(args.mib)
    modes = {"off": [False], "on": [True], "both": [False, True]}[args.bridge]
    results = {m: [] for m in modes}
    failed = 0
    # An unmeasured first round, bridge on, finds the controls that are clicked by their
    # accessible names (as a screen reader would); the measured rounds click the same spots.
    places = {}
    try:
        one_round(args.client, True, args.mib, digest, args.shots, places)
    except RoundFailed as e:
        print(f"the first round (finding the controls) failed: {e}", flush=True)
        return 1
    for n in range(args.rounds):
        for bridge in modes if n % 2 == 0 else list(reversed(modes)):
            try:
                r = one_round(args.client, bridge, args.mib, digest, args.shots, places)
                results[bridge].append(r)
                print(f"round {n + 1}, bridge {'on' if bridge else 'off'}: window {mib(r['window']):.1f} MiB, "
                      f"peak {mib(r['peak']):.1f} MiB, VmHWM {mib(r['hwm']):.1f} MiB, checked", flush=True)
            except RoundFailed as e:
                failed += 1
                print(f"round {n + 1}, bridge {'on' if bridge else 'off'}: FAILED, no figure: {e}", flush=True)
    print(f"\n{args.mib} MiB download, SHA-256 checked; {len(os.sched_getaffinity(0))} cores, load "
          + " ".join(open("/proc/loadavg").read().split()[:3]))
    for bridge in modes:
        if results[bridge]:
            report(bridge, results[bridge])
    REMOTE_PATH.unlink(missing_ok=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
