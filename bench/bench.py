#!/usr/bin/python3
"""Benchmarks of wendrel on this machine, side by side with floors measured in the same run.

Measures, against the benchmark's own push server on loopback:
  launch    notification frame sent -> first instruction of the started browser (CLOCK_MONOTONIC),
            for each wendrel, for a floor client in C that does the same work on the wire, and for
            an everyday client on Python's websockets;
            and, without network, ways of starting a program (posix_spawn, wendrel's old and new);
  idle      CPU time and wake-ups (context switches) of one connected helper over a quiet window;
  memory    private memory (Private_Clean + Private_Dirty) and PSS of one connected helper and of
            N connected helpers;
  start-up  exec -> "Waiting for stop signal", beside /bin/true and programs that only link the
            same libraries (all of them, and each one alone);
  running   exec -> "Corvane is not running" with no other lock on the machine and with many
            locks held by other processes on other files, beside a floor that asks the same
            questions about its one descriptor and does nothing else.
Prints a table and writes the same figures as JSON. Run through tools/bench.
"""
import argparse
import collections
import json
import math
import os
import queue
import resource
import shutil
import subprocess
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
READY_LINE = "Waiting for stop signal"
INTERVAL_VARIABLE = "QZ_NOTIFICATION_HELPER_CONNECTION_CHECK_TIMEOUT_SECS"
UAID = "bench-uaid"
STARTED = []  # every helper and floor client started, so that none outlives a failed run


def end_leftovers():
    for process in STARTED:
        if process.poll() is None:
            process.kill()
            process.wait()


def fail(message):
    raise SystemExit("bench: " + message)


class LineReader:
    """Collects the lines of a stream on a thread; waits for lines that match."""

    def __init__(self, stream, name):
        self.name = name
        self.lines = queue.Queue()
        self.thread = threading.Thread(target=self._run, args=(stream,), daemon=True)
        self.thread.start()

    def _run(self, stream):
        for raw in stream:
            self.lines.put(raw.decode("utf-8", "replace").rstrip("\n"))
        self.lines.put(None)

    def wait_for(self, predicate, timeout):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                fail(f"{self.name}: timed out waiting for a line")
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                fail(f"{self.name}: output ended while waiting for a line")
            if predicate(line):
                return line


class FileLines:
    """The lines appended to a file, read by polling: a process whose output goes to a file is not
    woken by a reader, as it would be on a pipe, so the reader takes no time from it."""

    def __init__(self, path, name):
        self.path = path
        self.name = name
        self.offset = 0
        self.pending = []
        self.partial = b""
        self.seen = collections.deque(maxlen=5)

    def wait_for(self, predicate, timeout):
        deadline = time.monotonic() + timeout
        while True:
            while self.pending:
                line = self.pending.pop(0)
                self.seen.append(line)
                if predicate(line):
                    return line
            if time.monotonic() > deadline:
                fail(f"{self.name}: timed out waiting for a line; its last lines:\n  " + "\n  ".join(self.seen))
            with open(self.path, "rb") as stream:
                stream.seek(self.offset)
                data = stream.read()
            self.offset += len(data)
            *lines, self.partial = (self.partial + data).split(b"\n")
            self.pending.extend(line.decode("utf-8", "replace") for line in lines)
            if not lines:
                time.sleep(0.01)


class Server:
    def __init__(self, delay):
        self.process = subprocess.Popen([PYTHON, os.path.join(HERE, "bench_server.py"), "--delay", str(delay)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.output = LineReader(self.process.stdout, "push server")
        self.port = int(self.output.wait_for(lambda line: line.startswith("PORT "), 30).split()[1])

    def notify(self, name):
        self.process.stdin.write(f"notify {name}\n".encode())
        self.process.stdin.flush()
        return int(self.output.wait_for(lambda line: line.startswith(f"SENT {name} "), 30).split()[2])

    def close_replied(self, name):
        return int(self.output.wait_for(lambda line: line.startswith(f"REPLIED {name} "), 30).split()[2])

    def wait_hellos(self, paths, timeout):
        waiting = set(paths)
        while waiting:
            waiting.discard(self.output.wait_for(lambda line: line.startswith("HELLO "), timeout).split()[1])

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(fraction * len(ordered)) - 1)]


def summary_ms(samples_ns):
    return {"p50_ms": percentile(samples_ns, 0.5) / 1e6, "p90_ms": percentile(samples_ns, 0.9) / 1e6,
            "samples": len(samples_ns)}


def compile_c(output, sources, extra=()):
    command = ["cc", "-O2", "-Wall", "-Wextra", "-Werror", "-o", output, *sources, *extra]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        fail("compiling " + " ".join(command) + ":\n" + result.stdout.decode(errors="replace"))
    return output


def needed_libraries(binary):
    text = subprocess.run(["readelf", "-d", binary], check=True, stdout=subprocess.PIPE).stdout.decode()
    return [line.split("[", 1)[1].split("]", 1)[0] for line in text.splitlines() if "(NEEDED)" in line]


class Workspace:
    """The benchmark's programs and a temporary tree of installations and profiles."""

    def __init__(self, tools_dir):
        self.tools = tools_dir
        os.makedirs(tools_dir, exist_ok=True)
        self.stamp = compile_c(os.path.join(tools_dir, "start_stamp"), [os.path.join(HERE, "start_stamp.c")],
                               ["-static", "-nostdlib", "-ffreestanding", "-fno-stack-protector", "-fno-pie",
                                "-no-pie"])
        self.floor = compile_c(os.path.join(tools_dir, "floor_client"), [os.path.join(HERE, "floor_client.c")])
        self.timer = compile_c(os.path.join(tools_dir, "startup_timer"), [os.path.join(HERE, "startup_timer.c")])
        self.check_floor = compile_c(os.path.join(tools_dir, "running_check_floor"),
                                     [os.path.join(HERE, "running_check_floor.c")])
        self.root = tempfile.mkdtemp(prefix="wendrel-bench.")

    def links_only(self, libraries):
        """A program that prints the ready line and exits, linked against `libraries` only."""
        name = "links_only-" + ("-".join(libraries) if libraries else "libc")
        flags = ["-Wl,--no-as-needed"] + ["-l:" + library for library in libraries]
        return compile_c(os.path.join(self.tools, name), [os.path.join(HERE, "links_only.c")], flags)

    def install(self, label, wendrel):
        directory = os.path.join(self.root, "install-" + label)
        os.makedirs(directory)
        shutil.copy2(wendrel, os.path.join(directory, "wendrel"))
        shutil.copy2(self.stamp, os.path.join(directory, "ostrevin"))
        return directory

    def profile(self, name, install_dir, server_path, port):
        directory = os.path.join(self.root, "profile-" + name)
        os.makedirs(directory)
        with open(os.path.join(directory, "compatibility.ini"), "w") as out:
            out.write(f"[Compatibility]\nLastPlatformDir={install_dir}\n")
        with open(os.path.join(directory, "prefs.js"), "w") as out:
            out.write(f'user_pref("dom.push.serverURL", "ws://127.0.0.1:{port}{server_path}");\n')
            out.write(f'user_pref("dom.push.userAgentID", "{UAID}");\n')
        return directory

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Helper:
    """A running wendrel, its output going to a file beside its profile."""

    def __init__(self, install_dir, profile, interval_seconds=60):
        environment = dict(os.environ)
        environment[INTERVAL_VARIABLE] = str(interval_seconds)
        self.install_dir = install_dir
        self.profile = profile
        output_path = profile + ".out"
        with open(output_path, "wb") as output:
            self.process = subprocess.Popen([os.path.join(install_dir, "wendrel"), "--profile", profile],
                                            stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                                            env=environment)
        STARTED.append(self.process)
        self.output = FileLines(output_path, "wendrel on " + os.path.basename(profile))

    @property
    def pid(self):
        return self.process.pid


def stop_helpers(helpers):
    """Stops every helper of the installations, then reaps them; kills what is left after 30 s."""
    for install_dir in sorted({helper.install_dir for helper in helpers}):
        subprocess.run([os.path.join(install_dir, "wendrel"), "--stop"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    for helper in helpers:
        try:
            helper.process.wait(timeout=max(0.1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            helper.process.kill()
            helper.process.wait()


def browser_start(reader):
    return int(reader.wait_for(lambda line: line.startswith("BROWSER-START "), 30).split()[1])


def measure_launch(workspace, server, subjects, samples):
    """Rounds of one notification per subject, one subject at a time; the first round warms up."""
    floors = {}
    clients = (("floor", [workspace.floor]), ("floor-close-first", [workspace.floor, "--close-first"]),
               ("python-websockets", [PYTHON, os.path.join(HERE, "websockets_client.py")]))
    for name, client in clients:
        profile = workspace.profile(name, workspace.root, "/notify/" + name, server.port)
        with open(profile + ".out", "wb") as output:
            process = subprocess.Popen([*client, str(server.port), "/notify/" + name, workspace.stamp, profile],
                                       stdin=subprocess.PIPE, stdout=output)
        STARTED.append(process)
        floors[name] = (process, FileLines(profile + ".out", name))
    helpers = {}
    for label, install_dir in subjects.items():
        profile = workspace.profile("launch-" + label, install_dir, "/notify/" + label, server.port)
        helpers[label] = Helper(install_dir, profile, interval_seconds=1)
    outputs = {name: output for name, (_, output) in floors.items()} | {label: helper.output
                                                                         for label, helper in helpers.items()}
    results = {label: ([], [], []) for label in outputs}
    for round_number in range(samples + 1):
        for label, output in outputs.items():
            if label in floors:
                floors[label][0].stdin.write(b"go\n")
                floors[label][0].stdin.flush()
            sent = server.notify(label)
            replied = server.close_replied(label)
            started = browser_start(output)
            if round_number > 0:
                for values, value in zip(results[label], (started - sent, replied - sent, started - replied)):
                    values.append(value)
    for process, _ in floors.values():
        process.stdin.close()
        process.wait(timeout=30)
    stop_helpers(list(helpers.values()))
    return {label: summary_ms(total) | {"to_close_reply": summary_ms(to_reply), "after_close_reply": summary_ms(after)}
            for label, (total, to_reply, after) in results.items()}


def measure_launch_ways(workspace, libraries, runs):
    flags = ["-Wl,--no-as-needed"] + ["-l:" + library for library in libraries]
    program = compile_c(os.path.join(workspace.tools, "launch_candidates"),
                        [os.path.join(HERE, "launch_candidates.c")], flags)
    output = subprocess.run([program, str(runs), workspace.stamp], check=True, stdout=subprocess.PIPE).stdout
    results = {}
    for line in output.decode().splitlines():
        words = line.split()
        results[" ".join(words[:-runs])] = summary_ms([int(value) for value in words[-runs:]])
    return results


def task_counters(pid):
    """CPU nanoseconds and context switches summed over the threads of a process."""
    cpu_ns = 0
    switches = 0
    task_dir = f"/proc/{pid}/task"
    for tid in os.listdir(task_dir):
        try:
            with open(f"{task_dir}/{tid}/schedstat") as stat:
                cpu_ns += int(stat.read().split()[0])
            with open(f"{task_dir}/{tid}/status") as status:
                for line in status:
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        switches += int(line.split()[1])
        except FileNotFoundError:
            pass
    return cpu_ns, switches


def memory_kib(pid):
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            words = line.split()
            if len(words) >= 2 and words[0].endswith(":"):
                values[words[0][:-1]] = int(words[1])
    return {"private_kib": values["Private_Clean"] + values["Private_Dirty"], "pss_kib": values["Pss"]}


def connected_helpers(workspace, server, install_dir, label, count):
    helpers = []
    paths = []
    for index in range(count):
        path = f"/quiet/{label}-{index}"
        profile = workspace.profile(f"{label}-{index}", install_dir, path, server.port)
        helpers.append(Helper(install_dir, profile))
        paths.append(path)
    server.wait_hellos(paths, 60)
    time.sleep(1.0)  # let each finish its lines and block in its receive
    return helpers


def measure_idle(workspace, server, subjects, window):
    """One connected helper per subject, all quiet over the same window."""
    helpers = {label: connected_helpers(workspace, server, install_dir, "idle-" + label, 1)[0]
               for label, install_dir in subjects.items()}
    before = {label: task_counters(helper.pid) for label, helper in helpers.items()}
    time.sleep(window)
    results = {}
    for label, helper in helpers.items():
        cpu_ns, switches = task_counters(helper.pid)
        results[label] = {"window_s": window, "cpu_ms": (cpu_ns - before[label][0]) / 1e6,
                          "wakeups": switches - before[label][1]} | memory_kib(helper.pid)
    stop_helpers(list(helpers.values()))
    return results


def measure_many(workspace, server, subjects, count, window):
    results = {}
    for label, install_dir in subjects.items():
        helpers = connected_helpers(workspace, server, install_dir, "many-" + label, count)
        before = [task_counters(helper.pid)[0] for helper in helpers]
        time.sleep(window)
        cpu_ns = sum(task_counters(helper.pid)[0] for helper in helpers) - sum(before)
        memory = [memory_kib(helper.pid) for helper in helpers]
        stop_helpers(helpers)
        private = sum(entry["private_kib"] for entry in memory)
        pss = sum(entry["pss_kib"] for entry in memory)
        results[label] = {"helpers": count, "private_kib_total": private, "pss_kib_total": pss,
                          "private_kib_each": private / count, "pss_kib_each": pss / count,
                          "cpu_window_s": window, "cpu_percent_of_one_core": cpu_ns / (window * 1e9) * 100}
    return results


def time_startup(workspace, runs, rows):
    """Start-up times of each row's command; one run of every row per round, so that a change in
    the machine's load falls on all rows alike."""
    samples = {name: [] for name in rows}
    for _ in range(runs):
        for name, (line, command) in rows.items():
            output = subprocess.run([workspace.timer, "1", line, *command], check=True, stdout=subprocess.PIPE).stdout
            samples[name].append(int(output.split()[0]))
    return {name: summary_ms(values) for name, values in samples.items()}


def loader_statistics(program):
    """Relocation counts of one start of a program, from the dynamic loader's own statistics."""
    environment = dict(os.environ, LD_DEBUG="statistics")
    text = subprocess.run([program], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE).stderr
    figures = {}
    for line in text.decode(errors="replace").splitlines():
        line = line.split(":", 1)[1].strip() if ":" in line else line
        if line.startswith("number of relocations:"):
            figures["relocations"] = int(line.split(":")[1])
        elif line.startswith("number of relocations from cache:"):
            figures["relocations_from_cache"] = int(line.split(":")[1])
    return figures


def measure_startup(workspace, server, subjects, runs):
    libraries = needed_libraries(next(iter(subjects.values())) + "/wendrel")
    links_all = workspace.links_only(libraries)
    rows = {"/bin/true": ("-", ["/bin/true"]), "links libc only": (READY_LINE, [workspace.links_only([])])}
    for library in libraries:
        if not library.startswith("libc.so"):
            rows["links " + library] = (READY_LINE, [workspace.links_only([library])])
    rows["links all of wendrel's"] = (READY_LINE, [links_all])
    for label, install_dir in subjects.items():
        profile = workspace.profile("startup-" + label, install_dir, "/quiet/startup-" + label, server.port)
        rows["wendrel " + label] = (READY_LINE, [os.path.join(install_dir, "wendrel"), "--profile", profile])
    results = time_startup(workspace, runs, rows)
    results["links all of wendrel's"] |= loader_statistics(links_all)
    return {"libraries": libraries, "rows": results}


def hold_locks(folder, count):
    """Processes that hold `count` locks on files of `folder` until their input ends, as many as
    the descriptor limit needs."""
    os.makedirs(folder)
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    each = max(1, min(count, hard - 64))
    holders = []
    for first in range(0, count, each):
        holder = subprocess.Popen([PYTHON, os.path.join(HERE, "lock_holder.py"), folder, str(first),
                                   str(min(each, count - first))], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        STARTED.append(holder)
        holders.append(holder)
    for holder in holders:
        if holder.stdout.readline().strip() != b"HELD":
            fail("a lock holder could not take its locks")
    return holders


def measure_running_check(workspace, server, subjects, runs, locks):
    """One running check at start-up (exec -> its answer), first with no other locks, then with
    `locks` locks held by others on other files."""
    rows = {}
    for label, install_dir in subjects.items():
        profile = workspace.profile("running-" + label, install_dir, "/quiet/running-" + label, server.port)
        open(os.path.join(profile, "parent.lock"), "w").close()
        rows[label] = [os.path.join(install_dir, "wendrel"), "--profile", profile]
    floor = [workspace.check_floor, os.path.join(next(iter(rows.values()))[2], "parent.lock")]

    def timed(condition):
        measured = {"floor, " + condition: ("Corvane is not running", floor)}
        for label, command in rows.items():
            measured["wendrel " + label + ", " + condition] = ("Corvane is not running", command)
        return time_startup(workspace, runs, measured)

    results = timed("no other locks")
    holders = hold_locks(os.path.join(workspace.root, "held-locks"), locks)
    try:
        results |= timed(f"{locks} locks of others")
    finally:
        for holder in holders:
            holder.stdin.close()
            holder.wait()
    return {"locks": locks, "rows": results}


def print_report(report):
    out = []
    settings = report["settings"]
    out.append(f"wendrel benchmark: {settings['samples']} launch samples, {settings['helpers']} helpers, "
               f"{settings['idle_seconds']:g} s idle window, {settings['startup_runs']} start-up runs, "
               f"load average {settings['load_average']}")
    if "launch" in report:
        print_wendrel_sections(out, report)
    print_running_check(out, report)
    print("\n".join(out), flush=True)


def print_wendrel_sections(out, report):
    out.append("")
    out.append(f"{'notification -> browser start':<40}{'p50 ms':>10}{'p90 ms':>10}{'p50 / floor':>14}"
               f"{'to reply':>10}{'after':>8}")
    floor = report["launch"]["floor"]["p50_ms"]
    for label, row in report["launch"].items():
        name = {"floor": "floor (C client, posix_spawn)",
                "floor-close-first": "floor closing and printing first",
                "python-websockets": "Python websockets client"}.get(label, "wendrel " + label)
        out.append(f"{name:<40}{row['p50_ms']:>10.3f}{row['p90_ms']:>10.3f}{row['p50_ms'] / floor:>13.2f}x"
                   f"{row['to_close_reply']['p50_ms']:>10.3f}{row['after_close_reply']['p50_ms']:>8.3f}")
    out.append("(to reply: notification sent -> the server answers the close frame; after: that answer ->"
               " browser start; p50 each)")
    out.append("")
    ways = report["launch_ways"]
    out.append(f"{'starting a program, no network':<40}{'p50 ms':>10}{'p90 ms':>10}{'p50 / spawn':>14}")
    for name, row in ways.items():
        out.append(f"{name:<40}{row['p50_ms']:>10.3f}{row['p90_ms']:>10.3f}"
                   f"{row['p50_ms'] / ways['posix_spawn']['p50_ms']:>13.2f}x")
    out.append("")
    out.append(f"{'one connected helper, idle':<40}{'CPU ms':>10}{'wake-ups':>10}{'private KiB':>14}{'PSS KiB':>10}")
    for label, row in report["idle"].items():
        out.append(f"{'wendrel ' + label + ' over %g s' % row['window_s']:<40}{row['cpu_ms']:>10.2f}"
                   f"{row['wakeups']:>10}{row['private_kib']:>14}{row['pss_kib']:>10}")
    out.append("")
    out.append(f"{'connected helpers together':<40}{'private KiB':>14}{'PSS KiB':>10}{'each priv':>11}"
               f"{'each PSS':>10}{'CPU %':>8}")
    for label, row in report["many"].items():
        out.append(f"{'%d x wendrel %s' % (row['helpers'], label):<40}{row['private_kib_total']:>14}"
                   f"{row['pss_kib_total']:>10}{row['private_kib_each']:>11.0f}{row['pss_kib_each']:>10.0f}"
                   f"{row['cpu_percent_of_one_core']:>8.3f}")
    out.append("")
    rows = report["startup"]["rows"]
    links_all = rows["links all of wendrel's"]["p50_ms"]
    out.append(f"{'start-up: exec -> ready line (or exit)':<40}{'p50 ms':>10}{'p90 ms':>10}{'/ links all':>14}")
    for name, row in rows.items():
        out.append(f"{name:<40}{row['p50_ms']:>10.3f}{row['p90_ms']:>10.3f}{row['p50_ms'] / links_all:>13.2f}x")
    statistics = rows["links all of wendrel's"]
    if "relocations" in statistics:
        out.append(f"(linking all of wendrel's libraries: {statistics['relocations']} relocations at start, "
                   f"{statistics.get('relocations_from_cache', 0)} of them symbol look-ups from cache)")


def print_running_check(out, report):
    if "running" in report:
        out.append("")
        out.append(f"{'running check: exec -> its answer':<44}{'p50 ms':>10}{'p90 ms':>10}{'p50 / floor':>14}")
        rows = report["running"]["rows"]
        for name, row in rows.items():
            condition = name.split(", ", 1)[1]
            floor = rows["floor, " + condition]["p50_ms"]
            out.append(f"{name:<44}{row['p50_ms']:>10.3f}{row['p90_ms']:>10.3f}{row['p50_ms'] / floor:>13.2f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wendrel", action="append", metavar="[LABEL=]PATH", required=True,
                        help="a wendrel binary to measure; repeat to compare builds side by side")
    parser.add_argument("--tools-dir", required=True, help="where to build the benchmark's own programs")
    parser.add_argument("--json", required=True, help="file to write the figures to")
    parser.add_argument("--samples", type=int, default=25, help="launch samples per subject (default 25)")
    parser.add_argument("--helpers", type=int, default=50, help="helpers connected together (default 50)")
    parser.add_argument("--idle-seconds", type=float, default=35.0,
                        help="quiet window of the idle helper (default 35: one keepalive falls in it)")
    parser.add_argument("--launch-runs", type=int, default=50,
                        help="runs per way of starting a program without network (default 50)")
    parser.add_argument("--startup-runs", type=int, default=30, help="runs per start-up row (default 30)")
    parser.add_argument("--locks", type=int, default=100000,
                        help="locks held by others on other files during the running check (default 100000)")
    parser.add_argument("--check-runs", type=int, default=30, help="runs per running-check row (default 30)")
    parser.add_argument("--running-check-only", action="store_true", help="measure the running check alone")
    parser.add_argument("--delay", type=float, default=0.1,
                        help="least pause between a hello reply and its notification (default 0.1 s)")
    args = parser.parse_args()
    if args.samples < 20:
        fail("--samples must be at least 20")

    workspace = Workspace(args.tools_dir)
    server = Server(args.delay)
    try:
        binaries = {}
        for index, entry in enumerate(args.wendrel):
            label, separator, path = entry.partition("=")
            if not separator or "/" in label:
                label, path = (str(index + 1) if len(args.wendrel) > 1 else "build"), entry
            if not os.access(path, os.X_OK) or label in binaries:
                fail(f"not an executable, or a label used twice: {entry}")
            binaries[label] = os.path.abspath(path)
        subjects = {label: workspace.install(label, path) for label, path in binaries.items()}
        report = {"settings": {"samples": args.samples, "helpers": args.helpers, "idle_seconds": args.idle_seconds,
                               "startup_runs": args.startup_runs, "launch_runs": args.launch_runs,
                               "delay_s": args.delay, "wendrel": binaries,
                               "load_average": " ".join(open("/proc/loadavg").read().split()[:3]),
                               "processors": os.cpu_count()}}
        if not args.running_check_only:
            report["launch"] = measure_launch(workspace, server, subjects, args.samples)
            libraries = needed_libraries(next(iter(binaries.values())))
            report["launch_ways"] = measure_launch_ways(workspace, libraries, args.launch_runs)
            report["idle"] = measure_idle(workspace, server, subjects, args.idle_seconds)
            report["many"] = measure_many(workspace, server, subjects, args.helpers, window=5.0)
            report["startup"] = measure_startup(workspace, server, subjects, args.startup_runs)
        report["running"] = measure_running_check(workspace, server, subjects, args.check_runs, args.locks)
    finally:
        end_leftovers()
        server.stop()
        workspace.remove()
    with open(args.json, "w") as out:
        json.dump(report, out, indent=2)
        out.write("\n")
    print_report(report)
    print(f"\n(figures also in {args.json})")


if __name__ == "__main__":
    main()
