"""The service binary on free loopback ports, for every Python test that
starts it: both faces on, or the gRPC face alone."""

import http.client
import os
import signal
import socket
import subprocess
import tempfile
import time


def messages(protoset):
    """{full name: message class} of every message a descriptor set describes."""
    # Here, so that the tests that need no messages need no protobuf module.
    from google.protobuf import descriptor_pb2, message_factory

    with open(protoset, "rb") as f:
        files = descriptor_pb2.FileDescriptorSet.FromString(f.read())
    return message_factory.GetMessages(files.file)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Service:
    """The binary serving gRPC and (unless http=False) HTTP; its stderr kept
    in a file, its stdout too with merge_output=True."""

    def __init__(self, binary, *flags, log_prefix="service-", log_dir=None, http=True, merge_output=False,
                 start_seconds=20):
        self.grpc_port = free_port()
        self.http_port = free_port() if http else None
        self.log = tempfile.NamedTemporaryFile(prefix=log_prefix, suffix=".log", dir=log_dir)
        env = {k: v for k, v in os.environ.items() if k != "PORT"}
        ports = ["-port", str(self.grpc_port)] + (["-http-port", str(self.http_port)] if http else [])
        self.process = subprocess.Popen([binary, *ports, *flags], env=env, stderr=self.log,
                                        stdout=self.log if merge_output else subprocess.DEVNULL)
        # Started once its faces take connections and the start's last log
        # line is out, so that a test's log marks come after the start's.
        deadline = time.time() + start_seconds
        while time.time() < deadline:
            if self.process.poll() is not None:
                tail = self.log_tail()
                self.log.close()
                raise RuntimeError(f"the service ended at start with status {self.process.returncode}:\n{tail}")
            try:
                with socket.create_connection(("127.0.0.1", self.http_port or self.grpc_port), timeout=0.2):
                    if "Set hierarchical=false" in self.log_text():
                        return
            except OSError:
                pass
            time.sleep(0.05)
        self.process.kill()
        self.process.wait()
        tail = self.log_tail()
        self.log.close()
        raise RuntimeError(f"the service did not start within {start_seconds} s:\n{tail}")

    def connection(self, timeout=30):
        return http.client.HTTPConnection("127.0.0.1", self.http_port, timeout=timeout)

    def request(self, method, path, body=None, headers=None, chunked=False):
        """(status, headers, body) of one request on a new connection."""
        connection = self.connection()
        try:
            connection.request(method, path, body=body, headers=headers or {}, encode_chunked=chunked)
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def log_text(self):
        if self.log.closed:  # stopped: what it wrote until then
            return self.final_log
        with open(self.log.name, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_for_log(self, text, timeout=20):
        """True once the log holds `text`, within the timeout."""
        deadline = time.time() + timeout
        while text not in self.log_text():
            if time.time() > deadline:
                return False
            time.sleep(0.02)
        return True

    def has_read(self, client, timeout=20):
        """True once the service has read everything `client` (a connected
        socket) sent it: nothing left in the client's send queue nor in the
        service's receive queue, within the timeout."""
        ours, theirs = client.getsockname()[1], client.getpeername()[1]
        deadline = time.time() + timeout
        while time.time() < deadline:
            queues = {}  # (local port, remote port): (send queue, receive queue)
            for table in ("/proc/net/tcp", "/proc/net/tcp6"):  # the service's end may be IPv6
                with open(table) as rows:
                    for row in rows.read().splitlines()[1:]:
                        local, remote, _, tx_rx = row.split()[1:5]
                        ports = int(local.rsplit(":", 1)[1], 16), int(remote.rsplit(":", 1)[1], 16)
                        if ports in ((ours, theirs), (theirs, ours)):
                            queues[ports] = tuple(int(q, 16) for q in tx_rx.split(":"))
            if (len(queues) == 2 and queues[(ours, theirs)][0] == 0
                    and all(rx == 0 for _, rx in queues.values())):
                return True
            time.sleep(0.02)
        return False

    def log_since(self, mark, quiet=0.3, timeout=10):
        """The log written after offset `mark`, once it has stopped growing
        for `quiet` seconds (a call's lines are written in batches)."""
        text, changed, deadline = self.log_text()[mark:], time.time(), time.time() + timeout
        while time.time() - changed < quiet and time.time() < deadline:
            time.sleep(0.05)
            now = self.log_text()[mark:]
            if now != text:
                text, changed = now, time.time()
        return text

    def log_tail(self, lines=60):
        """What explains a failed stop: a sanitizer's report if there is
        one, else the log's last lines but the per-model progress."""
        kept = [line for line in self.log_text().splitlines() if "] Enhanced " not in line]
        for i, line in enumerate(kept):
            if "Sanitizer" in line:
                return "\n".join(kept[i:i + 120])
        return "\n".join(kept[-lines:])

    def stop(self, timeout=60):
        """SIGTERM, then the exit status; "hung" (after SIGKILL) when the
        service has not ended within the timeout."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            status = "hung"
        self.final_log = self.log_text()
        self.log.close()
        return status
