#!/usr/bin/python3
"""Checks the Kubernetes manifests of deploy/k8s without a cluster.

kubectl validates only against a live API server, so the fields used here
are checked against a schema of the Kubernetes API written out below: an
unknown field (a typo, or a field at the wrong level) or a value of the wrong
type fails. Then the manifests are checked against each other and against the
service: selectors, ports, probes, grace period and resource figures. The
Services stay inside the cluster, with the Ingress as the only way in, and
the ingress controller's settings are the limits of the nginx front that the
local cluster tests and the proxy package ships (deploy/nginx/snippets).

    manifests_test.py DEPLOY_K8S_DIR
"""

import json
import re
import sys
from pathlib import Path

import yaml

# Schema notation: a Python type is a leaf of that type; a dict lists the
# allowed fields of an object; a one-element list is a list of that item;
# MAP is an object with arbitrary text keys and text values.
MAP = "map"
QUANTITY = "quantity"  # text like "500m", "2", "256Mi", or a number
INT_OR_NAME = "int-or-name"  # a port number or a port name

LABEL_SELECTOR = {"matchLabels": MAP}
METADATA = {"name": str, "labels": MAP, "annotations": MAP}
GRPC_PROBE = {
    "grpc": {"port": int, "service": str},
    "initialDelaySeconds": int,
    "periodSeconds": int,
    "timeoutSeconds": int,
    "failureThreshold": int,
    "successThreshold": int,
}
CONTAINER = {
    "name": str,
    "image": str,
    "args": [str],
    "env": [{"name": str, "value": str}],
    "ports": [{"name": str, "containerPort": int, "protocol": str}],
    "readinessProbe": GRPC_PROBE,
    "livenessProbe": GRPC_PROBE,
    "lifecycle": {"preStop": {"exec": {"command": [str]}}},
    "resources": {"requests": {"cpu": QUANTITY, "memory": QUANTITY},
                  "limits": {"cpu": QUANTITY, "memory": QUANTITY}},
    "securityContext": {"allowPrivilegeEscalation": bool, "readOnlyRootFilesystem": bool,
                        "capabilities": {"drop": [str]}},
}
SERVICE_PORT = {"name": str, "port": int, "targetPort": INT_OR_NAME, "protocol": str, "appProtocol": str}

SCHEMAS = {
    ("apps/v1", "Deployment"): {
        "metadata": METADATA,
        "spec": {
            "replicas": int,
            "revisionHistoryLimit": int,
            "selector": LABEL_SELECTOR,
            "strategy": {"type": str, "rollingUpdate": {"maxSurge": INT_OR_NAME, "maxUnavailable": INT_OR_NAME}},
            "template": {
                "metadata": METADATA,
                "spec": {
                    "terminationGracePeriodSeconds": int,
                    "enableServiceLinks": bool,
                    "automountServiceAccountToken": bool,
                    "securityContext": {"runAsNonRoot": bool, "runAsUser": int, "runAsGroup": int,
                                        "seccompProfile": {"type": str}},
                    "topologySpreadConstraints": [{"maxSkew": int, "topologyKey": str,
                                                   "whenUnsatisfiable": str, "labelSelector": LABEL_SELECTOR}],
                    "containers": [CONTAINER],
                },
            },
        },
    },
    ("v1", "Service"): {
        "metadata": METADATA,
        "spec": {"type": str, "clusterIP": str, "selector": MAP, "ports": [SERVICE_PORT]},
    },
    ("policy/v1", "PodDisruptionBudget"): {
        "metadata": METADATA,
        "spec": {"maxUnavailable": INT_OR_NAME, "minAvailable": INT_OR_NAME, "selector": LABEL_SELECTOR},
    },
    ("autoscaling/v2", "HorizontalPodAutoscaler"): {
        "metadata": METADATA,
        "spec": {
            "scaleTargetRef": {"apiVersion": str, "kind": str, "name": str},
            "minReplicas": int,
            "maxReplicas": int,
            "metrics": [{"type": str, "resource": {"name": str, "target": {
                "type": str, "averageUtilization": int}}}],
            "behavior": {"scaleDown": {"stabilizationWindowSeconds": int},
                         "scaleUp": {"stabilizationWindowSeconds": int}},
        },
    },
    ("networking.k8s.io/v1", "Ingress"): {
        "metadata": METADATA,
        "spec": {
            "ingressClassName": str,
            "tls": [{"hosts": [str], "secretName": str}],
            "rules": [{"host": str, "http": {"paths": [{
                "path": str, "pathType": str,
                "backend": {"service": {"name": str, "port": {"name": str, "number": int}}}}]}}],
        },
    },
}

KUSTOMIZATION = {
    "apiVersion": str, "kind": str,
    "labels": [{"pairs": MAP}],
    "resources": [str],
    "configMapGenerator": [{"name": str, "files": [str]}],
    "images": [{"name": str, "newName": str, "newTag": str}],
}

QUANTITY_PATTERN = re.compile(r"^[0-9]+(\.[0-9]+)?(m|k|M|G|Ki|Mi|Gi)?$")
UNITS = {"": 1, "m": 1e-3, "k": 1e3, "M": 1e6, "G": 1e9, "Ki": 2**10, "Mi": 2**20, "Gi": 2**30}
SERVICE_NAME = "modelservice.ModelClassificationService"
SERVICE_PORT_NUMBER = 8090
LARGEST_GRPC_BODY = 52428800 + 5  # one 50 MiB message and its frame header
# deploy/measure: the largest answer that fits takes 1.8 s from request to
# answer (0.64 s of one core), and a process that has served the largest calls
# peaks at 203 MiB resident.
LONGEST_CALL_SECONDS = 2
# The service's -stop-grace when the flag is absent, and the time the process
# takes to exit after it.
DEFAULT_STOP_GRACE_SECONDS = 30
STOP_MARGIN_SECONDS = 3
LARGEST_CALL_BYTES = 0.25 * 2**30

errors = []


def check(condition, message):
    if not condition:
        errors.append(message)


def check_schema(value, schema, path):
    """Appends an error for every field or value that the schema does not allow."""
    if schema is MAP:
        check(isinstance(value, dict) and all(isinstance(k, str) and isinstance(v, str)
                                              for k, v in value.items()),
              f"{path}: expected a map of texts")
    elif schema is QUANTITY:
        check(isinstance(value, (int, float)) or (isinstance(value, str) and QUANTITY_PATTERN.match(value)),
              f"{path}: not a quantity: {value!r}")
    elif schema is INT_OR_NAME:
        check(isinstance(value, (int, str)) and not isinstance(value, bool), f"{path}: expected a number or name")
    elif isinstance(schema, dict):
        if not isinstance(value, dict):
            errors.append(f"{path}: expected an object")
            return
        for key, item in value.items():
            if key not in schema:
                errors.append(f"{path}.{key}: unknown field")
            else:
                check_schema(item, schema[key], f"{path}.{key}")
    elif isinstance(schema, list):
        if not isinstance(value, list):
            errors.append(f"{path}: expected a list")
            return
        for i, item in enumerate(value):
            check_schema(item, schema[0], f"{path}[{i}]")
    else:
        check(isinstance(value, schema) and not (schema is int and isinstance(value, bool)),
              f"{path}: expected {schema.__name__}, got {value!r}")


def flag_value(args, name):
    """The value of a flag given as "NAME VALUE" or "NAME=VALUE", or None."""
    for i, arg in enumerate(args):
        for spelling in (name, "-" + name):
            if arg == spelling and i + 1 < len(args):
                return args[i + 1]
            if arg.startswith(spelling + "="):
                return arg[len(spelling) + 1:]
    return None


def duration_seconds(text):
    """Seconds of a duration as the service reads it ("20s", "1m30s", "500ms"), or None."""
    units = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1, "m": 60, "h": 3600}
    if text == "0":
        return 0
    parts = re.findall(r"(\d+(?:\.\d*)?|\.\d+)(ns|us|ms|s|m|h)", text)
    if not parts or "".join(n + u for n, u in parts) != text:
        return None
    return sum(float(n) * units[u] for n, u in parts)


def quantity(value):
    match = re.match(r"^([0-9.]+)([a-zA-Z]*)$", str(value))
    return float(match.group(1)) * UNITS[match.group(2)]


def selects(selector, labels):
    return bool(selector) and all(labels.get(k) == v for k, v in selector.items())


def load(directory):
    """The kustomization and its resources, by kind."""
    kustomization = yaml.safe_load((directory / "kustomization.yaml").read_text())
    check_schema(kustomization, KUSTOMIZATION, "kustomization.yaml")
    by_kind = {}
    for resource in kustomization["resources"]:
        for document in yaml.safe_load_all((directory / resource).read_text()):
            key = (document.get("apiVersion"), document.get("kind"))
            if key not in SCHEMAS:
                errors.append(f"{resource}: unexpected kind {key}")
                continue
            fields = {k: v for k, v in document.items() if k not in ("apiVersion", "kind")}
            check_schema(fields, SCHEMAS[key], f"{resource}:{key[1]}")
            by_kind.setdefault(key[1], []).append(document)
    return kustomization, by_kind


def check_deployment(deployment, kustomization):
    spec = deployment["spec"]
    pod = spec["template"]["spec"]
    pod_labels = spec["template"]["metadata"]["labels"]
    check(spec["replicas"] >= 2, "Deployment: fewer than 2 replicas")
    check(selects(spec["selector"]["matchLabels"], pod_labels), "Deployment: selector misses its own pods")
    check(pod["securityContext"]["runAsNonRoot"] and pod["securityContext"]["runAsUser"] != 0,
          "Deployment: pods may run as root")
    (container,) = pod["containers"]
    check(container["image"] in [image["name"] for image in kustomization.get("images", [])],
          "Deployment: image not named in the kustomization's images")
    ports = {p["name"]: p["containerPort"] for p in container["ports"]}
    env = {e["name"]: e["value"] for e in container.get("env", [])}
    check(ports.get("grpc") == SERVICE_PORT_NUMBER, "Deployment: no grpc port 8090")
    args = container.get("args", [])
    http_port = args[args.index("-http-port") + 1] if "-http-port" in args[:-1] else None
    check(http_port is not None and ports.get("http") == int(http_port),
          "Deployment: the http container port is not the one -http-port serves")
    check(env.get("PORT", str(SERVICE_PORT_NUMBER)) == str(SERVICE_PORT_NUMBER),
          "Deployment: PORT differs from the container port")
    for probe_name in ("readinessProbe", "livenessProbe"):
        probe = container.get(probe_name)
        check(probe is not None and probe["grpc"]["port"] == SERVICE_PORT_NUMBER
              and probe["grpc"].get("service", "") == "",
              f"Deployment: {probe_name} is not a gRPC health check of the whole server on 8090")
    pause = container["lifecycle"]["preStop"]["exec"]["command"]
    check(pause[0] == "sleep" and int(pause[1]) > 0, "Deployment: preStop is not a pause")
    # The service's own stop must end before Kubernetes kills it: the pause,
    # then the service's grace for running calls, then a margin to exit.
    stop_grace = flag_value(args, "-stop-grace")
    stop_grace = duration_seconds(stop_grace) if stop_grace is not None else DEFAULT_STOP_GRACE_SECONDS
    check(stop_grace is not None, "Deployment: -stop-grace is no duration")
    if stop_grace is not None:
        check(pod["terminationGracePeriodSeconds"] >= int(pause[1]) + stop_grace + STOP_MARGIN_SECONDS,
              "Deployment: grace period shorter than the preStop pause, -stop-grace and the margin to exit")
        # Twice the longest call, for a node too busy to give it a whole core.
        check(stop_grace >= 2 * LONGEST_CALL_SECONDS, "Deployment: -stop-grace too short for the longest call")
    resources = container["resources"]
    for resource in ("cpu", "memory"):
        check(quantity(resources["requests"][resource]) <= quantity(resources["limits"][resource]),
              f"Deployment: {resource} request above its limit")
    check(quantity(resources["limits"]["memory"]) >= LARGEST_CALL_BYTES, "Deployment: memory limit below one largest call")
    return pod_labels


def check_services(services, pod_labels):
    by_name = {s["metadata"]["name"]: s for s in services}
    for service in services:
        name = service["metadata"]["name"]
        # The replicas bound nothing of what one client sends: only the
        # ingress, with its limits, may face clients outside the cluster.
        check(service["spec"].get("type", "ClusterIP") == "ClusterIP",
              f"Service {name}: type {service['spec'].get('type')} reaches past the ingress")
        check(selects(service["spec"]["selector"], pod_labels), f"Service {name}: selector misses the pods")
        ports = {p["name"]: p for p in service["spec"]["ports"]}
        port = ports.get("grpc")
        check(port is not None and port["port"] == SERVICE_PORT_NUMBER and
              port["targetPort"] in ("grpc", SERVICE_PORT_NUMBER),
              f"Service {name}: not port 8090 to the grpc container port")
        http = ports.get("http")
        check(http is None or http["targetPort"] == "http",
              f"Service {name}: the http port does not lead to the http container port")
        check(set(ports) <= {"grpc", "http"}, f"Service {name}: unknown ports {sorted(set(ports))}")
    check(any(s["spec"].get("clusterIP") == "None" for s in services), "no headless Service")
    return by_name


def check_client_config(directory, kustomization):
    (generator,) = kustomization["configMapGenerator"]
    config = json.loads((directory / generator["files"][0]).read_text())
    check(config["loadBalancingConfig"] == [{"round_robin": {}}], "client config: not round_robin")
    for method in config.get("methodConfig", []):
        for name in method["name"]:
            check(name["service"] == SERVICE_NAME, f"client config: unknown service {name['service']}")
        retry = method.get("retryPolicy")
        if retry is not None:
            check(retry["retryableStatusCodes"] == ["UNAVAILABLE"], "client config: retries more than UNAVAILABLE")


# The nginx directives of the front and the controller's keys that set them.
FRONT_SETTINGS = {
    "http2_max_concurrent_streams": "http2-max-concurrent-streams",
    "keepalive_requests": "keep-alive-requests",
    "keepalive_timeout": "keep-alive",
    "client_header_timeout": "client-header-timeout",
    "client_body_timeout": "client-body-timeout",
    "large_client_header_buffers": "large-client-header-buffers",
    "limit_req_status": "limit-req-status-code",
    "limit_conn_status": "limit-conn-status-code",
}


def nginx_directives(path):
    """The top-level directives of an nginx snippet: {name: [value, ...]}."""
    directives = {}
    for line in path.read_text().splitlines():
        match = re.match(r"^([a-z_0-9]+) (.+);$", line)
        if match:
            directives.setdefault(match.group(1), []).append(match.group(2))
    return directives


def check_controller_settings(directory, ingress):
    """The controller's ConfigMap and the Ingress carry the front's limits."""
    snippets = directory.parent / "nginx" / "snippets"
    front = nginx_directives(snippets / "model-classification-service-grpc.conf")
    zones = nginx_directives(snippets / "model-classification-service-zones.conf")
    (controller,) = yaml.safe_load_all((directory / "ingress-nginx-controller.yaml").read_text())
    data = controller["data"]
    for directive, key in FRONT_SETTINGS.items():
        (value,) = front[directive]
        # The controller takes seconds as bare numbers.
        expected = value[:-1] if re.fullmatch(r"[0-9]+s", value) else value
        check(data.get(key) == expected, f"controller: {key} is {data.get(key)!r}, the front's {directive} {value}")
    (rate_zone,) = [z for z in zones["limit_req_zone"] if "zone=model_classification_calls" in z]
    rate = re.search(r"rate=(\S+)", rate_zone).group(1)
    check(f"rate={rate}" in data.get("http-snippet", ""), f"controller: the per-client rate is not the front's {rate}")
    (limit_req,) = front["limit_req"]
    burst = re.search(r"burst=(\d+)", limit_req).group(1)
    check(f"burst={burst}" in data.get("location-snippet", ""), f"controller: the queue is not the front's burst={burst}")
    (limit_conn,) = front["limit_conn"]
    connections = limit_conn.split()[-1]
    annotations = ingress["metadata"]["annotations"]
    check(annotations.get("nginx.ingress.kubernetes.io/limit-connections") == connections,
          f"Ingress: connections per client are not the front's {connections}")


def main():
    directory = Path(sys.argv[1])
    kustomization, by_kind = load(directory)
    for kind in ("Deployment", "Service", "PodDisruptionBudget", "HorizontalPodAutoscaler", "Ingress"):
        check(kind in by_kind, f"no {kind}")
    if errors:
        return report()

    (deployment,) = by_kind["Deployment"]
    pod_labels = check_deployment(deployment, kustomization)
    services = check_services(by_kind["Service"], pod_labels)

    (pdb,) = by_kind["PodDisruptionBudget"]
    check(selects(pdb["spec"]["selector"]["matchLabels"], pod_labels), "PodDisruptionBudget: selector misses the pods")

    (hpa,) = by_kind["HorizontalPodAutoscaler"]
    target = hpa["spec"]["scaleTargetRef"]
    check(target["kind"] == "Deployment" and target["name"] == deployment["metadata"]["name"],
          "HorizontalPodAutoscaler: does not scale the Deployment")
    check(hpa["spec"]["minReplicas"] >= 2, "HorizontalPodAutoscaler: fewer than 2 replicas")
    check([m["resource"]["name"] for m in hpa["spec"]["metrics"]] == ["cpu"], "HorizontalPodAutoscaler: not on CPU")

    (ingress,) = by_kind["Ingress"]
    annotations = ingress["metadata"]["annotations"]
    check(annotations.get("nginx.ingress.kubernetes.io/backend-protocol") == "GRPC", "Ingress: backend not gRPC")
    check(quantity(annotations.get("nginx.ingress.kubernetes.io/proxy-body-size", "0")) >= LARGEST_GRPC_BODY,
          "Ingress: body limit below one largest message")
    check(bool(ingress["spec"].get("tls")), "Ingress: no TLS")
    for rule in ingress["spec"]["rules"]:
        for path in rule["http"]["paths"]:
            backend = path["backend"]["service"]
            check(backend["name"] in services and services[backend["name"]]["spec"].get("clusterIP") != "None",
                  f"Ingress: backend {backend['name']} is not the Service")

    check_client_config(directory, kustomization)
    check_controller_settings(directory, ingress)
    return report()


def report():
    for error in errors:
        print("FAIL:", error)
    print("manifests:", "invalid" if errors else "valid")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
