#!/usr/bin/env python3
"""GET /metrics of the real binary after real calls on both faces.

    metrics_endpoint_test.py SERVICE PROTOSET

PROTOSET describes the service's schemas and gRPC's health schema.

The service runs on free loopback ports; gRPC calls go through Python's gRPC
(answered, malformed, too large, GroupModels, health checks), HTTP requests
through http.client, and the scrape is read with Prometheus' own text parser.
"""

import subprocess
import sys
import time
import unittest

import two_port_service

import grpc
from prometheus_client.parser import text_string_to_metric_families

SERVICE, PROTOSET = sys.argv[1:3]
MAX_MESSAGE_BYTES = 52428800
# Each model of an answer takes at least this many bytes, so a request of
# more models than MAX_MESSAGE_BYTES / this is refused before any work.
MIN_ANSWER_MODEL_BYTES = 28
CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8"

CLASSIFY = "/modelservice.ModelClassificationService/ClassifyModels"
GROUP = "/modelservice.ModelGroupingService/GroupModels"
CHECK = "/grpc.health.v1.Health/Check"


MESSAGES = two_port_service.messages(PROTOSET)
LoadedModelList = MESSAGES["modelservice.LoadedModelList"]
GroupModelsRequest = MESSAGES["modelservice.GroupModelsRequest"]


class Service(two_port_service.Service):
    """The binary with both faces, and a gRPC channel to it."""

    def __init__(self, *flags):
        super().__init__(SERVICE, *flags, log_prefix="metrics-test-")
        self.channel = grpc.insecure_channel(f"127.0.0.1:{self.grpc_port}",
                                             options=[("grpc.max_send_message_length", MAX_MESSAGE_BYTES)])

    def call(self, method, request):
        """The status code of a unary call with `request` as its bytes."""
        stub = self.channel.unary_unary(method)
        try:
            stub(request, timeout=60)
            return grpc.StatusCode.OK
        except grpc.RpcError as error:
            return error.code()

    def stop(self):
        self.channel.close()
        return super().stop()


def samples(text):
    """{(sample name, frozenset of label items): value} of a scrape."""
    found = {}
    for family in text_string_to_metric_families(text):
        for sample in family.samples:
            found[(sample.name, frozenset(sample.labels.items()))] = sample.value
    return found


def grpc_labels(path, **more):
    service, method = path.strip("/").split("/")
    return {"grpc_service": service, "grpc_method": method, "grpc_type": "unary", **more}


def models(ids, message=LoadedModelList):
    request = message()
    for ident in ids:
        request.models.add(id=ident)
    return request.SerializeToString()


class MetricsTest(unittest.TestCase):
    def setUp(self):
        self.service = Service()

    def tearDown(self):
        self.assertEqual(self.service.stop(), 0)

    def value(self, found, name, **labels):
        key = (name, frozenset(labels.items()))
        if key not in found:
            self.fail(f"no sample {name}{labels}")
        return found[key]

    def test_calls_on_both_faces_are_counted(self):
        service = self.service
        # gRPC: an answered call, bytes that are no request, more models than
        # any answer can hold (empty models, one serialized message repeated:
        # repeated fields of concatenated messages add up), a grouping, and
        # health checks of a known and an unknown name.
        self.assertEqual(service.call(CLASSIFY, models(["gpt-4o", "claude-3-5-sonnet-20241022", "gemini-1.5-pro"])),
                         grpc.StatusCode.OK)
        self.assertEqual(service.call(CLASSIFY, b"\x0a\x05ab"), grpc.StatusCode.INTERNAL)
        too_many = MAX_MESSAGE_BYTES // MIN_ANSWER_MODEL_BYTES + 1
        self.assertEqual(service.call(CLASSIFY, models([""]) * too_many), grpc.StatusCode.RESOURCE_EXHAUSTED)
        self.assertEqual(service.call(GROUP, models(["gpt-4o", "mistral-medium-2505"], GroupModelsRequest)),
                         grpc.StatusCode.OK)
        self.assertEqual(service.call(CHECK, b""), grpc.StatusCode.OK)
        unknown = MESSAGES["grpc.health.v1.HealthCheckRequest"](service="no.such.Service")
        self.assertEqual(service.call(CHECK, unknown.SerializeToString()), grpc.StatusCode.NOT_FOUND)

        # HTTP: health, an answered call of two models, a body that is no
        # JSON, a path under /v1/ that no endpoint has, and a page path.
        self.assertEqual(service.request("GET", "/healthz")[0], 200)
        status, _, body = service.request("POST", "/v1/models:classify", b'{"models":[{"id":"gpt-4o"},{"id":"o3-mini"}]}',
                                          {"Content-Type": "application/json"})
        self.assertEqual(status, 200, body)
        self.assertEqual(service.request("POST", "/v1/models:classify", b"{not json",
                                         {"Content-Type": "application/json"})[0], 400)
        self.assertEqual(service.request("GET", "/v1/no-such-thing/123")[0], 404)
        self.assertEqual(service.request("GET", "/no-such-page-456")[0], 404)

        # A request is counted once its answer has been written, which its
        # client may see a moment before: scrape until the first scrape is in.
        service.request("GET", "/metrics")
        for _ in range(100):
            status, headers, body = service.request("GET", "/metrics?x=1")
            self.assertEqual(status, 200)
            self.assertEqual(headers["Content-Type"], CONTENT_TYPE)
            found = samples(body.decode())
            if found.get(("http_requests_total", frozenset({("handler", "/metrics"), ("code", "200")}))):
                break
            time.sleep(0.02)

        classify = grpc_labels(CLASSIFY)
        self.assertEqual(self.value(found, "grpc_server_started_total", **classify), 3)
        for code, count in (("OK", 1), ("Internal", 1), ("ResourceExhausted", 1), ("Canceled", 0)):
            self.assertEqual(self.value(found, "grpc_server_handled_total", grpc_code=code, **classify), count, code)
        self.assertEqual(self.value(found, "grpc_server_handling_seconds_count", **classify), 3)
        self.assertEqual(self.value(found, "grpc_server_msg_received_total", **classify), 3)
        self.assertEqual(self.value(found, "grpc_server_msg_sent_total", **classify), 1)
        group = grpc_labels(GROUP)
        self.assertEqual(self.value(found, "grpc_server_started_total", **group), 1)
        self.assertEqual(self.value(found, "grpc_server_handled_total", grpc_code="OK", **group), 1)
        self.assertEqual(self.value(found, "grpc_server_msg_sent_total", **group), 1)
        check = grpc_labels(CHECK)
        self.assertEqual(self.value(found, "grpc_server_started_total", **check), 2)
        self.assertEqual(self.value(found, "grpc_server_handled_total", grpc_code="OK", **check), 1)
        self.assertEqual(self.value(found, "grpc_server_handled_total", grpc_code="NotFound", **check), 1)
        # The raw methods are taken as client streams but are unary calls.
        self.assertEqual([k for k in found if ("grpc_type", "client_stream") in k[1]], [])

        # Every request under its route, never its raw path.
        for handler, code, count in (("/healthz", "200", 1), ("/v1/models:classify", "200", 1),
                                     ("/v1/models:classify", "400", 1), ("/v1/*", "404", 1), ("/*", "404", 1)):
            self.assertEqual(self.value(found, "http_requests_total", handler=handler, code=code), count,
                             (handler, code))
        self.assertGreaterEqual(self.value(found, "http_requests_total", handler="/metrics", code="200"), 1)
        self.assertEqual(self.value(found, "http_request_duration_seconds_count", handler="/v1/models:classify"), 2)
        self.assertFalse([k for k in found if any(v.endswith(("123", "456", "x=1")) for _, v in k[1])])

        # Models of answered calls on both faces: 3 + 2 over gRPC, 2 over HTTP.
        self.assertEqual(self.value(found, "model_classification_models_classified_total"), 7)
        self.assertEqual(self.value(found, "model_classification_models_per_call_count"), 3)
        self.assertEqual(self.value(found, "model_classification_models_per_call_bucket", le="1"), 0)
        self.assertEqual(self.value(found, "model_classification_models_per_call_bucket", le="10"), 3)
        self.assertEqual(self.value(found, "model_classification_models_in_work"), 0)
        for reason, count in (("malformed", 2), ("too_large", 1), ("cancelled", 0), ("budget", 0)):
            self.assertEqual(self.value(found, "model_classification_calls_refused_total", reason=reason), count,
                             reason)
        self.assertGreater(self.value(found, "model_classification_log_bytes_total"), 0)

        self.assertGreater(self.value(found, "process_resident_memory_bytes"), 1 << 20)
        self.assertGreater(self.value(found, "process_open_fds"), 3)
        self.assertGreaterEqual(self.value(found, "process_threads"), 2)
        self.assertGreater(self.value(found, "process_cpu_seconds_total"), 0)
        self.assertLess(abs(self.value(found, "process_start_time_seconds") - time.time()), 300)

        # The build the binary says it is: "NAME VERSION (commit HASH)".
        words = subprocess.run([SERVICE, "-version"], capture_output=True, text=True, check=True).stdout.split()
        version, commit = words[1], words[3].rstrip(")")
        self.assertEqual(self.value(found, "model_classification_build_info", version=version, commit=commit), 1)

    def test_metrics_off(self):
        self.assertEqual(self.service.stop(), 0)
        self.service = Service("-metrics=false")
        self.assertEqual(self.service.call(CLASSIFY, models(["gpt-4o"])), grpc.StatusCode.OK)
        self.assertEqual(self.service.request("GET", "/metrics")[0], 404)
        self.assertEqual(self.service.request("GET", "/healthz")[0], 200)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
