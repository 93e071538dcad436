#!/usr/bin/python3
"""Checks deploy/Containerfile against the binary built here.

Without building the image (make test-image does that), this test reads the
Containerfile: its runtime stage must install exactly the Debian
packages that own the shared libraries the binary loads (ldd, then dpkg -S),
and keep the settings the deployment relies on.

    image_test.py CONTAINERFILE SERVICE_BINARY
"""

import os
import re
import subprocess
import sys
from pathlib import Path


def instructions(text):
    """(keyword, arguments) per instruction, continuation lines joined."""
    joined = re.sub(r"\\\n", " ", text)
    result = []
    for line in joined.splitlines():
        line = line.strip()
        if line and not line.startswith("#"):
            keyword, _, arguments = line.partition(" ")
            result.append((keyword.upper(), arguments.strip()))
    return result


def stages(text):
    """Instructions grouped by FROM, in order; ARGs before the first FROM are
    left out."""
    result = []
    for keyword, arguments in instructions(text):
        if keyword == "FROM":
            result.append([])
        if result:
            result[-1].append((keyword, arguments))
    return result


def installed_packages(stage):
    """Package names given to apt-get install in the stage's RUN instructions."""
    packages = set()
    for keyword, arguments in stage:
        if keyword != "RUN":
            continue
        for command in re.split(r"&&|;", arguments):
            words = command.split()
            if words[:2] == ["apt-get", "install"]:
                packages.update(w for w in words[2:] if not w.startswith("-"))
    return packages


def owning_packages(libraries):
    """The Debian package that owns each library path. With /usr merged, ldd
    may name /lib/... where dpkg knows /usr/lib/..., or a symlink dpkg never
    saw; all candidates go to one dpkg query, as each query reads the whole
    package database."""
    candidates = {library: [library, "/usr" + library, os.path.realpath(library)] for library in libraries}
    query = sorted({path for paths in candidates.values() for path in paths})
    output = subprocess.run(["dpkg", "-S", *query], capture_output=True, text=True).stdout
    owner = {}
    for line in output.splitlines():
        package, _, path = line.partition(": ")
        owner[path] = package.split(":")[0]
    packages = set()
    for library, paths in candidates.items():
        found = [owner[path] for path in paths if path in owner]
        if not found:
            raise RuntimeError(f"no Debian package owns {library}")
        packages.add(found[0])
    return packages


def loaded_libraries(binary):
    output = subprocess.run(["ldd", binary], capture_output=True, text=True, check=True).stdout
    libraries = []
    for line in output.splitlines():
        # "libx.so.1 => /lib/.../libx.so.1 (0x...)" or "/lib64/ld-linux-x86-64.so.2 (0x...)";
        # the vDSO has no file.
        match = re.search(r"(?:=>\s*)?(/\S+)\s+\(0x", line)
        if match:
            libraries.append(match.group(1))
        elif "not found" in line:
            raise RuntimeError(f"ldd: {line.strip()}")
    return libraries


def main():
    containerfile, binary = Path(sys.argv[1]), sys.argv[2]
    errors = []
    # The first stage compiles, the last one is the image; those between
    # choose where the binary comes from.
    all_stages = stages(containerfile.read_text())
    build, runtime = all_stages[0], all_stages[-1]

    wanted = owning_packages(loaded_libraries(binary))
    listed = installed_packages(runtime)
    print("packages the binary loads:", " ".join(sorted(wanted)))
    if listed != wanted:
        errors.append(f"runtime stage installs {sorted(listed)}; missing {sorted(wanted - listed)}, "
                      f"not needed {sorted(listed - wanted)}")

    settings = {}
    for keyword, arguments in runtime:
        settings.setdefault(keyword, []).append(arguments)
    base = build[0][1]
    if not (base.startswith("debian:12 ") or base.startswith("debian:bookworm ")) or " AS " not in base.upper():
        errors.append(f"build stage is not a named Debian 12 stage: FROM {base}")
    if not any(k == "RUN" and "scripts/install-deps build" in a for k, a in build):
        errors.append("build stage does not install packages with scripts/install-deps build")
    if not settings["FROM"][0].startswith(("debian:12", "debian:bookworm")):
        errors.append(f"runtime stage is not Debian 12: FROM {settings['FROM'][0]}")
    if not any(a.startswith("--from=") and "model_classification_service" in a for a in settings.get("COPY", [])):
        errors.append("runtime stage does not copy the binary from an earlier stage")
    user = settings.get("USER", ["0"])[-1].split(":")[0]
    if not user.isdigit() or int(user) == 0:
        errors.append(f"runtime user is not a numeric non-root id: {user}")
    if settings.get("EXPOSE") != ["8090", "8080"]:
        errors.append(f"EXPOSE is {settings.get('EXPOSE')}, not 8090 (gRPC) and 8080 (HTTP)")
    if settings.get("CMD") != ['["-http-port", "8080"]']:
        errors.append(f"CMD is {settings.get('CMD')}, not the HTTP port 8080")
    if settings.get("STOPSIGNAL") != ["SIGTERM"]:
        errors.append(f"STOPSIGNAL is {settings.get('STOPSIGNAL')}, not SIGTERM")
    if "PORT=8090" not in " ".join(settings.get("ENV", [])):
        errors.append("PORT is not set to 8090")
    if not any("model_classification_service" in a for a in settings.get("ENTRYPOINT", [])):
        errors.append("the entry point is not the service")

    for error in errors:
        print("FAIL:", error)
    print("Containerfile:", "invalid" if errors else "valid")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
