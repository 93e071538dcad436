#!/usr/bin/env python3
"""The web page in a real browser against the real service.

    page_test.py BINARY SCREENSHOT.png
    page_test.py --base-url http://127.0.0.1:PORT SCREENSHOT.png

Starts BINARY with -port and -http-port on free loopback ports (or, with
--base-url, uses a service that is already running), drives the page in
headless Chromium and holds every figure it shows against the service's own
JSON answer, fetched here with urllib: the tree's counts and nodes, the
table, the filter, flat groups, the download, the error of a request that is
not valid JSON, JSON Lines and unknown fields in both modes, the tree by
canonical provider, the layout at 1280 and 1600 px, sorting, the chart, links,
CSV export, the column chooser, the copy buttons, and the knowledge badge and
"why" view (or, from a service without them, that the page does without).
Saves a screenshot of an answer to SCREENSHOT.png, and of the views beside it
(page-tree.png, page-chart.png, page-1280.png, page-why.png). Needs Debian's chromium,
chromium-driver and python3-selenium.
"""

import argparse
import collections
import csv
import io
import json
import os
import shutil
import sys
import tempfile
import unittest
import urllib.error
import urllib.request
import re

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), 'integration'))
import two_port_service  # noqa: E402
FIXTURE = os.path.join(HERE, 'testdata', 'models.txt')
# Models with the provider texts and extra members of a real catalogue.
PROVIDERS_FIXTURE = os.path.join(HERE, 'testdata', 'providers.jsonl')
# The members of a model; the fixture's others are unknown to the service.
MODEL_MEMBERS = {'id', 'name', 'contextSize', 'maxTokens', 'provider', 'displayName', 'description', 'costPerToken',
                 'capabilities', 'family', 'type', 'series', 'variant', 'isDefault', 'isMultimodal', 'isExperimental',
                 'version', 'metadata'}
WAIT_SECONDS = 30
# The fields of a model that the page's filter box searches.
SEARCHED = ['id', 'displayName', 'name', 'provider', 'family', 'series', 'type', 'variant', 'version']

args = None  # the command line, read in main()


def call(base, path, body=None, content_type=None):
    """The status and the parsed JSON answer of one call to the service;
    None for an answer that is not JSON."""
    request = urllib.request.Request(base + path, data=body, method='POST' if body is not None else 'GET')
    if content_type:
        request.add_header('Content-Type', content_type)
    try:
        with urllib.request.urlopen(request, timeout=WAIT_SECONDS) as response:
            return response.status, json.loads(response.read())
    except urllib.error.HTTPError as error:
        try:
            return error.code, json.loads(error.read())
        except ValueError:
            return error.code, None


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


def by_canonical_provider(answer):
    """[(provider, count, [(type, count)])] of the tree regrouped by each
    model's provider field, in the order providers first appear."""
    providers = collections.OrderedDict()

    def visit(group, path):
        for model in group.get('models', []):
            types = providers.setdefault(model.get('provider', ''), collections.OrderedDict())
            if path:
                types[path[0]] = types.get(path[0], 0) + 1
            else:
                types.setdefault(None, 0)
        for child in group.get('children', []):
            visit(child, path + [child.get('groupValue', '')])

    for root in answer.get('hierarchicalGroups', []):
        visit(root, [])
    return [(p, sum(types.values()), [(t, n) for t, n in types.items() if t is not None])
            for p, types in providers.items()]


def natural_key(text):
    """Text compared as people read it: runs of digits as numbers."""
    return [(0, int(part), '') if part.isdigit() else (1, 0, part.lower()) for part in re.findall(r'\d+|\D+', text)]


def matches_filter(model, word):
    fields = [str(model.get(f, '')) for f in SEARCHED] + list(model.get('capabilities', []))
    return word in '\n'.join(fields).lower()


class ServiceUnderTest:
    """The service binary on free loopback ports, or a given base URL."""

    def __init__(self):
        self.service = None
        if args.base_url:
            self.base = args.base_url.rstrip('/')
            return
        self.service = two_port_service.Service(args.binary, '-knowledge', 'builtin', log_prefix='page-',
                                                merge_output=True, start_seconds=WAIT_SECONDS)
        self.base = f'http://127.0.0.1:{self.service.http_port}'

    def output(self):
        return self.service.log_tail() if self.service else ''

    def stop(self):
        """SIGTERM; the exit status (None when the service is not ours)."""
        return self.service.stop(timeout=WAIT_SECONDS) if self.service else None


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
        with open(PROVIDERS_FIXTURE, encoding='utf-8') as f:
            cls.lines = f.read()
        # The same models without the members that no model has.
        cls.known_lines = ''.join(json.dumps({k: v for k, v in json.loads(line).items() if k in MODEL_MEMBERS}) + '\n'
                                  for line in cls.lines.splitlines())
        # Reading the clipboard back needs the permission a user would give.
        cls.driver.execute_cdp_cmd('Browser.grantPermissions', {
            'origin': cls.service.base, 'permissions': ['clipboardReadWrite', 'clipboardSanitizedWrite']})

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

    def click(self, css):
        """Clicks an element of the form, scrolled to the middle of the
        form's own scrolling, clear of the button that stays at its foot."""
        element = self.find(css)
        self.driver.execute_script('arguments[0].scrollIntoView({block: "center"})', element)
        element.click()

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

    def shot(self, name):
        """Saves a screenshot of the page beside SCREENSHOT.png."""
        self.driver.save_screenshot(os.path.join(os.path.dirname(args.screenshot), name))

    def set_size(self, width, height):
        self.driver.set_window_size(width, height)
        self.wait(lambda: self.driver.execute_script('return window.innerWidth') == width, f'a width of {width} px')

    def rect(self, element):
        return self.driver.execute_script('return arguments[0].getBoundingClientRect().toJSON()', element)

    def clipboard(self):
        return self.driver.execute_async_script(
            'navigator.clipboard.readText().then(arguments[0], (e) => arguments[0]("failed: " + e))')

    def downloaded(self, name):
        """The text of a file the page saved, once it is whole; removed
        after reading, so that the next one with its name is new."""
        path = os.path.join(self.downloads, name)
        self.wait(lambda: os.path.exists(path) and not os.path.exists(path + '.crdownload'), f'the download {name}')
        with open(path, encoding='utf-8', newline='') as f:
            text = f.read()
        os.remove(path)
        return text

    def open_all_nodes(self):
        """Opens every node of the tree, the ones that opening shows too."""
        while True:
            closed = [b for b in self.finds('#tree [data-test=node][aria-expanded=false]') if b.is_displayed()]
            if not closed:
                return
            for button in closed:
                button.click()

    def column_titles(self):
        return [th.text for th in self.finds('#columns th')]

    def column_texts(self, key):
        return [td.text for td in self.finds(f'#rows td[data-key={key}]')]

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

    def test_01_tree_shows_the_services_answer(self):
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
        models = tree_models(answer)[:100]
        self.assertEqual([td.text for td in self.finds('#rows td.id-cell .id')], [m['id'] for m in models])
        # Unknown values say so, not a blank or a 0.
        self.assertEqual(self.column_texts('version'), [m.get('version') or 'unknown' for m in models])
        self.assertEqual(self.column_texts('contextSize'),
                         [f"{m['contextSize']:,}" if m.get('contextSize') else 'unknown' for m in models])
        self.assertTrue(any(not m.get('version') for m in models) and any(m.get('version') for m in models),
                        'the fixture should have known and unknown versions')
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
        self.assertEqual(json.loads(self.downloaded('classification.json')), answer)
        self.assertEqual(self.script_errors(), [])

    def test_02_groups_show_the_services_groups(self):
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
        self.click('#shape-groups')
        self.click('#property-capability')
        self.assertTrue(self.find('#property-provider').is_selected())
        min_context = self.find('#min-context')
        min_context.clear()
        min_context.send_keys('100000')
        self.click('#include-experimental')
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

    def test_03_invalid_json_shows_the_services_error(self):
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
        self.click('#shape-groups')
        self.find('#run').click()
        self.wait(lambda: 'not valid JSON' in self.find('#error').text, 'the grouping error')
        self.assertTrue(self.find('#error').is_displayed())
        self.assertEqual(self.script_errors(), [])

    def test_04_json_lines_and_unknown_fields_in_every_mode(self):
        # The service refuses the members no model has, whatever the form.
        status, refusal = call(self.service.base, '/v1/models:classify', self.lines.encode(), 'application/x-ndjson')
        self.assertEqual(status, 400, refusal)
        self.assertIn('owned_by', refusal['message'])
        status, tree = call(self.service.base, '/v1/models:classify', self.known_lines.encode(), 'application/x-ndjson')
        self.assertEqual(status, 200, tree)
        models = [json.loads(line) for line in self.known_lines.splitlines()]
        group_request = {'models': models, 'criteria': {'properties': ['provider'], 'minContextSize': 0,
                                                        'includeExperimental': False, 'includeDeprecated': False,
                                                        'hierarchical': False}}
        status, groups = call(self.service.base, '/v1/models:group', json.dumps(group_request).encode(),
                              'application/json')
        self.assertEqual(status, 200, groups)
        want_groups = [(g['propertyName'], g.get('propertyValue', ''), len(g.get('models', [])))
                       for g in groups['classifiedGroups']]
        want_roots = [('provider', v, n) for v, n in tree_figures(tree)['roots']]
        roots = '#tree > ul > li > .node-row > [data-test=node]'
        groups_css = '#tree [data-test=node]:not([data-name=property])'

        self.open_page()
        for mode, ignore, text, want in [
                ('tree', False, self.lines, 'refused'),
                ('tree', True, self.lines, want_roots),
                ('tree', False, self.known_lines, want_roots),
                ('groups', False, self.lines, 'refused'),
                ('groups', True, self.lines, want_groups),
                ('groups', False, self.known_lines, want_groups)]:
            with self.subTest(mode=mode, ignore=ignore, unknown=text is self.lines):
                self.click(f'#shape-{mode}')
                if self.find('#ignore-unknown').is_selected() != ignore:
                    self.click('#ignore-unknown')
                self.paste(text)
                self.submit_and_wait()
                if want == 'refused':
                    self.assertTrue(self.find('#error').is_displayed())
                    self.assertIn('owned_by: Cannot find field', self.find('#error').text)
                    self.assertIn('Ignore unknown fields', self.find('#error').text)
                    continue
                self.assertTrue(self.find('#error').get_attribute('hidden'), self.find('#error').text)
                self.assertEqual(self.node_list(roots if mode == 'tree' else groups_css), want)
                self.assertEqual(self.table_total(), len(models))
                notice = self.find('#notice')
                if ignore:
                    # What was left out is said, with the number of models that had it.
                    self.assertIn('owned_by (13)', notice.text)
                    self.assertIn('created (1)', notice.text)
                else:
                    self.assertFalse(notice.is_displayed(), notice.text)
        self.assertEqual(self.script_errors(), [])

    def test_05_tree_by_canonical_provider(self):
        status, answer = call(self.service.base, '/v1/models:classify', self.known_lines.encode(), 'application/json')
        self.assertEqual(status, 200, answer)
        sent = tree_figures(answer)
        canonical = by_canonical_provider(answer)
        self.assertLess(len(canonical), len(sent['roots']), 'the fixture should send providers in several spellings')

        self.open_page()
        self.paste(self.known_lines)
        self.submit_and_wait()
        roots = '#tree > ul > li > .node-row > [data-test=node]'
        self.assertEqual(self.node_list(roots), [('provider', v, n) for v, n in sent['roots']])
        self.find('#canonical').click()
        self.assertEqual(self.node_list(roots), [('provider', p, n) for p, n, _ in canonical])
        self.assertEqual(self.counts()['providers'], len(canonical))
        self.assertEqual(self.counts()['models'], sent['models'])
        self.assertEqual(self.counts()['types'], sum(len(types) for _, _, types in canonical))
        # The types of a provider merge across the roots it had.
        for index, button in enumerate(self.finds(roots)):
            button.click()
            li = self.finds('#tree > ul > li')[index]
            children = li.find_elements(By.CSS_SELECTOR, ':scope > ul > li > .node-row > [data-test=node]')
            self.assertEqual([(b.get_attribute('data-value'), int(b.get_attribute('data-count'))) for b in children],
                             canonical[index][2], f'types of {canonical[index][0]}')
        # "Show" on a merged root scopes the table to all its models.
        self.find('#tree > ul > li > .node-row > .show').click()
        self.assertEqual(self.table_total(), canonical[0][1])
        self.assertEqual({td.text for td in self.finds('#rows td[data-key=provider]')}, {canonical[0][0]})
        self.driver.execute_script('window.scrollTo(0, 0); document.getElementById("tree").scrollTop = 0;')
        self.shot('page-tree.png')
        self.find('#canonical').click()
        self.assertEqual(self.node_list(roots), [('provider', v, n) for v, n in sent['roots']])
        self.assertEqual(self.table_total(), sent['models'])
        self.assertEqual(self.script_errors(), [])

    def test_06_layout_at_1280_and_1600_px(self):
        self.open_page()
        try:
            self.set_size(1280, 900)
            self.paste(self.fixture)
            self.submit_and_wait()
            self.shot('page-1280.png')
            wrap = self.find('#table-wrap')
            right = self.rect(wrap)['right']
            for key in ['provider', 'type', 'version', 'contextSize']:
                with self.subTest(column=key):
                    th = self.find(f'#columns th[data-key={key}]')
                    self.assertLessEqual(self.rect(th)['right'], right + 0.5, f'{key} needs a horizontal scroll')
            self.assertEqual(self.driver.execute_script(
                'return document.documentElement.scrollWidth - document.documentElement.clientWidth'), 0)
            # Full labels: no id and no node of the tree is cut.
            self.open_all_nodes()
            labels = self.finds('#tree .value') + self.finds('#rows .id') + self.finds('#tree .leaf-id')
            self.assertGreater(len(labels), len(self.ids))
            cut = [e.text for e in labels
                   if self.driver.execute_script('return arguments[0].scrollWidth > arguments[0].clientWidth', e)]
            self.assertEqual(cut, [])
            for value in self.finds('#tree .value'):
                self.assertEqual(value.get_attribute('title'), value.text)

            # A new answer starts at the table's first column.
            width = self.driver.execute_script('return [arguments[0].scrollWidth, arguments[0].clientWidth]', wrap)
            self.assertGreater(width[0], width[1], 'all columns should not fit in 1280 px')
            self.driver.execute_script('arguments[0].scrollLeft = 300;', wrap)
            self.assertGreater(wrap.get_property('scrollLeft'), 0)
            self.paste('\n'.join(self.ids[:5]))
            self.submit_and_wait()
            self.assertEqual(self.find('#table-wrap').get_property('scrollLeft'), 0)

            # At 1600 x 1000 the button and the counts are in view, and the
            # counts stay there while the page scrolls.
            self.set_size(1600, 1000)
            self.paste(self.fixture + '\n' + self.fixture + '\n' + self.fixture)
            self.submit_and_wait()
            height = self.driver.execute_script('return window.innerHeight')
            for css in ['#run', '#counts']:
                with self.subTest(visible=css):
                    box = self.rect(self.find(css))
                    self.assertGreaterEqual(box['top'], 0)
                    self.assertLessEqual(box['bottom'], height)
            self.driver.execute_script('window.scrollTo(0, document.documentElement.scrollHeight)')
            self.assertGreater(self.driver.execute_script('return window.scrollY'), 0, 'the page should scroll')
            for css in ['#run', '#counts']:
                with self.subTest(after_scroll=css):
                    box = self.rect(self.find(css))
                    self.assertGreaterEqual(box['top'], 0)
                    self.assertLessEqual(box['bottom'], height)
        finally:
            self.set_size(1600, 1000)
        self.assertEqual(self.script_errors(), [])

    def test_07_sorting_puts_unknown_values_last(self):
        status, answer = call(self.service.base, '/v1/models:classify', self.fixture.encode(), 'text/plain')
        self.assertEqual(status, 200, answer)
        models = tree_models(answer)
        self.open_page()
        self.paste(self.fixture)
        self.submit_and_wait()
        for key, value in [('version', lambda m: natural_key(m.get('version', '')) if m.get('version') else None),
                           ('contextSize', lambda m: m.get('contextSize') or None)]:
            known = [m for m in models if value(m) is not None]
            unknown = [m['id'] for m in models if value(m) is None]
            self.assertTrue(known and unknown, f'the fixture should have known and unknown {key}')
            for descending in (False, True):
                with self.subTest(column=key, descending=descending):
                    self.find(f'#columns th[data-key={key}] .sort').click()
                    th = self.find(f'#columns th[data-key={key}]')
                    self.assertEqual(th.get_attribute('aria-sort'), 'descending' if descending else 'ascending')
                    # Ties keep the answer's order, and unknown values come
                    # last whichever the direction.
                    want = [m['id'] for m in sorted(known, key=value, reverse=descending)] + unknown
                    self.assertEqual([td.text for td in self.finds('#rows td.id-cell .id')], want)

    def test_08_chart_of_the_answer(self):
        status, answer = call(self.service.base, '/v1/models:classify', self.fixture.encode(), 'text/plain')
        self.assertEqual(status, 200, answer)
        models = tree_models(answer)
        buckets = [('≤ 8K', 8192), ('8K–32K', 32768), ('32K–128K', 131072), ('128K–256K', 262144),
                   ('256K–1M', 1048576), ('> 1M', float('inf'))]

        def bucket(model):
            size = model.get('contextSize', 0)
            return next(label for label, up_to in buckets if size <= up_to) if size else 'unknown'

        contexts = collections.Counter(bucket(m) for m in models)
        self.assertGreater(len([n for n in contexts.values() if n]), 1, 'the fixture should fill several buckets')
        self.open_page()
        self.paste(self.fixture)
        self.submit_and_wait()
        self.find('#tab-chart').click()
        self.assertTrue(self.find('#chart').is_displayed())
        self.assertFalse(self.find('#panes').is_displayed())

        def bars(chart):
            return [(g.get_attribute('data-label'), int(g.get_attribute('data-count')))
                    for g in self.finds(f'#chart [data-chart={chart}] [data-test=bar]')]

        for chart, field in [('provider', 'provider'), ('type', 'type')]:
            with self.subTest(chart=chart):
                got = bars(chart)
                want = collections.Counter(m.get(field) or 'unknown' for m in models)
                self.assertEqual(dict(got), dict(want))
                self.assertEqual(len(got), len(want))
                self.assertEqual([n for _, n in got], sorted(want.values(), reverse=True))
        self.assertEqual(bars('context'), [(label, contexts[label]) for label, _ in buckets] +
                         [('unknown', contexts['unknown'])])
        # The longest bar is the largest count, drawn inside the chart.
        widths = {g.get_attribute('data-label'): float(g.find_element(By.CSS_SELECTOR, 'rect').get_attribute('width'))
                  for g in self.finds('#chart [data-chart=provider] [data-test=bar]')}
        self.assertEqual(max(widths, key=widths.get), bars('provider')[0][0])
        self.shot('page-chart.png')
        self.find('#tab-models').click()
        self.assertTrue(self.find('#panes').is_displayed())
        self.assertEqual(self.script_errors(), [])

    def test_09_a_link_restores_input_and_view(self):
        self.open_page()
        for case in ['tree', 'groups']:
            with self.subTest(case=case):
                self.driver.get(self.service.base + '/')
                self.wait(lambda: self.finds('#property-provider'), 'the properties')
                self.paste(self.lines)
                self.click('#ignore-unknown')
                if case == 'groups':
                    self.click('#shape-groups')
                    self.click('#hierarchical')
                    self.click('#include-experimental')
                    min_context = self.find('#min-context')
                    min_context.clear()
                    min_context.send_keys('1000')
                self.submit_and_wait()
                self.assertTrue(self.find('#error').get_attribute('hidden'), self.find('#error').text)
                self.find('#canonical').click()
                self.find('#columns th[data-key=version] .sort').click()
                self.find('#columns th[data-key=version] .sort').click()
                self.find('#column-chooser summary').click()
                self.find('#column-family').click()
                box = self.find('#filter')
                box.send_keys('gemini')
                self.wait(lambda: 'filtered from' in self.find('#page-info').text, 'the filter')
                before = {'nodes': self.node_list('#tree [data-test=node]'), 'total': self.table_total(),
                          'ids': [td.text for td in self.finds('#rows td.id-cell .id')], 'counts': self.counts()}
                self.find('#copy-link').click()
                self.wait(lambda: self.find('#status').text == 'Copied the link.', 'the link copied')
                link = self.clipboard()
                self.assertTrue(link.startswith(self.service.base + '/#s='), link)
                self.assertEqual(link, self.driver.current_url)

                self.driver.get('about:blank')
                self.driver.get(link)
                self.wait(lambda: self.find('#status').text.startswith('Answered'), 'the answer of the link')
                self.assertEqual(self.find('#input').get_attribute('value'), self.lines)
                self.assertTrue(self.find('#ignore-unknown').is_selected())
                self.assertTrue(self.find(f'#shape-{case}').is_selected())
                self.assertTrue(self.find('#canonical').is_selected())
                self.assertEqual(self.find('#filter').get_attribute('value'), 'gemini')
                self.assertEqual(self.find('#columns th[data-key=version]').get_attribute('aria-sort'), 'descending')
                self.assertNotIn('Family', self.column_titles())
                if case == 'groups':
                    self.assertTrue(self.find('#hierarchical').is_selected())
                    self.assertTrue(self.find('#include-experimental').is_selected())
                    self.assertEqual(self.find('#min-context').get_attribute('value'), '1000')
                self.assertEqual({'nodes': self.node_list('#tree [data-test=node]'), 'total': self.table_total(),
                                  'ids': [td.text for td in self.finds('#rows td.id-cell .id')],
                                  'counts': self.counts()}, before)
        # The chart tab is part of the view.
        self.find('#tab-chart').click()
        self.find('#copy-link').click()
        self.wait(lambda: self.find('#status').text == 'Copied the link.', 'the link copied')
        link = self.clipboard()
        self.driver.get('about:blank')
        self.driver.get(link)
        self.wait(lambda: self.find('#status').text.startswith('Answered'), 'the answer of the link')
        self.assertTrue(self.find('#chart').is_displayed())
        self.assertTrue(self.finds('#chart [data-test=bar]'))
        # A link opened over the page in the same tab changes only the
        # fragment: the page reads it all the same.
        self.paste('gpt-4o')
        self.driver.execute_script('document.getElementById("status").textContent = "";'
                                   'location.hash = "#"; location.hash = arguments[0];', link[link.index('#'):])
        self.wait(lambda: self.find('#status').text.startswith('Answered'), 'the answer of the same link')
        self.assertEqual(self.find('#input').get_attribute('value'), self.lines)
        self.driver.execute_script('location.hash = "#s=not-a-link"')
        self.wait(lambda: self.find('#error').is_displayed(), 'the error of a broken link')
        self.assertIn('The link could not be read', self.find('#error').text)
        self.assertEqual(self.script_errors(), [])

    def test_10_csv_columns_and_copy(self):
        status, answer = call(self.service.base, '/v1/models:classify', self.fixture.encode(), 'text/plain')
        self.assertEqual(status, 200, answer)
        self.open_page()
        self.paste(self.fixture)
        self.submit_and_wait()
        self.find('#column-chooser summary').click()
        for key in ['family', 'series']:
            self.find(f'#column-{key}').click()
        titles = self.column_titles()
        self.assertNotIn('Family', titles)
        self.assertNotIn('Series', titles)
        self.assertEqual(titles[:5], ['Id', 'Provider', 'Type', 'Version', 'Context'])
        self.find('#column-chooser summary').click()
        box = self.find('#filter')
        box.send_keys('gemini')
        want_models = [m for m in tree_models(answer) if matches_filter(m, 'gemini')]
        self.wait(lambda: self.table_total() == len(want_models), 'the filter')
        self.find('#columns th[data-key=contextSize] .sort').click()

        self.find('#export-csv').click()
        table = list(csv.reader(io.StringIO(self.downloaded('models.csv'))))
        self.assertEqual(table[0], titles)
        want_models.sort(key=lambda m: m.get('contextSize') or float('inf'))
        fields = {'Id': lambda m: m['id'], 'Provider': lambda m: m.get('provider', ''),
                  'Type': lambda m: m.get('type', ''), 'Version': lambda m: m.get('version', ''),
                  'Context': lambda m: str(m['contextSize']) if m.get('contextSize') else '',
                  'Capabilities': lambda m: ', '.join(m.get('capabilities', [])),
                  'Multimodal': lambda m: 'true' if m.get('isMultimodal') else 'false'}
        for title, get in fields.items():
            with self.subTest(csv_column=title):
                column = table[0].index(title)
                self.assertEqual([row[column] for row in table[1:]], [get(m) for m in want_models])

        first_id = self.find('#rows td.id-cell .id').text
        self.find('#rows td.id-cell .row-button').click()
        self.wait(lambda: self.find('#status').text.startswith('Copied'), 'the id copied')
        self.assertEqual(self.clipboard(), first_id)
        self.find('#copy-json').click()
        self.wait(lambda: self.find('#status').text == 'Copied the answer JSON.', 'the answer copied')
        self.assertEqual(json.loads(self.clipboard()), answer)
        self.assertEqual(self.script_errors(), [])

    def knowledge_or_skip(self, want_found):
        """The service's GET /v1/knowledge; skips the test when the service
        has the endpoint and `want_found` is false, or the other way round."""
        status, knowledge = call(self.service.base, '/v1/knowledge')
        if want_found and status == 404:
            self.skipTest('the service answers 404 to /v1/knowledge: it has no knowledge endpoints to show')
        if not want_found and status != 404:
            self.skipTest(f'the service has /v1/knowledge (HTTP {status}): the page has nothing to do without it')
        return status, knowledge

    def test_11_knowledge_badge_and_why(self):
        status, knowledge = self.knowledge_or_skip(want_found=True)
        self.assertEqual(status, 200, knowledge)
        sets = knowledge.get('knowledge', [])
        self.open_page()
        badge = self.find('#knowledge')
        self.wait(lambda: badge.is_displayed(), 'the knowledge badge')
        if sets:
            self.assertEqual([(e.get_attribute('data-name'), e.get_attribute('data-version'))
                              for e in badge.find_elements(By.CSS_SELECTOR, '[data-test=knowledge-set]')],
                             [(s.get('name', ''), s.get('version', '')) for s in sets])
        else:
            self.assertEqual(badge.find_element(By.CSS_SELECTOR, '[data-test=knowledge-none]').text, 'rules only')

        self.paste(self.fixture)
        self.submit_and_wait()
        for row in [0, 5]:
            with self.subTest(row=row):
                cell = self.finds('#rows td.id-cell')[row]
                model_id = cell.find_element(By.CSS_SELECTOR, '.id').text
                status, explained = call(self.service.base, '/v1/models:explain',
                                         json.dumps({'models': [{'id': model_id}]}).encode(), 'application/json')
                self.assertEqual(status, 200, explained)
                fields = explained['models'][0]['fields']
                self.assertTrue(fields)
                cell.find_elements(By.CSS_SELECTOR, '.row-button')[1].click()
                self.wait(lambda: self.find('#why').is_displayed() and self.finds('#why-body [data-test=why-field]'),
                          'the explanation')
                self.assertEqual(self.find('#why-title').text, f'Why: {model_id}')
                self.assertEqual(self.find('#why-body [data-test=why-id]').text, model_id)
                got = [[td.text for td in tr.find_elements(By.CSS_SELECTOR, 'td')]
                       for tr in self.finds('#why-body [data-test=why-field]')]
                self.assertEqual(got, [[f.get('field', ''), f.get('value', '') or 'unknown', f.get('source', ''),
                                        f.get('detail', '')] for f in fields])
                if row == 0:
                    self.shot('page-why.png')
                self.find('#why-close').click()
                self.assertFalse(self.find('#why').is_displayed())
        self.assertEqual(self.script_errors(), [])

    def test_12_without_knowledge_the_page_does_without(self):
        self.knowledge_or_skip(want_found=False)
        self.open_page()
        self.paste(self.fixture)
        self.submit_and_wait()
        self.assertFalse(self.find('#knowledge').is_displayed())
        self.finds('#rows td.id-cell')[0].find_elements(By.CSS_SELECTOR, '.row-button')[1].click()
        self.wait(lambda: self.finds('#why-body [data-test=why-unavailable]'), 'the explanation refused')
        self.assertEqual(self.find('#why-body [data-test=why-unavailable]').text,
                         'Explanations are not available from this service.')
        self.find('#why-close').click()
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
