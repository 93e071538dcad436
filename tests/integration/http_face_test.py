#!/usr/bin/env python3
"""The HTTP face of the real binary, on free loopback ports, with a real client.

    http_face_test.py SERVICE MODEL_CLASSIFY MODEL_CLIENT

The same inputs answered three ways (HTTP, model-classify, gRPC through
model_client); bad requests and their errors; the body limit; -listen on
both ports; the stop with idle and busy connections; the idle and
slow-client timeouts; the log lines of a call on both faces.
"""

import http.client
import json
import re
import resource
import signal
import socket
import subprocess
import sys
import time
import unittest

import two_port_service

SERVICE, MODEL_CLASSIFY, MODEL_CLIENT = sys.argv[1:4]
MAX_BODY = 52428800


def Service(*flags):
    return two_port_service.Service(SERVICE, *flags, log_prefix="http-face-")


# Inputs in every form model-classify reads; each with the LoadedModelList
# that gRPC is sent for it.
AWKWARD = [
    {"id": "gpt-4o", "name": "GPT-4o", "provider": "openai", "contextSize": 128000},
    {"id": "claude-3-5-sonnet-20241022", "name": "Claude \u00e9 \"3.5\"\tSonnet", "provider": "anthropic",
     "metadata": {"deprecated": "false", "note": "\u2028 line\\sep"}},
    {"id": "gemini-1.5-pro", "provider": "gemini", "capabilities": ["chat", "vision"]},
    {"id": "mistral-large-2411"},
    {"id": "llama-3.1-405b-instruct", "provider": "meta", "contextSize": 131072},
    {"id": "o1-mini", "provider": "openai", "contextSize": 128000},
    {"id": "\U0001F600-emoji-\u0000-nul"},
]
FIXTURES = [
    ("model list", json.dumps({"models": AWKWARD}), {"models": AWKWARD}),
    ("model list with defaults", json.dumps({"defaultProvider": "openai", "models": AWKWARD[:3]}),
     {"defaultProvider": "openai", "models": AWKWARD[:3]}),
    ("array, pretty", json.dumps(AWKWARD, indent=2), {"models": AWKWARD}),
    ("JSON Lines", "\n".join(json.dumps(m) for m in AWKWARD) + "\n", {"models": AWKWARD}),
    ("identifiers", "\ufeffgpt-4o\n# comment\n\n  claude-3-opus-20240229  \r\nmistral-large-2411",
     {"models": [{"id": "gpt-4o"}, {"id": "claude-3-opus-20240229"}, {"id": "mistral-large-2411"}]}),
    ("empty", "", {}),
    ("null member (protobuf's parser)", '{"models":[{"id":"gpt-4o","name":null}]}', {"models": [{"id": "gpt-4o"}]}),
    ("many models", json.dumps({"models": [{"id": f"gpt-4o-{i}", "provider": "openai", "contextSize": i}
                                           for i in range(3000)]}),
     {"models": [{"id": f"gpt-4o-{i}", "provider": "openai", "contextSize": i} for i in range(3000)]}),
]


class HttpFaceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def test_three_faces_answer_alike(self):
        for name, body, as_list in FIXTURES:
            with self.subTest(name):
                status, headers, answer = self.service.request(
                    "POST", "/v1/models:classify", body.encode(), {"Content-Type": "application/json"})
                self.assertEqual(status, 200, answer)
                self.assertEqual(headers["Content-Type"], "application/json")
                printed = subprocess.run([MODEL_CLASSIFY, "-"], input=body.encode(), capture_output=True, check=True)
                self.assertEqual(answer, printed.stdout)  # byte for byte
                over_grpc = subprocess.run([MODEL_CLIENT, "-addr", f"127.0.0.1:{self.service.grpc_port}"],
                                           input=json.dumps(as_list).encode(), capture_output=True, check=True)
                # Compared whole; a failure names the fixture, not a diff of megabytes.
                self.assertTrue(json.loads(answer) == json.loads(over_grpc.stdout))

    def test_group_as_over_grpc(self):
        cases = [
            {"models": AWKWARD, "criteria": {"properties": ["provider", "context_window"], "minContextSize": 100000}},
            {"models": AWKWARD, "criteria": {"hierarchical": True, "includeExperimental": True}},
            {"models": AWKWARD},
            {"criteria": {"properties": ["type"]}},
        ]
        for request in cases:
            with self.subTest(json.dumps(request)[-80:]):
                status, _, answer = self.service.request("POST", "/v1/models:group", json.dumps(request).encode(),
                                                         {"Content-Type": "application/json"})
                self.assertEqual(status, 200, answer)
                over_grpc = subprocess.run([MODEL_CLIENT, "-addr", f"127.0.0.1:{self.service.grpc_port}", "-group"],
                                           input=json.dumps(request).encode(), capture_output=True, check=True)
                self.assertEqual(json.loads(answer), json.loads(over_grpc.stdout))
        status, _, answer = self.service.request("POST", "/v1/models:group", b'{"models":[],"criteria":{"x":1}}')
        self.assertEqual((status, json.loads(answer)["code"]), (400, 3))

    def test_bad_requests(self):
        long_header = {"X-Filler": "x" * 70000}
        # Two faults, far apart, one model a line: the first is named.
        two_faults = "{\"models\":[\n" + ",\n".join(
            json.dumps({"id": f"m{i}", **({"contextSize": "big"} if i in (300, 2973) else {})})
            for i in range(3000)) + "]}"
        cases = [
            # method, path, headers, body, status, gRPC code, message pattern, Allow
            ("POST", "/v1/models:classify", {"Content-Type": "application/json"}, b'{"models":[{"id":"a",}]}',
             400, 3, r"^line 1, column \d+: ", None),
            ("POST", "/v1/models:classify", {"Content-Type": "application/json"}, b'{"models":[{"id":"a"}]}\n{"x"',
             400, 3, r"^line 2, column 1: ", None),
            ("POST", "/v1/models:classify", {"Content-Type": "application/x-ndjson"}, b'{"id":"a"}\n\n{"id":"b",}',
             400, 3, r"^line 3, column \d+: ", None),
            ("POST", "/v1/models:classify", {}, b'{"models":[{"contextSize":"big"}]}', 400, 3, r"context_size", None),
            ("POST", "/v1/models:classify", {}, b"gpt-4o\n\xff\xfe\n", 400, 3, r"^line 2: .*UTF-8", None),
            ("POST", "/v1/models:classify", {}, two_faults.encode(), 400, 3,
             r"^line 302: \(models\[300\]\.context_size\): invalid value \"big\"", None),
            ("POST", "/v1/models:classify", {}, b'["gpt-4o","o3"]', 400, 3,
             r"^line 1, column 2: models\[0\] is a string, but a model must be an object", None),
            ("POST", "/v1/models:group", {}, b'{"models":[{"id":"a"},\n"o3"]}', 400, 3,
             r"^line 2, column 1: models\[1\] is a string, but a model must be an object", None),
            ("POST", "/v1/models:classify", {"Content-Type": "application/json"}, b'"gpt-4o"', 400, 3,
             r"^a JSON string is not a model list: send ", None),
            ("POST", "/v1/models:group", {}, b'[{"id":"gpt-4o"}]', 400, 3,
             r"^the body must be a JSON object, a GroupModelsRequest such as .*; a bare array of models goes to "
             r"/v1/models:classify$", None),
            ("POST", "/v1/models:group", {}, b' "gpt-4o"', 400, 3, r"^the body must be a JSON object, [^;]*$", None),
            ("POST", "/v1/models:classify", {"Content-Type": "application/xml"}, b"<models/>", 415, 3,
             r"Content-Type", None),
            ("GET", "/v1/models:classify", {}, None, 405, 12, r"GET", "POST"),
            ("PUT", "/v1/properties", {}, b"x", 405, 12, r"PUT", "GET, HEAD"),
            ("DELETE", "/", {}, None, 405, 12, r"DELETE", "GET, HEAD"),
            ("GET", "/v1/models:nothing", {}, None, 404, 5, r"/v1/models:nothing", None),
            ("POST", "/v2/x", {}, b"{}", 404, 5, r"^no such page: /v2/x$", None),
            ("GET", "/no-such-asset.js", {}, None, 404, 5, r"no-such-asset", None),
            ("GET", "/healthz", long_header, None, 431, 3, r"headers", None),
        ]
        for method, path, headers, body, status, code, pattern, allow in cases:
            with self.subTest(f"{method} {path} {status}"):
                got, got_headers, answer = self.service.request(method, path, body, headers)
                self.assertEqual(got, status, answer)
                error = json.loads(answer)
                self.assertEqual(error["code"], code)
                self.assertEqual(error["details"], [])
                self.assertRegex(error["message"], pattern)
                self.assertEqual(got_headers.get("Allow"), allow)
                if path == "/v1/models:classify" and status == 400:
                    # model-classify, reading the same body from a pipe, says the same.
                    printed = subprocess.run([MODEL_CLASSIFY, "-"], input=body, capture_output=True)
                    self.assertEqual((printed.returncode, printed.stderr.decode()),
                                     (2, f"model-classify: standard input: {error['message']}\n"))
        # The service is unhurt.
        self.assertEqual(self.service.request("GET", "/healthz")[0], 200)

    def test_properties_health_and_page(self):
        status, _, body = self.service.request("GET", "/v1/properties")
        self.assertEqual(status, 200)
        names = [p["name"] for p in json.loads(body)["availableProperties"]]
        self.assertIn("provider", names)
        # The catalogue is the one every answer carries.
        _, _, answer = self.service.request("POST", "/v1/models:classify", b"gpt-4o")
        self.assertEqual(json.loads(body)["availableProperties"], json.loads(answer)["availableProperties"])
        self.assertEqual(self.service.request("GET", "/healthz")[:3:2], (200, b'{"status":"SERVING"}\n'))
        status, headers, page = self.service.request("GET", "/")
        self.assertEqual(status, 200)
        self.assertTrue(headers["Content-Type"].startswith("text/html"))

    def test_start_names_the_addresses_and_they_answer(self):
        messages = [re.sub(r"^\S+ \S+ ", "", line) for line in self.service.log_text().splitlines()]
        self.assertIn(f"gRPC: localhost:{self.service.grpc_port}", messages)
        urls = {}
        for name in ("Page", "Metrics"):
            found = [m for m in messages if m.startswith(name + ": ")]
            self.assertEqual(len(found), 1, messages)
            urls[name] = found[0].split(": ", 1)[1]
        self.assertEqual(urls["Page"], f"http://localhost:{self.service.http_port}/")
        for url in urls.values():
            path = "/" + url.split("/", 3)[3]
            self.assertEqual(self.service.request("GET", path)[0], 200, url)

    def test_head_answers_get_without_the_body(self):
        # On one keep-alive connection: a body sent after HEAD's headers would
        # be read as the next answer.
        connection = self.service.connection()
        try:
            for path in ("/healthz", "/v1/properties", "/", "/app.js", "/no-such-asset.js"):
                with self.subTest(path):
                    connection.request("GET", path)
                    response = connection.getresponse()
                    body = response.read()
                    connection.request("HEAD", path)
                    head = connection.getresponse()
                    self.assertEqual(head.read(), b"")
                    self.assertEqual(head.status, response.status)
                    self.assertEqual(head.getheaders(), response.getheaders())
                    self.assertEqual(int(head.getheader("Content-Length")), len(body))
        finally:
            connection.close()

    def test_keep_alive_and_expect_continue(self):
        connection = self.service.connection()
        for i in range(3):
            connection.request("POST", "/v1/models:classify", body=b"gpt-4o", headers={"Expect": "100-continue"}
                               if i == 1 else {})
            response = connection.getresponse()
            self.assertEqual(response.status, 200)
            response.read()
        connection.close()

    def test_body_limit(self):
        # A declared length over the limit is refused from the headers alone.
        with socket.create_connection(("127.0.0.1", self.service.http_port), timeout=10) as s:
            s.sendall(b"POST /v1/models:classify HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                      b"Content-Length: %d\r\n\r\n{\"models\":[" % (MAX_BODY + 1))
            head = s.recv(4096)
            self.assertTrue(head.startswith(b"HTTP/1.1 413 "), head)
            self.assertIn(b'"code":8', head + s.recv(4096))
        # A chunked body is cut where it passes the limit (its models, long
        # enough, are fewer than an answer could hold).
        def chunks():
            yield b'{"models":['
            piece = b'{"id":"%s"},' % (b"x" * 40) * 20000
            for _ in range(MAX_BODY // len(piece) + 2):
                yield piece
        status, _, answer = self.service.request("POST", "/v1/models:classify", chunks(),
                                                 {"Content-Type": "application/json"}, chunked=True)
        self.assertEqual((status, json.loads(answer)["code"]), (413, 8))
        self.assertRegex(json.loads(answer)["message"], r"^the request body is larger than 52428800 bytes")
        # A body just within the limit is read; its answer could not fit.
        body = b'{"models":[{}' + b',{}' * ((MAX_BODY - 15) // 3) + b"]}"
        self.assertLessEqual(len(body), MAX_BODY)
        started = time.time()
        status, _, answer = self.service.request("POST", "/v1/models:classify", body)
        self.assertEqual((status, json.loads(answer)["code"]), (413, 8))
        self.assertRegex(json.loads(answer)["message"], r"models cannot be answered within 52428800 bytes")
        self.assertLess(time.time() - started, 20)
        self.assertEqual(self.service.request("GET", "/healthz")[0], 200)

    def test_too_many_models_refused_before_the_body_ends(self):
        # More models than any answer can hold (at least 28 bytes each within
        # 50 MiB), in every form, and only that much of a body that says it
        # is 50 MiB, then the end of the stream: the refusal must come
        # without the rest.
        count = MAX_BODY // 28 + 2
        cases = [
            ("model list", b'{"models":[' + b"{}," * count),
            ("array", b"[" + b"{}," * count),
            ("JSON Lines", b'{"id":"a"}\n' * count),
            ("identifiers", b"\xef\xbb\xbf" + b"a\n# comment\n" * count),
        ]
        for name, start in cases:
            with self.subTest(name):
                with socket.create_connection(("127.0.0.1", self.service.http_port), timeout=60) as s:
                    s.sendall(b"POST /v1/models:classify HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n"
                              % MAX_BODY + start)
                    s.shutdown(socket.SHUT_WR)
                    answer = b""
                    while chunk := s.recv(65536):
                        answer += chunk
                head, _, body = answer.partition(b"\r\n\r\n")
                self.assertTrue(head.startswith(b"HTTP/1.1 413 "), head)
                error = json.loads(body)
                self.assertEqual(error["code"], 8)
                self.assertRegex(error["message"], r"^more than \d+ models cannot be answered within 52428800 bytes$")
                self.assertEqual(self.service.request("GET", "/healthz")[0], 200)


def ipv6_loopback_binds():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


class ListenTest(unittest.TestCase):
    def test_localhost_answers_on_each_loopback_address_on_both_ports(self):
        hosts = ["127.0.0.1"]
        named = {entry[4][0] for entry in socket.getaddrinfo("localhost", None, 0, socket.SOCK_STREAM, 0,
                                                             socket.AI_ADDRCONFIG)}
        if not ipv6_loopback_binds():
            print("\nskipping [::1]: this machine cannot bind ::1", file=sys.stderr)
        elif "::1" not in named:
            print("\nskipping [::1]: localhost does not name ::1 on this machine (its hosts file)", file=sys.stderr)
        else:
            hosts.append("::1")
        service = Service("-listen", "localhost")
        try:
            for host in hosts:
                with self.subTest(host):
                    connection = http.client.HTTPConnection(host, service.http_port, timeout=10)
                    connection.request("GET", "/healthz")
                    self.assertEqual(connection.getresponse().status, 200)
                    connection.close()
                    address = f"[{host}]" if ":" in host else host
                    over_grpc = subprocess.run([MODEL_CLIENT, "-addr", f"{address}:{service.grpc_port}"],
                                               input=b'{"models":[{"id":"gpt-4o"}]}', capture_output=True,
                                               timeout=30)
                    self.assertEqual(over_grpc.returncode, 0, over_grpc.stderr)
                    self.assertIn(b"gpt-4o", over_grpc.stdout)
            # An address localhost does not name stays shut on both ports.
            for port in (service.http_port, service.grpc_port):
                with self.subTest(port=port), self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.0.2", port), timeout=10).close()
        finally:
            self.assertEqual(service.stop(), 0)


class LogTest(unittest.TestCase):
    def test_same_log_lines_on_both_faces(self):
        models = {"models": AWKWARD[:3]}
        group = {"models": AWKWARD, "criteria": {"properties": ["provider"]}}
        cases = [
            # flags, model_client flag, HTTP path, request, a line that must be among them
            (["-log"], [], "/v1/models:classify", models, "Received request to classify 3 models"),
            (["-log-level", "info"], [], "/v1/models:classify", models, "ClassifyModels: 3 models, OK, _ ms"),
            (["-log-level", "info"], ["-group"], "/v1/models:group", group, "GroupModels: 7 models, OK, _ ms"),
        ]
        for flags, client_flags, path, request, wanted in cases:
            with self.subTest(" ".join(flags + client_flags)):
                service = Service(*flags)
                try:
                    def lines_since(mark):
                        # Without the time stamp, and the summary's duration.
                        return [re.sub(r", \d+\.\d ms$", ", _ ms", re.sub(r"^\S+ \S+ ", "", line))
                                for line in service.log_since(mark).splitlines()]
                    mark = len(service.log_text())
                    subprocess.run([MODEL_CLIENT, "-addr", f"127.0.0.1:{service.grpc_port}", *client_flags],
                                   input=json.dumps(request).encode(), capture_output=True, check=True)
                    over_grpc = lines_since(mark)
                    mark = len(service.log_text())
                    self.assertEqual(service.request("POST", path, json.dumps(request).encode())[0], 200)
                    over_http = lines_since(mark)
                    self.assertIn(wanted, over_grpc)
                    self.assertEqual(over_http, over_grpc)
                finally:
                    self.assertEqual(service.stop(), 0)


class StopTest(unittest.TestCase):
    def test_stop_closes_idle_connections_and_finishes_calls(self):
        service = Service()
        idle = []
        for _ in range(20):  # kept alive after one request each
            connection = service.connection()
            connection.request("GET", "/healthz")
            connection.getresponse().read()
            idle.append(connection)
        silent = [socket.create_connection(("127.0.0.1", service.http_port)) for _ in range(20)]
        # A request whose first bytes came before the stop is answered too.
        begun = socket.create_connection(("127.0.0.1", service.http_port), timeout=10)
        begun.sendall(b"GET /v1/prop")
        # A call whose body is still arriving at the stop: its last byte is
        # sent only after SIGTERM, so the call cannot have ended before.
        busy = service.connection(timeout=60)
        models = [{"id": f"claude-3-opus-{i}", "provider": "anthropic"} for i in range(200000)]
        body = json.dumps(models).encode()
        busy.putrequest("POST", "/v1/models:classify")
        busy.putheader("Content-Type", "application/json")
        busy.putheader("Content-Length", str(len(body)))
        busy.endheaders(body[:-1])
        self.assertTrue(service.has_read(begun) and service.has_read(busy.sock),
                        "the service did not read what was sent")
        service.process.send_signal(signal.SIGTERM)
        self.assertTrue(service.wait_for_log("Shutting down gRPC server..."), service.log_tail())
        busy.send(body[-1:])
        started = time.time()
        for connection in idle:
            connection.sock.settimeout(5)
            self.assertEqual(connection.sock.recv(1), b"")
        for s in silent:
            s.settimeout(5)
            self.assertEqual(s.recv(1), b"")
        self.assertLess(time.time() - started, 2)
        begun.sendall(b"erties HTTP/1.1\r\nHost: x\r\n\r\n")
        begun_answer = http.client.HTTPResponse(begun)
        begun_answer.begin()
        self.assertEqual(begun_answer.status, 200)
        self.assertEqual(begun_answer.getheader("Connection"), "close")
        self.assertIn("availableProperties", json.loads(begun_answer.read()))
        begun.close()
        response = busy.getresponse()
        self.assertEqual(response.status, 200)
        self.assertEqual(response.getheader("Connection"), "close")
        self.assertEqual(len(json.loads(response.read())["hierarchicalGroups"]), 1)
        self.assertEqual(service.stop(), 0)
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", service.http_port), timeout=1)
        for connection in idle + [busy]:
            connection.close()
        for s in silent:
            s.close()


    def test_grace_cuts_a_client_that_never_reads(self):
        service = Service("-stop-grace", "2s")
        try:
            stuck = socket.socket()
            stuck.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
            stuck.connect(("127.0.0.1", service.http_port))
            models = json.dumps([{"id": f"claude-3-opus-{i}", "provider": "anthropic"} for i in range(200000)]).encode()
            stuck.sendall(b"POST /v1/models:classify HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                          b"Content-Length: %d\r\n\r\n" % len(models) + models)
            self.assertTrue(service.wait_for_log("Received request to classify 200000 models"), service.log_tail())
            # Another client is answered meanwhile.
            self.assertEqual(service.request("GET", "/healthz")[0], 200)
            started = time.time()
            service.process.send_signal(signal.SIGTERM)
            self.assertEqual(service.process.wait(timeout=20), 0, service.log_tail())
            took = time.time() - started
            self.assertGreater(took, 1.5, "the call was not let run until the grace")
            self.assertLess(took, 6, "the answer's write timeout (30 s), not the grace, ended the stop")
            # What the connection got was cut short: never the whole answer.
            stuck.settimeout(5)
            received = b""
            try:
                while chunk := stuck.recv(1 << 20):
                    received += chunk
            except ConnectionResetError:
                pass
            head, _, body = received.partition(b"\r\n\r\n")
            length = re.search(rb"Content-Length: (\d+)", head, re.I)
            self.assertFalse(length and len(body) == int(length.group(1)), "the whole answer went out")
            stuck.close()
        finally:
            self.assertEqual(service.stop(), 0)


class TimeoutTest(unittest.TestCase):
    def test_idle_and_slow_clients_are_cut_and_others_served(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
        service = Service("-http-idle-timeout-ms", "1000", "-http-read-timeout-ms", "1500")
        try:
            idle = [socket.create_connection(("127.0.0.1", service.http_port)) for _ in range(1000)]
            slow = [socket.create_connection(("127.0.0.1", service.http_port)) for _ in range(100)]
            started = time.time()
            request = b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"
            for s in slow:
                s.sendall(request[:1])
            # Another client is answered at once meanwhile.
            status, _, _ = service.request("POST", "/v1/models:classify", json.dumps(AWKWARD).encode())
            self.assertEqual(status, 200)
            self.assertLess(time.time() - started, 0.9)
            # The slow senders go on, one byte every 0.2 s, and are cut when
            # the headers' time is up (1.5 s from their first byte).
            cut = [None] * len(slow)
            for step in range(1, 12):
                time.sleep(0.2)  # the senders' slowness is what is tested, not a wait for the service
                for i, s in enumerate(slow):
                    if cut[i] is None:
                        try:
                            s.sendall(request[step:step + 1])
                        except OSError:
                            cut[i] = time.time() - started
            for i, s in enumerate(slow):
                if cut[i] is None:
                    s.settimeout(3)
                    try:
                        self.assertEqual(s.recv(1), b"")
                    except ConnectionResetError:
                        pass
                    cut[i] = time.time() - started
            self.assertTrue(all(1.2 < t < 4 for t in cut), cut)
            # The idle ones were cut after 1 s.
            for s in idle:
                s.settimeout(3)
                self.assertEqual(s.recv(1), b"")
            self.assertLess(time.time() - started, 6)
        finally:
            self.assertEqual(service.stop(), 0)
            for s in idle + slow:
                s.close()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[4:]])
