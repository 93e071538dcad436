"""The service binary on free loopback ports, with both faces on, for the
Python integration tests."""

import http.client
import os
import signal
import socket
import subprocess
import tempfile
import time

from google.protobuf import descriptor_pb2, message_factory


def messages(protoset):
    """{full name: message class} of every message a descriptor set describes."""
    with open(protoset, "rb") as f:
        files = descriptor_pb2.FileDescriptorSet.FromString(f.read())
    return message_factory.GetMessages(files.file)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Service:
    """The binary serving gRPC and HTTP; its stderr kept in a file."""

    def __init__(self, binary, *flags, log_prefix="service-"):
        self.grpc_port, self.http_port = free_port(), free_port()
        self.log = tempfile.NamedTemporaryFile(prefix=log_prefix, suffix=".log")
        env = {k: v for k, v in os.environ.items() if k != "PORT"}
        self.process = subprocess.Popen(
            [binary, "-port", str(self.grpc_port), "-http-port", str(self.http_port), *flags],
            stdout=subprocess.DEVNULL, stderr=self.log, env=env)
        # Started once both faces take connections and the start's last log
        # line is out, so that a test's log marks come after the start's.
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.http_port), timeout=0.2):
                    if "Set hierarchical=false" in self.log_text():
                        return
            except OSError:
                pass
            time.sleep(0.05)
        raise RuntimeError("the service did not start")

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
        with open(self.log.name, "rb") as f:
            return f.read().decode("utf-8", "replace")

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

    def stop(self):
        """SIGTERM, then the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(timeout=60)
        self.log.close()
        return status
