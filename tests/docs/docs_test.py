#!/usr/bin/env python3
"""The examples of one documentation page, run as written against this build.

    docs_test.py SOURCE_DIR BUILD_DIR PAGE

How a page marks its examples (docs/development.md tells writers the same):

  ```sh         run, in the page's order, by `bash -e -o pipefail` in a scratch
                directory of the page that links to the checkout's files, with
                this build as `build`; it must exit 0
  ```sh serve   one command that serves: `make run` (as the Makefile's recipe
                has it) or the service binary with its flags; started on free
                loopback ports, and at the end of the page stopped with
                SIGTERM, which it must answer with exit status 0
  ```text       right after a ```sh block: what that block prints on standard
                output; a line `...` stands for any lines, `...` within a
                line for any text
  ```cpp        an excerpt of a program under examples/, which the library's
                install test builds and runs
  anything else (```shell, ```yaml, a bare fence, ...) is shown, not run.

The ports a served block names (its -port, else the service's default, and
its -http-port) are replaced in every later block by the free ports that the
service was given, so that pages run side by side with other tests. A block
that names localhost:N where no served block of the page holds N fails: it
would reach whatever else listens there.
"""

import difflib
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import unittest

SOURCE, BUILD, PAGE = (os.path.abspath(p) for p in sys.argv[1:4])
sys.path.insert(0, os.path.join(SOURCE, "tests", "integration"))
import two_port_service  # noqa: E402

SERVICE_NAME = "model_classification_service"
FENCE = re.compile(r"^(\s*)(`{3,})(\S*)\s*(.*)$")
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
LOOPBACK_PORT = re.compile(r"(?:localhost|127\.0\.0\.1|\[::1\]):(\d+)")


class Block:
    def __init__(self, line, language, words, body):
        self.line, self.language, self.words, self.body = line, language, words, body

    def where(self):
        return f"{os.path.relpath(PAGE, SOURCE)}:{self.line}"


def read_blocks(text):
    """The fenced blocks of a markdown text, indented ones (in lists) too."""
    blocks, lines, i = [], text.splitlines(), 0
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            i += 1
            continue
        indent, fence, language, rest = opening.groups()
        body, j = [], i + 1
        while j < len(lines) and lines[j].strip() != fence:
            body.append(lines[j][len(indent):] if lines[j].startswith(indent) else lines[j].lstrip())
            j += 1
        blocks.append(Block(i + 1, language, rest.split(), "\n".join(body) + "\n"))
        i = j + 1
    return blocks


def heading_anchors(path):
    """The anchors that a markdown renderer gives the headings of a page
    (outside fenced blocks): lower case, punctuation dropped, blanks as dashes."""
    anchors, fenced = set(), False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if FENCE.match(line):
                fenced = not fenced
            elif not fenced and re.match(r"^#+\s", line):
                title = line.lstrip("#").strip().lower()
                anchors.add(re.sub(r"\s", "-", re.sub(r"[^\w\s-]", "", title)))
    return anchors


def output_pattern(expected):
    """A regular expression for an expected output with `...` wildcards."""
    parts = []
    for line in expected.rstrip("\n").split("\n"):
        if line.strip() == "...":
            parts.append(r"(?:[^\n]*\n)*?")
        else:
            parts.append("[^\\n]*".join(re.escape(piece) for piece in line.rstrip().split("...")) + r"\n")
    return re.compile("".join(parts))


def normalised(output):
    return "\n".join(line.rstrip() for line in output.rstrip("\n").split("\n")) + "\n"


def make_variables(makefile):
    """The `NAME ?= value` defaults of the Makefile and the line of the `run`
    recipe that starts the service (the lines before it build)."""
    variables, run_recipe, in_run = {}, None, False
    for line in makefile.splitlines():
        default = re.match(r"^([A-Z_]+)\s*\?=\s*(.*)$", line)
        if default:
            variables[default.group(1)] = default.group(2).strip()
        if in_run and line.startswith("\t") and run_recipe is None and SERVICE_NAME in line \
                and not line.strip().startswith("cmake"):
            run_recipe = line.strip()
        in_run = line.startswith("run:") or (in_run and line.startswith("\t"))
    return variables, run_recipe


def expand(text, variables):
    return re.sub(r"\$\(([A-Z_]+)\)", lambda m: variables.get(m.group(1), ""), text)


def default_port(binary):
    """The gRPC port the service takes without -port, from its own usage."""
    shown = subprocess.run([binary, "-h"], capture_output=True, text=True, timeout=30)
    usage = shown.stdout + shown.stderr
    found = re.search(r'-port string\n\s*\t[^\n]*\(default "(\d+)"\)', usage)
    if not found:
        raise AssertionError(f"no default port in the usage of {binary}:\n{usage}")
    return found.group(1)


def swap_ports(text, replacements):
    """`text` with every port number that `replacements` names, standing alone
    (not inside a longer number), replaced in one pass."""
    if not replacements:
        return text
    alone = re.compile(r"(?<!\d)(" + "|".join(map(re.escape, replacements)) + r")(?!\d)")
    return alone.sub(lambda m: replacements[m.group(1)], text)


def take_flag(argv, names):
    """The value of the first of `names` in argv (`-f v` or `-f=v`) and argv without it."""
    for i, arg in enumerate(argv):
        for name in names:
            if arg == name and i + 1 < len(argv):
                return argv[i + 1], argv[:i] + argv[i + 2:]
            if arg.startswith(name + "="):
                return arg[len(name) + 1:], argv[:i] + argv[i + 1:]
    return None, argv


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(PAGE, encoding="utf-8") as f:
            cls.text = f.read()
        cls.blocks = read_blocks(cls.text)

    def test_links_name_files_and_headings_that_exist(self):
        for target in LINK.findall(self.text):
            if re.match(r"^[a-z]+:", target):
                continue
            file, _, anchor = target.partition("#")
            path = os.path.normpath(os.path.join(os.path.dirname(PAGE), file)) if file else PAGE
            with self.subTest(link=target):
                self.assertTrue(os.path.exists(path), f"{os.path.relpath(PAGE, SOURCE)} links to {target}: no such file")
                if anchor:
                    self.assertIn(anchor, heading_anchors(path),
                                  f"{os.path.relpath(PAGE, SOURCE)} links to {target}: no such heading")

    def test_cpp_blocks_are_excerpts_of_the_examples(self):
        examples = []
        for root, _, files in os.walk(os.path.join(SOURCE, "examples")):
            for name in files:
                with open(os.path.join(root, name), encoding="utf-8") as f:
                    examples.append(normalised(f.read()))
        for block in (b for b in self.blocks if b.language == "cpp"):
            # An excerpt from inside a function is shown without its indent.
            shifted = [normalised(textwrap.indent(block.body, " " * n)) for n in range(0, 10, 2)]
            with self.subTest(block=block.where()):
                self.assertTrue(any(excerpt in text for excerpt in shifted for text in examples),
                                f"{block.where()}: the C++ block is not an excerpt of a file under examples/")

    def test_examples_run_as_written(self):
        # The checkout as the pages see it, with this build as `build`; what
        # the examples write stays in the scratch directory.
        work = tempfile.mkdtemp(prefix="docs-")
        for name in os.listdir(SOURCE):
            if name not in ("build", ".git"):
                os.symlink(os.path.join(SOURCE, name), os.path.join(work, name))
        os.symlink(BUILD, os.path.join(work, "build"))
        os.chdir(work)  # the services resolve the pages' relative paths (certificates) from here
        env = {k: v for k, v in os.environ.items() if k != "PORT"}
        ports, services, counts = {}, [], {"run": 0, "matched": 0}
        try:
            for i, block in enumerate(self.blocks):
                if block.language != "sh":
                    continue
                if "serve" in block.words:
                    services.append(self.serve(block, ports, work))
                    continue
                expected = self.blocks[i + 1] if i + 1 < len(self.blocks) else None
                self.run_block(block, expected if expected and expected.language == "text" else None,
                               ports, work, env, counts)
            for service, block in services:
                service.process.send_signal(signal.SIGTERM)
                status = service.process.wait(timeout=60)
                self.assertEqual(status, 0, f"{block.where()}: the service ended with {status} after SIGTERM\n"
                                 f"{service.log_tail()}")
                service.stop()
            services = []
        finally:
            for service, _ in services:
                service.stop()
            os.chdir(SOURCE)
            shutil.rmtree(work, ignore_errors=True)
        print(f"{os.path.relpath(PAGE, SOURCE)}: {counts['run']} blocks ran, {counts['matched']} outputs "
              f"matched, {len(ports)} documented ports served")

    def serve(self, block, ports, work):
        command = block.body.strip()
        self.assertNotIn("\n", command, f"{block.where()}: a serve block holds one command")
        argv = shlex.split(command)
        if argv[:2] == ["make", "run"]:
            with open(os.path.join(SOURCE, "Makefile"), encoding="utf-8") as f:
                variables, recipe = make_variables(f.read())
            self.assertIsNotNone(recipe, "the Makefile has no recipe for run")
            for assignment in argv[2:]:
                name, _, value = assignment.partition("=")
                variables[name] = value
            argv = shlex.split(expand(recipe, variables))
        binary = os.path.normpath(os.path.join(work, argv[0]))
        self.assertEqual(os.path.basename(binary), SERVICE_NAME, f"{block.where()}: a serve block starts the service")
        grpc_port, flags = take_flag(argv[1:], ["-port", "--port"])
        http_port, flags = take_flag(flags, ["-http-port", "--http-port"])
        try:
            service = two_port_service.Service(binary, *flags, log_prefix="docs-")
        except RuntimeError as error:
            self.fail(f"{block.where()}: {error}")
        for documented, given in ((grpc_port or default_port(binary), service.grpc_port), (http_port, service.http_port)):
            if documented is None:
                continue
            self.assertNotIn(documented, ports, f"{block.where()}: port {documented} is held by a service served above")
            ports[documented] = given
        return service, block

    def run_block(self, block, expected, ports, work, env, counts):
        for named in LOOPBACK_PORT.findall(block.body):
            self.assertIn(named, ports, f"{block.where()}: names port {named}, which no served block holds")
        script = swap_ports(block.body, {documented: str(given) for documented, given in ports.items()})
        result = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", script], cwd=work, env=env,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        counts["run"] += 1
        self.assertEqual(result.returncode, 0, f"{block.where()}: exit status {result.returncode}\n{script}\n"
                         f"standard output:\n{result.stdout}\nstandard error:\n{result.stderr}")
        if expected is None:
            return
        actual = swap_ports(normalised(result.stdout), {str(given): documented for documented, given in ports.items()})
        if not output_pattern(expected.body).fullmatch(actual):
            diff = "".join(difflib.unified_diff(expected.body.splitlines(True), actual.splitlines(True),
                                                "documented", "printed"))
            self.fail(f"{block.where()}: the output differs from {expected.where()}\n{diff}")
        counts["matched"] += 1


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
