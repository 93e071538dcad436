#!/usr/bin/env python3
"""The web page in a real browser against the real service.

    page_test.py BINARY SCREENSHOT.png
    page_test.py --base-url http://127.0.0.1:PORT SCREENSHOT.png

Starts BINARY with -port and -http-port on free loopback ports (or, with
--base-url, uses a service that is already running), drives the page in
headless Chromium and holds every figure it shows against the service's own
JSON answer, fetched here with urllib: the tree's counts and nodes, the
table, the filter, flat groups, the download, and the error of a request
that is not valid JSON. Saves a screenshot of an answer to SCREENSHOT.png.
Needs Debian's chromium, chromium-driver and python3-selenium.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, 'testdata', 'models.txt')
WAIT_SECONDS = 30
# The fields of a model that the page's filter box searches.
SEARCHED = ['id', 'displayName', 'name', 'provider', 'family', 'series', 'type', 'variant', 'version']

args = None  # the command line, read in main()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def call(base, path, body=None, content_type=None):
    """The status and the parsed JSON answer of one call to the service."""
    request = urllib.request.Request(base + path, data=body, method='POST' if body is not None else 'GET')
    if content_type:
        request.add_header('Content-Type', content_type)
    try:
        with urllib.request.urlopen(request, timeout=WAIT_SECONDS) as response:
            return response.status, json.loads(response.read())
    except urllib.error.HTTPError as error:
        return error.code, json.loads(error.read())


def tree_figures(answer):
    """What the page should show for a tree: the models, the distinct
    providers, the type and version nodes, and every root with its count."""

    def count(group):
        return len(group.get('models', [])) + sum(count(child) for child in group.get('children', []))

    roots = answer.get('hierarchicalGroups', [])
    types = [t for root in roots for t in root.get('children', [])]
    return {
        'models': sum(count(root) for root in roots),
        'providers': len({root.get('groupValue', '') for root in roots}),
        'types': len(types),
        'versions': sum(len(t.get('children', [])) for t in types),
        'roots': [(root.get('groupValue', ''), count(root)) for root in roots],
        'children': [[(c.get('groupValue', ''), count(c)) for c in root.get('children', [])] for root in roots],
    }


def tree_models(answer):
    out = []

    def visit(group):
        out.extend(group.get('models', []))
        for child in group.get('children', []):
            visit(child)

    for root in answer.get('hierarchicalGroups', []):
        visit(root)
    return out


def matches_filter(model, word):
    fields = [str(model.get(f, '')) for f in SEARCHED] + list(model.get('capabilities', []))
    return word in '\n'.join(fields).lower()


class ServiceUnderTest:
    """The service binary on free loopback ports, or a given base URL."""

    def __init__(self):
        self.process = None
        self.logs = None
        if args.base_url:
            self.base = args.base_url.rstrip('/')
            return
        grpc_port, http_port = free_port(), free_port()
        self.base = f'http://127.0.0.1:{http_port}'
        self.logs = tempfile.TemporaryFile()
        self.process = subprocess.Popen([args.binary, '-port', str(grpc_port), '-http-port', str(http_port)],
                                        stdout=self.logs, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                output = self.output()
                self.logs.close()
                raise RuntimeError(f'the service ended with status {self.process.returncode}:\n{output}')
            try:
                with urllib.request.urlopen(self.base + '/healthz', timeout=2) as response:
                    if response.status == 200:
                        return
            except OSError:
                pass
            time.sleep(0.1)
        self.process.kill()
        self.process.wait()
        output = self.output()
        self.logs.close()
        raise RuntimeError(f'GET /healthz did not answer 200 within {WAIT_SECONDS} s:\n{output}')

    def output(self):
        self.logs.seek(0)
        return self.logs.read().decode(errors='replace')[-4000:]

    def stop(self):
        """SIGTERM; the exit status (None when the service is not ours)."""
        if not self.process:
            return None
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return 'hung'


def start_browser(download_dir, profile_dir):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which('chromium') or '/usr/bin/chromium'
    for flag in ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update', '--disable-sync',
                 '--disable-dev-shm-usage', f'--user-data-dir={profile_dir}', '--window-size=1600,1000']:
        options.add_argument(flag)
    options.add_experimental_option('prefs', {'download.default_directory': download_dir,
                                              'download.prompt_for_download': False})
    options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    driver_path = shutil.which('chromedriver') or '/usr/bin/chromedriver'
    return webdriver.Chrome(service=Service(driver_path), options=options)


class PageTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.service = ServiceUnderTest()
        cls.temp = tempfile.mkdtemp(prefix='page-test-')
        cls.downloads = os.path.join(cls.temp, 'downloads')
        os.mkdir(cls.downloads)
        try:
            cls.driver = start_browser(cls.downloads, os.path.join(cls.temp, 'profile'))
        except Exception:
            cls.service.stop()
            raise
        with open(FIXTURE, encoding='utf-8') as f:
            cls.fixture = f.read()
        cls.ids = [line.strip() for line in cls.fixture.splitlines()
                   if line.strip() and not line.strip().startswith('#')]

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        status = cls.service.stop()
        shutil.rmtree(cls.temp, ignore_errors=True)
        if status not in (None, 0):
            raise AssertionError(f'the service ended with status {status} after SIGTERM:\n{cls.service.output()}')

    # ---- Helpers ----

    def wait(self, predicate, what):
        return WebDriverWait(self.driver, WAIT_SECONDS).until(lambda d: predicate(), message=f'waiting for {what}')

    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def finds(self, css):
        return self.driver.find_elements(By.CSS_SELECTOR, css)

    def open_page(self):
        self.driver.get(self.service.base + '/')
        self.wait(lambda: self.finds('#property-provider'), 'the property choices from GET /v1/properties')

    def paste(self, text):
        """Puts text into the input box as a paste does: all at once."""
        box = self.find('#input')
        box.clear()
        self.driver.execute_script(
            'arguments[0].value = arguments[1];'
            'arguments[0].dispatchEvent(new InputEvent("input", {inputType: "insertFromPaste"}));', box, text)

    def type(self, text):
        box = self.find('#input')
        box.clear()
        box.send_keys(text)

    def submit_and_wait(self):
        """Runs the request; waits until the answer or an error is shown."""
        previous = self.driver.execute_script('return document.getElementById("status").textContent')
        self.driver.execute_script('document.getElementById("status").textContent = "";')
        self.find('#run').click()
        self.wait(lambda: not self.find('#error').get_attribute('hidden')
                  or self.find('#status').text.startswith('Answered'), f'an answer (before: {previous!r})')

    def counts(self):
        return {dd.get_attribute('data-test')[len('count-'):]: int(dd.get_attribute('data-value'))
                for dd in self.finds('#counts dd')}

    def node_list(self, css):
        return [(b.get_attribute('data-name'), b.get_attribute('data-value'), int(b.get_attribute('data-count')))
                for b in self.finds(css)]

    def table_total(self):
        return int(self.find('#page-info').get_attribute('data-total'))

    def script_errors(self):
        """Errors of the page's scripts in the console (not failed loads,
        which the error test causes on purpose)."""
        return [entry for entry in self.driver.get_log('browser')
                if entry['level'] == 'SEVERE' and entry.get('source') != 'network']

    # ---- Tests (run in name order) ----

    def test_1_tree_shows_the_services_answer(self):
        status, answer = call(self.service.base, '/v1/models:classify', self.fixture.encode(), 'text/plain')
        self.assertEqual(status, 200, answer)
        expected = tree_figures(answer)
        self.assertEqual(expected['models'], len(self.ids))

        self.open_page()
        self.paste(self.fixture)
        self.submit_and_wait()
        self.assertTrue(self.find('#error').get_attribute('hidden'), self.find('#error').text)
        self.assertEqual(self.counts(), {k: expected[k] for k in ('models', 'providers', 'types', 'versions')})

        roots = '#tree > ul > li > .node-row > [data-test=node]'
        self.assertEqual(self.node_list(roots), [('provider', v, n) for v, n in expected['roots']])
        # Children are built when a node opens: open every root and compare.
        for button in self.finds(roots):
            button.click()
            self.assertEqual(button.get_attribute('aria-expanded'), 'true')
        for index, li in enumerate(self.finds('#tree > ul > li')):
            children = li.find_elements(By.CSS_SELECTOR, ':scope > ul > li > .node-row > [data-test=node]')
            got = [(b.get_attribute('data-value'), int(b.get_attribute('data-count'))) for b in children]
            self.assertEqual(got, expected['children'][index], f'children of root {index}')
        # A type node opens onto its versions.
        first_type = self.find('#tree > ul > li > ul > li > .node-row > [data-test=node]')
        first_type.click()
        self.assertTrue(self.finds('#tree > ul > li > ul > li > ul > li > .node-row > [data-test=node][data-name=version]'))

        # The table holds every model, one page of them at a time.
        self.assertEqual(self.table_total(), len(self.ids))
        self.assertEqual(len(self.finds('#rows tr')), min(100, len(self.ids)))
        shown_ids = [td.text for td in self.finds('#rows td.id')]
        self.assertEqual(shown_ids, [m['id'] for m in tree_models(answer)][:100])
        self.driver.execute_script('window.scrollTo(0, 0); document.getElementById("tree").scrollTop = 0;')
        self.driver.save_screenshot(args.screenshot)

        # "Show" on a root scopes the table to its models.
        first_root_show = self.find('#tree > ul > li > .node-row > .show')
        first_root_show.click()
        self.assertEqual(self.table_total(), expected['roots'][0][1])
        self.find('#show-all').click()
        self.assertEqual(self.table_total(), len(self.ids))

        # The filter box.
        for word in ['claude', 'vision', 'gemini 2.0', 'no-such-model']:
            with self.subTest(filter=word):
                box = self.find('#filter')
                box.clear()
                box.send_keys(word)
                words = word.split()
                want = sum(1 for m in tree_models(answer) if all(matches_filter(m, w) for w in words))
                self.wait(lambda: self.table_total() == want, f'{want} rows for the filter {word!r}')
        self.find('#filter').clear()

        # The download is the answer itself.
        self.find('#download').click()
        path = os.path.join(self.downloads, 'classification.json')
        self.wait(lambda: os.path.exists(path) and not os.path.exists(path + '.crdownload'), 'the download')
        with open(path, encoding='utf-8') as f:
            self.assertEqual(json.load(f), answer)
        self.assertEqual(self.script_errors(), [])

    def test_2_groups_show_the_services_groups(self):
        # A JSON file this time, dropped on the page, with context sizes for
        # the minimum to act on.
        models = [{'id': i, 'contextSize': 16000 * (n % 16)} for n, i in enumerate(self.ids)]
        text = json.dumps({'models': models})
        self.open_page()
        self.driver.execute_script(
            'const data = new DataTransfer();'
            'data.items.add(new File([arguments[1]], "models.json", {type: "application/json"}));'
            'arguments[0].dispatchEvent(new DragEvent("drop", {dataTransfer: data, bubbles: true, cancelable: true}));',
            self.find('#drop-zone'), text)
        self.wait(lambda: self.find('#input').get_attribute('value') == text, 'the dropped file in the text box')
        self.find('#shape-groups').click()
        self.find('#property-capability').click()
        self.assertTrue(self.find('#property-provider').is_selected())
        min_context = self.find('#min-context')
        min_context.clear()
        min_context.send_keys('100000')
        self.find('#include-experimental').click()
        self.submit_and_wait()
        self.assertTrue(self.find('#error').get_attribute('hidden'), self.find('#error').text)

        request = {'models': models,
                   'criteria': {'properties': ['provider', 'capability'], 'minContextSize': 100000,
                                'includeExperimental': True, 'includeDeprecated': False, 'hierarchical': False}}
        status, answer = call(self.service.base, '/v1/models:group', json.dumps(request).encode(), 'application/json')
        self.assertEqual(status, 200, answer)
        groups = [(g['propertyName'], g.get('propertyValue', ''), len(g.get('models', [])))
                  for g in answer.get('classifiedGroups', [])]
        self.assertTrue(groups, 'the fixture should give groups')
        self.assertEqual(self.node_list('#tree [data-test=node]:not([data-name=property])'), groups)
        self.assertEqual(self.counts()['groups'], len(groups))
        self.assertEqual(self.counts()['entries'], sum(n for _, _, n in groups))
        self.assertEqual(self.table_total(), sum(n for _, _, n in groups))
        self.assertEqual(self.script_errors(), [])

    def test_3_invalid_json_shows_the_services_error(self):
        bad = '{"models": [{"id": "gpt-4o",}]}'
        status, answer = call(self.service.base, '/v1/models:classify', bad.encode(), 'application/json')
        self.assertEqual(status, 400, answer)
        self.assertEqual(answer.get('code'), 3)
        self.assertTrue(answer.get('message'))

        self.open_page()
        self.paste(self.fixture)
        self.submit_and_wait()
        self.assertTrue(self.find('#summary').is_displayed())
        self.type(bad)
        self.submit_and_wait()
        error = self.find('#error')
        self.assertTrue(error.is_displayed())
        self.assertIn(answer['message'], error.text)
        self.assertIn('HTTP 400 (INVALID_ARGUMENT)', error.text)
        # The answer to the earlier request is gone with it.
        self.assertFalse(self.find('#summary').is_displayed())
        self.assertFalse(self.find('#panes').is_displayed())

        # Grouping reads the JSON in the page, which says so itself.
        self.find('#shape-groups').click()
        self.find('#run').click()
        self.wait(lambda: 'not valid JSON' in self.find('#error').text, 'the grouping error')
        self.assertTrue(self.find('#error').is_displayed())
        self.assertEqual(self.script_errors(), [])


def main():
    global args
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--base-url', help='use the service at this URL instead of starting BINARY')
    parser.add_argument('-k', dest='patterns', action='append', default=[],
                        help='run only the tests whose names hold this text (as unittest -k)')
    parser.add_argument('paths', nargs='+', metavar='[BINARY] SCREENSHOT')
    parsed = parser.parse_args()
    expected = 1 if parsed.base_url else 2
    if len(parsed.paths) != expected:
        parser.error('give BINARY and SCREENSHOT, or --base-url URL and SCREENSHOT')
    parsed.binary = None if parsed.base_url else parsed.paths[0]
    parsed.screenshot = os.path.abspath(parsed.paths[-1])
    args = parsed
    unittest.main(argv=[sys.argv[0]] + [a for p in parsed.patterns for a in ('-k', p)], verbosity=2)


if __name__ == '__main__':
    main()
