#!/usr/bin/python3
"""One HTTP/2 attack on the real service, with what it costs the service.

  abuse_test.py --binary SERVICE --probe HEALTH_PROBE --client LOAD_CLIENT
                [--cluster CLUSTER_SCRIPT] [--report-only] ATTACK [ATTACK ARGS...]

Starts the service on a free loopback port (or, with --cluster, one replica
behind the local cluster's nginx), measures its idle resident memory, then
runs h2_attacks.py ATTACK against it while another client's health checks
are timed on a connection of their own and the service's VmRSS is sampled
every 50 ms. The attacker keeps its connection, reading nothing, for the
hold time after sending (5 s unless given). Then the service must still
answer a health check and ClassifyModels calls.

Fails unless: the resident memory stayed within idle + 256 MiB during the
attack and the hold, the health checks' p99 stayed within --p99-ms, and the
service served afterwards. --report-only prints the same figures without
failing (for comparing settings). An attack that drives the memory past
idle + 2 GiB is stopped early, so that a failing run cannot take the machine.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1024 * 1024
RSS_BOUND = 256 * MIB
RUNAWAY = 2048 * MIB

sys.path.insert(0, os.path.join(os.path.dirname(HERE), "integration"))
import two_port_service  # noqa: E402


def rss_bytes(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


def tree_rss_bytes(pid):
    """VmRSS of a process and its children together (nginx and its workers)."""
    total = rss_bytes(pid) or 0
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as children:
                total += sum(rss_bytes(int(child)) or 0 for child in children.read().split())
    except OSError:
        pass
    return total


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            raise SystemExit("FAIL: %s not within %d s" % (what, seconds))
        time.sleep(0.05)


class Service:
    """The binary on a free port, or the local cluster with one replica."""

    def __init__(self, args):
        self.args = args
        self.alone = None
        self.workdir = tempfile.mkdtemp(prefix="abuse-")
        if args.cluster:
            self.process = subprocess.Popen(
                [args.cluster, "-replicas", "1", "-port", "0", "-dir", self.workdir, "-binary", args.binary],
                stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.workdir, "cluster.err"), "w"))
            wait_for(lambda: os.path.exists(os.path.join(self.workdir, "ready")) or self.process.poll() is not None,
                     60, "cluster ready")
            if self.process.poll() is not None:
                raise SystemExit("FAIL: cluster did not start: " + open(os.path.join(self.workdir, "cluster.err")).read())
            port = open(os.path.join(self.workdir, "balancer-port")).read().strip()
            self.pid = int(open(os.path.join(self.workdir, "replica-0", "pid")).read())
            self.nginx = int(open(os.path.join(self.workdir, "nginx.pid")).read())
        else:
            try:
                self.alone = two_port_service.Service(args.binary, log_prefix="abuse-", http=False, start_seconds=30)
            except RuntimeError as error:
                raise SystemExit("FAIL: %s" % error)
            self.process = self.alone.process
            port = str(self.alone.grpc_port)
            self.pid = self.process.pid
            self.nginx = None
        self.target = "127.0.0.1:" + port

    def stop(self):
        """Stops the service (SIGTERM, then SIGKILL after 30 s); its exit status."""
        try:
            if self.alone:
                return self.alone.stop(timeout=30)
            if self.process.poll() is None:
                self.process.send_signal(signal.SIGTERM)
                try:
                    return self.process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
                    return "killed after 30 s"
            return self.process.returncode
        finally:
            shutil.rmtree(self.workdir, ignore_errors=True)


class Sampler(threading.Thread):
    """VmRSS of one process every 50 ms until stopped."""

    def __init__(self, pid, runaway_at, on_runaway, balancer=None):
        super().__init__(daemon=True)
        self.pid, self.runaway_at, self.on_runaway = pid, runaway_at, on_runaway
        self.balancer = balancer
        self.balancer_peak = 0
        self.samples = []
        self.halt = threading.Event()

    def run(self):
        while not self.halt.wait(0.05):
            rss = rss_bytes(self.pid)
            if rss is None:
                continue
            self.samples.append((time.monotonic(), rss))
            if self.balancer:
                self.balancer_peak = max(self.balancer_peak, tree_rss_bytes(self.balancer))
            if rss > self.runaway_at:
                self.on_runaway()


class Probe(threading.Thread):
    """health_probe's per-check times, collected as they come."""

    def __init__(self, probe, target, seconds):
        super().__init__(daemon=True)
        self.process = subprocess.Popen(
            [probe, "-target", target, "-seconds", str(seconds), "-interval-ms", "20", "-each"],
            stdout=subprocess.PIPE, text=True)
        self.checks = []  # (monotonic time, ms, ok)

    def run(self):
        for line in self.process.stdout:
            if line.startswith("check "):
                fields = dict(kv.split("=") for kv in line.split()[1:])
                self.checks.append((time.monotonic(), float(fields["ms"]), fields["ok"] == "1"))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        self.process.wait()
        self.join()


def p99(values):
    if not values:
        return 0.0
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(0.99 * len(ordered)))]


def serves(args, target):
    """Whether health checks and 20 calls of 50 models all succeed within 20 s."""
    try:
        health = subprocess.run([args.probe, "-target", target, "-seconds", "0.2", "-interval-ms", "20"],
                                capture_output=True, text=True, timeout=20)
        calls = subprocess.run([args.client, "-target", target, "-calls", "20", "-concurrency", "4", "-models", "50"],
                               capture_output=True, text=True, timeout=20)
    except subprocess.TimeoutExpired:
        return False, "no answer within 20 s"
    healthy = "failures=0" in health.stdout
    return healthy and calls.returncode == 0, (health.stdout + calls.stdout).strip().replace("\n", "; ")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--cluster")
    parser.add_argument("--p99-ms", type=float, default=100)
    parser.add_argument("--report-only", action="store_true")
    parser.add_argument("--timeout", type=float, default=120, help="the attack's whole time limit")
    parser.add_argument("attack")
    args, attack_args = parser.parse_known_args()

    service = Service(args)
    failures = []
    try:
        # Settle, with one call of each kind behind it, before idle is taken.
        ok, detail = serves(args, service.target)
        if not ok:
            raise SystemExit("FAIL: not serving before the attack: " + detail)
        time.sleep(1)
        idle = max(rss_bytes(service.pid) for _ in range(5) if time.sleep(0.05) is None)

        attacker = None

        def runaway():
            if attacker is not None and attacker.poll() is None:
                attacker.kill()

        balancer_idle = tree_rss_bytes(service.nginx) if service.nginx else 0
        sampler = Sampler(service.pid, idle + RUNAWAY, runaway, service.nginx)
        sampler.start()
        probe = Probe(args.probe, service.target, args.timeout + 30)
        probe.start()
        time.sleep(0.5)  # a few undisturbed checks first
        started = time.monotonic()
        attacker = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(HERE, "h2_attacks.py"), args.attack, "--target", service.target]
            + attack_args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            # The attacker's own CPU would be another machine's; here it
            # shares two cores with the service, so it yields to it.
            preexec_fn=lambda: os.nice(19))
        try:
            attack_out, _ = attacker.communicate(timeout=args.timeout)
        except subprocess.TimeoutExpired:
            attacker.kill()
            attack_out, _ = attacker.communicate()
            failures.append("the attack overran its %d s" % args.timeout)
        ended = time.monotonic()
        time.sleep(1)  # after the attacker's connection closed
        sampler.halt.set()
        sampler.join()
        probe.stop()

        window = [(t, rss) for t, rss in sampler.samples if t >= started]
        peak = max((rss for _, rss in window), default=idle)
        after = [rss for t, rss in window if t > ended]
        checks = [(ms, ok) for t, ms, ok in probe.checks if started <= t <= ended]
        failed_checks = sum(1 for _, ok in checks if not ok)
        health_p99 = p99([ms for ms, _ in checks])
        serving, detail = serves(args, service.target)

        print("RESULT attack=%s idle_mib=%.0f peak_mib=%.0f growth_mib=%.0f after_close_mib=%.0f "
              "health_checks=%d health_failed=%d health_p99_ms=%.1f health_max_ms=%.1f seconds=%.1f serving=%s" %
              (args.attack, idle / MIB, peak / MIB, (peak - idle) / MIB, (after[-1] if after else 0) / MIB,
               len(checks), failed_checks, health_p99, max((ms for ms, _ in checks), default=0), ended - started,
               serving))
        if service.nginx:
            print("BALANCER nginx_idle_mib=%.0f nginx_peak_mib=%.0f" % (balancer_idle / MIB, sampler.balancer_peak / MIB))
        print("ATTACKER " + attack_out.strip().replace("\n", "; "))
        if peak - idle > RSS_BOUND:
            failures.append("resident memory grew by %.0f MiB (bound 256 MiB)" % ((peak - idle) / MIB))
        if not checks:
            failures.append("no health check completed during the attack")
        if health_p99 > args.p99_ms:
            failures.append("health p99 %.1f ms over %.0f ms" % (health_p99, args.p99_ms))
        if failed_checks:
            failures.append("%d health checks failed" % failed_checks)
        if not serving:
            failures.append("not serving afterwards: " + detail)
    finally:
        status = service.stop()
    if status != 0:
        failures.append("service stop ended with %s" % status)
    if failures and not args.report_only:
        print("FAIL: " + "; ".join(failures))
        return 1
    if failures:
        print("REPORT: " + "; ".join(failures))
    return 0


if __name__ == "__main__":
    sys.exit(main())
