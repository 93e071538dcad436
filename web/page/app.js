// The page of the model classification service: sends the models the user
// gives to the service's JSON API (same origin) and shows the answer as a
// tree or as groups, with a table of every model, a chart, and per model why
// the service derived each field. Plain JavaScript, no dependencies; every
// text from an answer goes into the page as text, never as markup.
'use strict';

(() => {
  const PAGE_SIZE = 100;
  // Children of a node are built when it is opened, this many at a time, so
  // that a node with thousands of versions or models opens at once.
  const CHILDREN_PER_BATCH = 200;
  // Files up to this size go into the text box, where they can be edited;
  // larger ones are held aside and sent as they are.
  const EDITABLE_FILE_BYTES = 256 * 1024;
  const FILTER_DELAY_MS = 150;
  // Browsers take addresses of about 2 MB; a longer link is refused here
  // rather than cut short by the browser.
  const MAX_LINK_CHARACTERS = 2000000;
  const LINK_PREFIX = '#s=';

  const GRPC_CODES = [
    'OK', 'CANCELLED', 'UNKNOWN', 'INVALID_ARGUMENT', 'DEADLINE_EXCEEDED', 'NOT_FOUND', 'ALREADY_EXISTS',
    'PERMISSION_DENIED', 'RESOURCE_EXHAUSTED', 'FAILED_PRECONDITION', 'ABORTED', 'OUT_OF_RANGE',
    'UNIMPLEMENTED', 'INTERNAL', 'UNAVAILABLE', 'DATA_LOSS', 'UNAUTHENTICATED',
  ];

  const EXAMPLE = [
    '# A few models of each provider; blank lines and lines starting with # are skipped.',
    'gpt-4o', 'gpt-4o-mini', 'o1-preview', 'o3-mini', 'gpt-3.5-turbo', 'text-embedding-3-large', 'dall-e-3',
    'claude-3-5-sonnet-20241022', 'claude-3-opus-20240229', 'claude-3-haiku-20240307',
    'gemini-1.5-pro', 'gemini-2.0-flash', 'gemini-2.0-flash-lite', 'gemini-2.0-flash-thinking-exp',
    'llama-3.1-70b-instruct', 'mistral-large-2411', 'codestral-latest',
  ].join('\n');

  // The JSON members of a model and of a list of models, under both names
  // that protobuf's JSON reader takes (lowerCamelCase and the field's own):
  // "Ignore unknown fields" keeps these and drops the rest.
  const MODEL_MEMBERS = new Set([
    'id', 'name', 'contextSize', 'context_size', 'maxTokens', 'max_tokens', 'provider', 'displayName',
    'display_name', 'description', 'costPerToken', 'cost_per_token', 'capabilities', 'family', 'type', 'series',
    'variant', 'isDefault', 'is_default', 'isMultimodal', 'is_multimodal', 'isExperimental', 'is_experimental',
    'version', 'metadata',
  ]);
  const LIST_MEMBERS = new Set(['models', 'defaultProvider', 'default_provider', 'defaultModel', 'default_model']);

  // The table's columns: every field the service derives for a model, the
  // ones a reader scans first (provider, type, version, context) next to the
  // id. `get` is the field's value; `kind` says how it is shown, sorted and
  // exported: an empty text or a context of 0 is unknown.
  const COLUMNS = [
    {key: 'group', title: 'Group', kind: 'text', groupsOnly: true, get: (row) => row.group},
    {key: 'id', title: 'Id', kind: 'id', get: (row) => row.model.id || ''},
    {key: 'provider', title: 'Provider', kind: 'text', get: (row) => row.model.provider || ''},
    {key: 'type', title: 'Type', kind: 'text', get: (row) => row.model.type || ''},
    {key: 'version', title: 'Version', kind: 'text', get: (row) => row.model.version || ''},
    {key: 'contextSize', title: 'Context', kind: 'number', get: (row) => Number(row.model.contextSize || 0)},
    {key: 'family', title: 'Family', kind: 'text', get: (row) => row.model.family || ''},
    {key: 'series', title: 'Series', kind: 'text', get: (row) => row.model.series || ''},
    {key: 'variant', title: 'Variant', kind: 'text', get: (row) => row.model.variant || ''},
    {key: 'capabilities', title: 'Capabilities', kind: 'list', get: (row) => row.model.capabilities || []},
    {key: 'isMultimodal', title: 'Multimodal', kind: 'flag', get: (row) => Boolean(row.model.isMultimodal)},
    {key: 'isExperimental', title: 'Experimental', kind: 'flag', get: (row) => Boolean(row.model.isExperimental)},
    {key: 'isDefault', title: 'Default', kind: 'flag', get: (row) => Boolean(row.model.isDefault)},
    {key: 'name', title: 'Name', kind: 'text', get: (row) => row.model.displayName || row.model.name || ''},
  ];
  // The fields the filter box searches.
  const SEARCHED = ['id', 'displayName', 'name', 'provider', 'family', 'series', 'type', 'variant', 'version'];

  // The chart's context-size buckets: each holds the sizes up to its bound.
  const CONTEXT_BUCKETS = [
    {label: '≤ 8K', upTo: 8192}, {label: '8K–32K', upTo: 32768}, {label: '32K–128K', upTo: 131072},
    {label: '128K–256K', upTo: 262144}, {label: '256K–1M', upTo: 1048576}, {label: '> 1M', upTo: Infinity},
  ];
  const SVG = 'http://www.w3.org/2000/svg';

  const $ = (id) => document.getElementById(id);
  const el = {
    form: $('request-form'), input: $('input'), file: $('file'), dropZone: $('drop-zone'),
    fileInfo: $('file-info'), fileName: $('file-name'), fileClear: $('file-clear'), example: $('example'),
    ignoreUnknown: $('ignore-unknown'), shapeTree: $('shape-tree'), shapeGroups: $('shape-groups'),
    criteria: $('criteria'), properties: $('properties'), minContext: $('min-context'),
    includeExperimental: $('include-experimental'), includeDeprecated: $('include-deprecated'),
    hierarchical: $('hierarchical'), run: $('run'), knowledge: $('knowledge'),
    error: $('error'), notice: $('notice'), status: $('status'), empty: $('empty'),
    summary: $('summary'), counts: $('counts'), copyLink: $('copy-link'), copyJson: $('copy-json'),
    download: $('download'), exportCsv: $('export-csv'), tabModels: $('tab-models'), tabChart: $('tab-chart'),
    panes: $('panes'), chart: $('chart'), groupsTitle: $('groups-title'), canonicalSwitch: $('canonical-switch'),
    canonical: $('canonical'), showAll: $('show-all'), tree: $('tree'), scope: $('scope'), filter: $('filter'),
    columnList: $('column-list'), tableWrap: $('table-wrap'), columns: $('columns'), rows: $('rows'),
    pagePrev: $('page-prev'), pageInfo: $('page-info'), pageNext: $('page-next'),
    why: $('why'), whyTitle: $('why-title'), whyBody: $('why-body'), whyClose: $('why-close'),
  };

  const state = {
    catalogue: [],       // availableProperties of GET /v1/properties
    heldFile: null,      // {name, text} of a file too large for the text box
    inFlight: null,      // the AbortController of the running request
    answer: null,        // the answer shown, parsed
    answerText: '',      // the answer as received, for the download and the copy
    answerName: '',
    sent: null,          // what gave the answer: {text, mode, ignoreUnknown, criteria}
    sentModels: null,    // the models of sent.text as sent, parsed when first needed
    shape: 'tree',       // the shape of the answer shown: 'tree' or 'groups'
    tab: 'models',       // the view shown: 'models' (tree and table) or 'chart'
    rows: [],            // every row of the answer: {model, group, search, index}
    scope: null,         // {start, end, label} of the node chosen, or null for all
    scoped: [],          // the rows of the scope that pass the filter, sorted
    sort: null,          // {key, descending}
    hidden: new Set(),   // the keys of the columns left out of the table
    page: 0,
    pendingView: null,   // the view of a link, applied to the answer it asks for
    explaining: 0,       // the number of the last explanation asked for
  };

  // A new element of `tag`, with its class and text when given.
  function make(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // ---- Messages -------------------------------------------------------

  function showError(text) {
    el.error.textContent = text;
    el.error.hidden = !text;
    if (text) el.error.scrollIntoView({block: 'nearest'});
  }

  function showNotice(text) {
    el.notice.textContent = text;
    el.notice.hidden = !text;
  }

  function setStatus(text) {
    el.status.textContent = text;
  }

  // ---- Input ----------------------------------------------------------

  // The text to send: the held file's, or the text box's.
  function inputText() {
    return state.heldFile ? state.heldFile.text : el.input.value;
  }

  function firstCharacter(text) {
    const match = /^(?:\uFEFF)?\s*(\S)/.exec(text);
    return match ? match[1] : '';
  }

  // The form of the input, told as the service tells it: "[" starts an
  // array of models; "{" a list of models when its first member is one of a
  // list's (or it has none), else JSON Lines, one model object per line;
  // anything else is identifiers.
  function inputForm(text) {
    const first = firstCharacter(text);
    if (first === '[') return 'array';
    if (first !== '{') return 'identifiers';
    const member = /^\uFEFF?\s*\{\s*"((?:[^"\\]|\\.)*)"/.exec(text);
    return !member || LIST_MEMBERS.has(member[1]) ? 'list' : 'lines';
  }

  // The identifiers of a text list, by the service's rule: one per line,
  // ASCII blanks around it dropped, blank lines and lines starting with '#'
  // skipped.
  function identifiers(text) {
    const ids = [];
    for (const line of text.replace(/^\uFEFF/, '').split('\n')) {
      const id = line.replace(/^[ \t\r\n\f\v]+|[ \t\r\n\f\v]+$/g, '');
      if (id !== '' && !id.startsWith('#')) ids.push(id);
    }
    return ids;
  }

  const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

  // The input read in the page: {list, models}, where `list` holds the
  // members of a list of models other than its models. Throws an Error whose
  // message says what is wrong and where.
  function parseInput(text) {
    const form = inputForm(text);
    if (form === 'identifiers') return {list: {}, models: identifiers(text).map((id) => ({id}))};
    const body = text.replace(/^\uFEFF/, '');
    if (form === 'lines') {
      const models = [];
      body.split('\n').forEach((line, index) => {
        if (line.trim() === '') return;
        let value;
        try {
          value = JSON.parse(line);
        } catch (e) {
          throw new Error(`Line ${index + 1} of the JSON Lines is not valid JSON: ${e.message}`);
        }
        if (!isObject(value)) throw new Error(`Line ${index + 1} of the JSON Lines is not a model object.`);
        models.push(value);
      });
      return {list: {}, models};
    }
    let value;
    try {
      value = JSON.parse(body);
    } catch (e) {
      throw new Error(`The input is not valid JSON: ${e.message}`);
    }
    if (form === 'array' && Array.isArray(value)) return {list: {}, models: value};
    if (form === 'list' && isObject(value) && (value.models === undefined || Array.isArray(value.models))) {
      const {models = [], ...list} = value;
      return {list, models};
    }
    throw new Error('The input must be {"models": [...]}, an array of models, JSON Lines, or identifiers one per line.');
  }

  // The input without the members that no model (or list) has, and the
  // names of those members with the number of objects that had each.
  function withoutUnknownMembers({list, models}) {
    const skipped = new Map();
    const keep = (object, known) => {
      if (!isObject(object)) return object;  // the service's to refuse
      const kept = {};
      for (const [name, value] of Object.entries(object)) {
        if (known.has(name)) kept[name] = value;
        else skipped.set(name, (skipped.get(name) || 0) + 1);
      }
      return kept;
    };
    return {list: keep(list, LIST_MEMBERS), models: models.map((model) => keep(model, MODEL_MEMBERS)), skipped};
  }

  function skippedText(skipped) {
    if (!skipped || skipped.size === 0) return '';
    const names = [...skipped].map(([name, n]) => `${name} (${n.toLocaleString('en-US')})`);
    return `Unknown fields left out: ${names.join(', ')}.`;
  }

  function holdFile(name, text) {
    if (text.length <= EDITABLE_FILE_BYTES) {
      state.heldFile = null;
      el.input.value = text;
      el.input.disabled = false;
      el.fileInfo.hidden = true;
      setStatus(`Read ${name}.`);
      return;
    }
    state.heldFile = {name, text};
    el.input.value = '';
    el.input.disabled = true;
    el.fileName.textContent = `${name} (${formatBytes(text.length)}) will be sent as it is.`;
    el.fileInfo.hidden = false;
    setStatus(`Read ${name}.`);
  }

  function clearFile() {
    state.heldFile = null;
    el.input.disabled = false;
    el.fileInfo.hidden = true;
    el.file.value = '';
  }

  async function readFile(file) {
    if (!file) return;
    showError('');
    try {
      holdFile(file.name, await file.text());
    } catch (e) {
      showError(`The file ${file.name} could not be read: ${e.message}`);
    }
  }

  // ---- Properties and knowledge ----------------------------------------

  async function loadProperties() {
    try {
      const response = await fetch('v1/properties', {headers: {Accept: 'application/json'}});
      const text = await response.text();
      if (!response.ok) throw new Error(apiErrorText(response, text));
      state.catalogue = JSON.parse(text).availableProperties || [];
    } catch (e) {
      el.properties.textContent = '';
      showError(`The properties could not be loaded: ${e.message}`);
      return;
    }
    el.properties.textContent = '';
    const legend = document.createElement('span');
    legend.className = 'field-label';
    legend.textContent = 'Group by';
    el.properties.append(legend);
    for (const property of state.catalogue) {
      const label = document.createElement('label');
      label.className = 'choice';
      label.title = property.description || '';
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.value = property.name;
      box.id = `property-${property.name}`;
      box.checked = property.name === 'provider';
      label.append(box, ` ${property.displayName || property.name}`);
      el.properties.append(label);
    }
  }

  // The badge of the knowledge the service has loaded besides its rules;
  // left hidden by a service that has no such endpoint.
  async function loadKnowledge() {
    let sets;
    try {
      const response = await fetch('v1/knowledge', {headers: {Accept: 'application/json'}});
      if (!response.ok) return;
      // An empty list is left out of protobuf's JSON: a missing member is none.
      sets = JSON.parse(await response.text()).knowledge || [];
    } catch (e) {
      return;
    }
    el.knowledge.textContent = '';
    el.knowledge.append(make('span', 'knowledge-title', 'Knowledge:'));
    if (sets.length === 0) {
      const none = make('span', 'knowledge-set', 'rules only');
      none.dataset.test = 'knowledge-none';
      none.title = 'No knowledge is loaded: every field comes from the built-in rules.';
      el.knowledge.append(none);
    }
    for (const set of sets) {
      const item = make('span', 'knowledge-set', `${set.name || '(unnamed)'} ${set.version || ''}`.trim());
      item.dataset.test = 'knowledge-set';
      item.dataset.name = set.name || '';
      item.dataset.version = set.version || '';
      item.title = [set.source, set.licence && `licence ${set.licence}`,
        set.entries !== undefined && `${Number(set.entries).toLocaleString('en-US')} entries`,
        set.path && `from ${set.path}`].filter(Boolean).join('\n');
      el.knowledge.append(item);
    }
    el.knowledge.hidden = false;
  }

  function chosenProperties() {
    return [...el.properties.querySelectorAll('input[type=checkbox]:checked')].map((box) => box.value);
  }

  function criteria() {
    const minContext = Math.max(0, Math.floor(Number(el.minContext.value) || 0));
    return {
      properties: chosenProperties(),
      minContextSize: minContext,
      includeExperimental: el.includeExperimental.checked,
      includeDeprecated: el.includeDeprecated.checked,
      hierarchical: el.hierarchical.checked,
    };
  }

  function syncCriteria() {
    const groups = el.shapeGroups.checked;
    el.criteria.disabled = !groups;
    el.properties.querySelectorAll('input').forEach((box) => { box.disabled = !groups || el.hierarchical.checked; });
    el.run.textContent = groups ? 'Group' : 'Classify';
  }

  // ---- Calls ----------------------------------------------------------

  function apiErrorText(response, text) {
    let body = null;
    try {
      body = JSON.parse(text);
    } catch (e) {
      // Not the service's JSON error: show what came.
    }
    if (body && typeof body.message === 'string') {
      const code = GRPC_CODES[body.code] || `code ${body.code}`;
      let message = `The service answered HTTP ${response.status} (${code}): ${body.message}`;
      if (/Cannot find field/.test(body.message) && !el.ignoreUnknown.checked) {
        message += '\nTick "Ignore unknown fields" to leave such members out.';
      }
      return message;
    }
    const snippet = text.trim().slice(0, 300);
    return `The service answered HTTP ${response.status} ${response.statusText}${snippet ? `: ${snippet}` : ''}`;
  }

  // The call for the form as it stands. The page reads the input itself
  // only where the service cannot take it as it is: for grouping (whose
  // request carries the models as JSON) and to leave out unknown members.
  function buildRequest() {
    const text = inputText();
    const sent = {text, mode: el.shapeGroups.checked ? 'groups' : 'tree', ignoreUnknown: el.ignoreUnknown.checked,
      criteria: criteria()};
    const readInPage = sent.mode === 'groups' || (sent.ignoreUnknown && inputForm(text) !== 'identifiers');
    let input = null;
    let skipped = null;
    if (readInPage) {
      input = parseInput(text);
      if (sent.ignoreUnknown) ({skipped, ...input} = withoutUnknownMembers(input));
    }
    if (sent.mode === 'tree') {
      return {
        path: 'v1/models:classify',
        contentType: input || inputForm(text) !== 'identifiers' ? 'application/json' : 'text/plain; charset=utf-8',
        body: input ? JSON.stringify({...input.list, models: input.models}) : text,
        shape: 'tree', name: 'classification.json', sent, skipped,
      };
    }
    return {
      path: 'v1/models:group',
      contentType: 'application/json',
      body: JSON.stringify({models: input.models, criteria: sent.criteria}),
      shape: sent.criteria.hierarchical ? 'tree' : 'groups',
      name: 'groups.json', sent, skipped,
    };
  }

  async function post(path, contentType, body, signal) {
    const response = await fetch(path, {
      method: 'POST',
      headers: {'Content-Type': contentType, Accept: 'application/json'},
      body,
      signal,
    });
    return {response, text: await response.text()};
  }

  async function run() {
    showError('');
    showNotice('');
    let request;
    try {
      request = buildRequest();
    } catch (e) {
      failed(e.message);
      return;
    }
    if (state.inFlight) state.inFlight.abort();
    const controller = new AbortController();
    state.inFlight = controller;
    el.run.disabled = true;
    el.form.setAttribute('aria-busy', 'true');
    setStatus('Asking the service…');
    const started = performance.now();
    let response;
    let text;
    try {
      ({response, text} = await post(request.path, request.contentType, request.body, controller.signal));
    } catch (e) {
      if (e.name !== 'AbortError') failed(`The service could not be reached: ${e.message}`);
      return;
    } finally {
      if (state.inFlight === controller) {
        state.inFlight = null;
        el.run.disabled = false;
        el.form.removeAttribute('aria-busy');
      }
    }
    if (!response.ok) {
      failed(apiErrorText(response, text));
      return;
    }
    const elapsed = performance.now() - started;
    let answer;
    try {
      answer = JSON.parse(text);
    } catch (e) {
      failed(`The answer is not valid JSON: ${e.message}`);
      return;
    }
    state.answer = answer;
    state.answerText = text;
    state.answerName = request.name;
    state.sent = request.sent;
    state.sentModels = null;
    show(answer, request.shape, skippedText(request.skipped));
    setStatus(`Answered in ${formatMs(elapsed)}, ${formatBytes(text.length)} of JSON.`);
  }

  function failed(message) {
    state.pendingView = null;  // a link's view belongs to its answer only
    clearAnswer();
    showError(message);
    setStatus('');
  }

  // ---- The answer -----------------------------------------------------

  // The tree's groups with each root taken by the canonical provider of its
  // models instead of the provider text they were sent with: roots of one
  // provider merge, and so do their children of the same name and value.
  // Providers, and children under each, keep the order they first appear in.
  function byCanonicalProvider(groups) {
    const roots = [];
    const rootOf = new Map();
    const childOf = new Map();  // parent group -> Map of "name\0value" -> child
    const place = (parent, name, value) => {
      if (!childOf.has(parent)) childOf.set(parent, new Map());
      const children = childOf.get(parent);
      const key = `${name}\0${value}`;
      if (!children.has(key)) {
        const child = {groupName: name, groupValue: value, models: [], children: []};
        children.set(key, child);
        parent.children.push(child);
      }
      return children.get(key);
    };
    const visit = (group, path) => {
      for (const model of group.models || []) {
        const provider = model.provider || '';
        if (!rootOf.has(provider)) {
          const root = {groupName: 'provider', groupValue: provider, models: [], children: []};
          rootOf.set(provider, root);
          roots.push(root);
        }
        let node = rootOf.get(provider);
        for (const step of path) node = place(node, step.name, step.value);
        node.models.push(model);
      }
      for (const child of group.children || []) {
        visit(child, [...path, {name: child.groupName || '', value: child.groupValue || ''}]);
      }
    };
    for (const root of groups) visit(root, []);
    return roots;
  }

  // Lays the answer's models out as rows in the order of the answer and
  // gives every node the range [start, end) of its rows, so that a node's
  // models are a slice and its count is end - start.
  function layOut(answer, shape, canonical) {
    const rows = [];
    const roots = [];
    const visit = (group, label) => {
      const node = {name: group.groupName || '', value: group.groupValue || '', group, start: rows.length};
      const path = label ? `${label} › ${node.value}` : node.value;
      for (const model of group.models || []) rows.push({model, group: path, search: null, index: rows.length});
      node.children = (group.children || []).map((child) => visit(child, path));
      node.end = rows.length;
      return node;
    };
    if (shape === 'tree') {
      const groups = answer.hierarchicalGroups || [];
      for (const group of canonical ? byCanonicalProvider(groups) : groups) roots.push(visit(group, ''));
      return {rows, roots};
    }
    // Flat groups: one node per property, in the order of the answer, with
    // its groups as children.
    const byProperty = new Map();
    for (const group of answer.classifiedGroups || []) {
      const name = group.propertyName || '';
      if (!byProperty.has(name)) byProperty.set(name, []);
      byProperty.get(name).push(group);
    }
    for (const [name, groups] of byProperty) {
      const property = state.catalogue.find((p) => p.name === name);
      const node = {name: 'property', value: property ? property.displayName : name, property: name,
        start: rows.length, children: []};
      for (const group of groups) {
        const child = {name, value: group.propertyValue || '', group, start: rows.length, children: []};
        for (const model of group.models || []) {
          rows.push({model, group: `${name}: ${child.value}`, search: null, index: rows.length});
        }
        child.end = rows.length;
        node.children.push(child);
      }
      node.end = rows.length;
      roots.push(node);
    }
    return {rows, roots};
  }

  // Takes the previous answer away, so that what is shown never belongs to
  // another request than the last one.
  function clearAnswer() {
    state.answer = null;
    state.answerText = '';
    state.sent = null;
    state.sentModels = null;
    state.rows = [];
    state.scoped = [];
    state.scope = null;
    el.summary.hidden = true;
    el.panes.hidden = true;
    el.chart.hidden = true;
    el.empty.hidden = false;
    el.tree.textContent = '';
    el.rows.textContent = '';
    el.chart.textContent = '';
  }

  function show(answer, shape, notice) {
    state.shape = shape;
    state.sort = null;
    el.filter.value = '';
    const view = state.pendingView;
    state.pendingView = null;
    if (view) {
      el.canonical.checked = Boolean(view.canonical);
      el.filter.value = view.filter || '';
      state.sort = view.sort && COLUMNS.some((c) => c.key === view.sort.key)
        ? {key: view.sort.key, descending: Boolean(view.sort.descending)} : null;
      state.hidden = new Set(view.hidden || []);
      renderColumnChooser();
    }
    const said = answer.errorMessage ? `The service says: ${answer.errorMessage}` : '';
    showNotice([notice, said].filter(Boolean).join('\n'));
    el.empty.hidden = true;
    el.summary.hidden = false;
    el.canonicalSwitch.hidden = shape !== 'tree';
    // A new answer starts at its first column and row.
    el.tableWrap.scrollLeft = 0;
    el.tableWrap.scrollTop = 0;
    renderAnswer();
    showTab(view && view.tab === 'chart' ? 'chart' : state.tab);
  }

  // The tree, counts, table and chart of the answer shown, in the view the
  // switches ask for.
  function renderAnswer() {
    const canonical = state.shape === 'tree' && el.canonical.checked;
    const {rows, roots} = layOut(state.answer, state.shape, canonical);
    state.rows = rows;
    state.scope = null;
    el.tree.querySelectorAll('.node-row.selected').forEach((r) => r.classList.remove('selected'));
    renderCounts(state.shape, rows, roots);
    renderNodes(roots, state.shape, canonical);
    renderColumns();
    applyFilter();
    el.chart.textContent = '';  // drawn when shown
    if (state.tab === 'chart') renderChart();
  }

  function showTab(tab) {
    state.tab = tab;
    el.tabModels.setAttribute('aria-selected', String(tab === 'models'));
    el.tabChart.setAttribute('aria-selected', String(tab === 'chart'));
    el.panes.hidden = tab !== 'models';
    el.chart.hidden = tab !== 'chart';
    if (tab === 'chart' && !el.chart.firstChild) renderChart();
  }

  function renderCounts(shape, rows, roots) {
    const counts = [];
    if (shape === 'tree') {
      let types = 0;
      let versions = 0;
      for (const provider of roots) {
        types += provider.children.length;
        for (const type of provider.children) versions += type.children.length;
      }
      // A provider may head more than one root of the tree: it counts once.
      const providers = new Set(roots.map((root) => root.value)).size;
      counts.push(['models', 'Models', rows.length], ['providers', 'Providers', providers],
        ['types', 'Type groups', types], ['versions', 'Version groups', versions]);
    } else {
      const groups = roots.reduce((n, property) => n + property.children.length, 0);
      const distinct = new Set(rows.map((row) => row.model)).size;
      counts.push(['properties', 'Properties', roots.length], ['groups', 'Groups', groups],
        ['entries', 'Models in groups', rows.length]);
      // A model that is in several groups counts once here.
      if (distinct !== rows.length) counts.push(['distinct', 'Distinct models', distinct]);
    }
    el.counts.textContent = '';
    for (const [key, title, value] of counts) {
      const item = document.createElement('div');
      item.className = 'count';
      const dt = document.createElement('dt');
      dt.textContent = title;
      const dd = document.createElement('dd');
      dd.textContent = value.toLocaleString('en-US');
      dd.dataset.test = `count-${key}`;
      dd.dataset.value = String(value);
      item.append(dt, dd);
      el.counts.append(item);
    }
  }

  // ---- The tree -------------------------------------------------------

  function renderNodes(roots, shape, canonical) {
    el.groupsTitle.textContent = shape === 'tree' ? (canonical ? 'Tree by provider' : 'Tree') : 'Groups';
    el.tree.textContent = '';
    if (roots.length === 0) {
      const none = document.createElement('p');
      none.className = 'hint';
      none.textContent = 'No groups in this answer.';
      el.tree.append(none);
      return;
    }
    const list = document.createElement('ul');
    list.className = 'nodes';
    appendBatch(list, roots, 0, (node) => nodeItem(node, 0));
    el.tree.append(list);
    // Flat groups are few per property: show them opened.
    if (shape === 'groups') list.querySelectorAll(':scope > li > .node-row > .toggle').forEach((b) => b.click());
  }

  // Appends items for `items` from `from` on, CHILDREN_PER_BATCH at a time,
  // with a button for the next batch.
  function appendBatch(list, items, from, makeItem) {
    const to = Math.min(items.length, from + CHILDREN_PER_BATCH);
    const fragment = document.createDocumentFragment();
    for (let i = from; i < to; i++) fragment.append(makeItem(items[i]));
    if (to < items.length) {
      const li = document.createElement('li');
      li.className = 'more';
      const more = document.createElement('button');
      more.type = 'button';
      more.className = 'link-button';
      more.textContent = `Show ${Math.min(CHILDREN_PER_BATCH, items.length - to)} more of ${items.length - to}`;
      more.addEventListener('click', () => {
        li.remove();
        appendBatch(list, items, to, makeItem);
      });
      li.append(more);
      fragment.append(li);
    }
    list.append(fragment);
  }

  function nodeItem(node, depth) {
    const li = document.createElement('li');
    li.className = 'node';
    const row = document.createElement('div');
    row.className = 'node-row';
    const toggle = document.createElement('button');
    toggle.type = 'button';
    toggle.className = 'toggle';
    toggle.setAttribute('aria-expanded', 'false');
    toggle.dataset.test = 'node';
    toggle.dataset.name = node.property ? 'property' : node.name;
    toggle.dataset.value = node.property || node.value;
    toggle.dataset.count = String(node.end - node.start);
    const caret = document.createElement('span');
    caret.className = 'caret';
    caret.setAttribute('aria-hidden', 'true');
    const kind = document.createElement('span');
    kind.className = 'kind';
    kind.textContent = node.property ? 'property' : node.name;
    const value = document.createElement('span');
    value.className = 'value';
    value.textContent = node.value || '(none)';
    value.title = value.textContent;
    toggle.append(caret, kind, value);
    const count = document.createElement('span');
    count.className = 'node-count';
    count.textContent = node.property ? `${node.children.length} groups` : (node.end - node.start).toLocaleString('en-US');
    const showButton = document.createElement('button');
    showButton.type = 'button';
    showButton.className = 'show';
    showButton.textContent = 'Show';
    showButton.setAttribute('aria-label', `Show the models of ${node.value || 'this group'} in the table`);
    showButton.addEventListener('click', () => {
      setScope({start: node.start, end: node.end, label: node.property ? node.value : `${node.name}: ${node.value}`});
      el.tree.querySelectorAll('.node-row.selected').forEach((r) => r.classList.remove('selected'));
      row.classList.add('selected');
    });
    row.append(toggle, count, showButton);
    li.append(row);

    let children = null;
    toggle.addEventListener('click', () => {
      const open = toggle.getAttribute('aria-expanded') !== 'true';
      toggle.setAttribute('aria-expanded', String(open));
      if (open && !children) {
        // Built on the first opening only.
        children = document.createElement('ul');
        children.className = 'nodes';
        appendBatch(children, node.children, 0, (child) => nodeItem(child, depth + 1));
        const ownModels = node.group ? node.group.models || [] : [];
        appendBatch(children, ownModels, 0, modelItem);
        li.append(children);
      }
      if (children) children.hidden = !open;
    });
    return li;
  }

  function modelItem(model) {
    const li = make('li', 'leaf');
    const context = model.contextSize
      ? make('span', 'leaf-context', Number(model.contextSize).toLocaleString('en-US'))
      : make('span', 'leaf-context unknown', 'unknown');
    context.title = 'Context size (tokens)';
    li.append(make('span', 'leaf-id', model.id || '(no id)'), context);
    return li;
  }

  // ---- The table ------------------------------------------------------

  function columnsOfShape() {
    return COLUMNS.filter((column) => !column.groupsOnly || state.shape === 'groups');
  }

  function visibleColumns() {
    return columnsOfShape().filter((column) => !state.hidden.has(column.key));
  }

  // The text a cell shows: unknown values say so.
  function cellText(column, row) {
    const value = column.get(row);
    switch (column.kind) {
      case 'number': return value ? value.toLocaleString('en-US') : 'unknown';
      case 'flag': return value ? '✓' : '';
      case 'list': return value.length ? value.join(', ') : 'none';
      default: return value || 'unknown';
    }
  }

  // The value a column sorts by; null for an unknown value, which sorts last
  // whichever the direction.
  function sortValue(column, row) {
    const value = column.get(row);
    switch (column.kind) {
      case 'number': return value || null;
      case 'flag': return value ? 1 : 0;
      case 'list': return value.length ? value.join(', ') : null;
      default: return value || null;
    }
  }

  function renderColumnChooser() {
    el.columnList.textContent = '';
    for (const column of COLUMNS) {
      if (column.key === 'id') continue;  // the row's handle: always shown
      const label = document.createElement('label');
      label.className = 'choice';
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.id = `column-${column.key}`;
      box.checked = !state.hidden.has(column.key);
      box.addEventListener('change', () => {
        if (box.checked) state.hidden.delete(column.key);
        else state.hidden.add(column.key);
        renderColumns();
        renderPage();
      });
      label.append(box, ` ${column.title}${column.groupsOnly ? ' (flat groups)' : ''}`);
      el.columnList.append(label);
    }
  }

  function renderColumns() {
    el.columns.textContent = '';
    for (const column of visibleColumns()) {
      const th = document.createElement('th');
      th.scope = 'col';
      th.dataset.key = column.key;
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'sort';
      button.textContent = column.title;
      button.addEventListener('click', () => sortBy(column.key));
      th.append(button);
      const sorted = state.sort && state.sort.key === column.key;
      th.setAttribute('aria-sort', sorted ? (state.sort.descending ? 'descending' : 'ascending') : 'none');
      el.columns.append(th);
    }
  }

  function sortBy(key) {
    const descending = Boolean(state.sort && state.sort.key === key && !state.sort.descending);
    state.sort = {key, descending};
    renderColumns();
    sortScoped();
    state.page = 0;
    renderPage();
  }

  // Texts compare as people read them: "GPT 4" before "GPT 10", "3.5"
  // before "10.0".
  const collator = new Intl.Collator('en', {numeric: true, sensitivity: 'base'});

  function sortScoped() {
    if (!state.sort) return;
    const column = COLUMNS.find((c) => c.key === state.sort.key);
    const keyed = state.scoped.map((row) => ({row, index: row.index, key: sortValue(column, row)}));
    const direction = state.sort.descending ? -1 : 1;
    keyed.sort((a, b) => {
      if (a.key === null || b.key === null) {
        if (a.key !== b.key) return a.key === null ? 1 : -1;
        return a.index - b.index;
      }
      const order = typeof a.key === 'string' ? collator.compare(a.key, b.key) : a.key - b.key;
      return order !== 0 ? direction * order : a.index - b.index;  // ties keep the answer's order
    });
    state.scoped = keyed.map((entry) => entry.row);
  }

  function searchText(row) {
    if (row.search === null) {
      const parts = SEARCHED.map((field) => row.model[field] || '');
      parts.push(...(row.model.capabilities || []));
      // The group is a column of the table only with flat groups.
      if (state.shape === 'groups') parts.push(row.group);
      row.search = parts.join('\n').toLowerCase();
    }
    return row.search;
  }

  function setScope(scope) {
    state.scope = scope;
    applyFilter();
  }

  // The rows of the scope whose fields hold every word of the filter.
  function applyFilter() {
    const words = el.filter.value.toLowerCase().split(/\s+/).filter(Boolean);
    const inScope = state.scope ? state.rows.slice(state.scope.start, state.scope.end) : state.rows;
    state.scoped = words.length === 0 ? inScope.slice()
      : inScope.filter((row) => {
        const text = searchText(row);
        return words.every((word) => text.includes(word));
      });
    sortScoped();
    state.page = 0;
    el.scope.textContent = state.scope ? `in ${state.scope.label}` : '';
    el.showAll.hidden = !state.scope;
    renderPage();
  }

  function smallButton(text, label, onClick) {
    const button = make('button', 'row-button', text);
    button.type = 'button';
    button.setAttribute('aria-label', label);
    button.title = label;
    button.addEventListener('click', onClick);
    return button;
  }

  function idCell(row) {
    const td = make('td', 'id-cell');
    const line = make('div', 'id-line');
    const tools = make('span', 'row-tools');
    tools.append(
      smallButton('Copy', `Copy the id ${row.model.id || ''}`, () => copyText(row.model.id || '', `the id ${row.model.id}`)),
      smallButton('Why', `Why ${row.model.id || 'this model'} is classified so`, () => explain(row.model)));
    line.append(make('span', 'id', row.model.id || '(no id)'), tools);
    td.append(line);
    return td;
  }

  function renderPage() {
    const total = state.scoped.length;
    const pages = Math.max(1, Math.ceil(total / PAGE_SIZE));
    state.page = Math.min(state.page, pages - 1);
    const first = state.page * PAGE_SIZE;
    const last = Math.min(total, first + PAGE_SIZE);
    const columns = visibleColumns();
    const fragment = document.createDocumentFragment();
    for (let i = first; i < last; i++) {
      const row = state.scoped[i];
      const tr = document.createElement('tr');
      for (const column of columns) {
        if (column.kind === 'id') {
          tr.append(idCell(row));
          continue;
        }
        const td = document.createElement('td');
        td.dataset.key = column.key;
        td.textContent = cellText(column, row);
        if (column.kind === 'flag') {
          td.className = 'flag';
          td.title = column.get(row) ? column.title : `not ${column.title.toLowerCase()}`;
        } else if (sortValue(column, row) === null) {
          td.className = 'unknown';
        } else if (column.kind === 'number') {
          td.className = 'number';
        }
        tr.append(td);
      }
      fragment.append(tr);
    }
    el.rows.textContent = '';
    if (total === 0) {
      const tr = document.createElement('tr');
      const td = document.createElement('td');
      td.colSpan = columns.length;
      td.className = 'none';
      td.textContent = state.rows.length === 0 ? 'The answer holds no models.' : 'No model matches the filter.';
      tr.append(td);
      fragment.append(tr);
    }
    el.rows.append(fragment);
    const inScope = state.scope ? state.scope.end - state.scope.start : state.rows.length;
    el.pageInfo.textContent = total === 0 ? '0 models'
      : `${(first + 1).toLocaleString('en-US')}–${last.toLocaleString('en-US')} of ${total.toLocaleString('en-US')}` +
        (total !== inScope ? ` (filtered from ${inScope.toLocaleString('en-US')})` : '');
    el.pageInfo.dataset.total = String(total);
    el.pagePrev.disabled = state.page === 0;
    el.pageNext.disabled = state.page >= pages - 1;
  }

  // ---- The chart ------------------------------------------------------

  // [label, count] of the models by `key`, the largest count first.
  function tally(models, key) {
    const counts = new Map();
    for (const model of models) {
      const value = key(model);
      counts.set(value, (counts.get(value) || 0) + 1);
    }
    return [...counts].sort((a, b) => b[1] - a[1] || collator.compare(a[0], b[0]));
  }

  function contextBucket(model) {
    const size = Number(model.contextSize || 0);
    if (!size) return 'unknown';
    return CONTEXT_BUCKETS.find((bucket) => size <= bucket.upTo).label;
  }

  function svgElement(name, attributes) {
    const node = document.createElementNS(SVG, name);
    for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, String(value));
    return node;
  }

  // A horizontal bar chart of [label, count] entries as inline SVG.
  function barChart(key, title, entries) {
    const figure = make('figure', 'bar-chart');
    figure.dataset.chart = key;
    figure.append(make('figcaption', '', title));
    const barHeight = 20;
    const gap = 6;
    const labelWidth = Math.min(170, 14 + 7.2 * Math.max(...entries.map(([label]) => label.length), 4));
    const width = 460;
    const countWidth = 56;
    const barSpace = width - labelWidth - countWidth;
    const max = Math.max(1, ...entries.map(([, count]) => count));
    const height = entries.length * (barHeight + gap);
    const svg = svgElement('svg', {viewBox: `0 0 ${width} ${Math.max(height, barHeight)}`, role: 'img',
      'aria-label': title, width: '100%'});
    entries.forEach(([label, count], index) => {
      const y = index * (barHeight + gap);
      const group = svgElement('g', {'data-test': 'bar', 'data-label': label, 'data-count': count});
      const tip = svgElement('title', {});
      tip.textContent = `${label}: ${count.toLocaleString('en-US')} model${count === 1 ? '' : 's'}`;
      const name = svgElement('text', {x: labelWidth - 8, y: y + barHeight / 2, class: 'bar-label',
        'text-anchor': 'end', 'dominant-baseline': 'central'});
      name.textContent = label.length > 22 ? `${label.slice(0, 21)}…` : label;
      const bar = svgElement('rect', {x: labelWidth, y, height: barHeight, rx: 3,
        width: count ? Math.max(2, (barSpace * count) / max) : 0,
        class: label === 'unknown' ? 'bar unknown-bar' : 'bar'});
      const figureText = svgElement('text', {x: labelWidth + (barSpace * count) / max + 6, y: y + barHeight / 2,
        class: 'bar-count', 'dominant-baseline': 'central'});
      figureText.textContent = count.toLocaleString('en-US');
      group.append(tip, name, bar, figureText);
      svg.append(group);
    });
    figure.append(svg);
    return figure;
  }

  // Models per provider, per type and per context size: each model of the
  // answer once, however many groups hold it.
  function renderChart() {
    const models = [...new Set(state.rows.map((row) => row.model))];
    el.chart.textContent = '';
    const head = make('p', 'hint', `${models.length.toLocaleString('en-US')} models of the answer, each counted once.`);
    const charts = make('div', 'charts');
    const buckets = tally(models, contextBucket);
    const inOrder = [...CONTEXT_BUCKETS.map((bucket) => bucket.label), 'unknown']
      .map((label) => [label, (buckets.find(([l]) => l === label) || [label, 0])[1]]);
    charts.append(
      barChart('provider', 'Models per provider', tally(models, (m) => m.provider || 'unknown')),
      barChart('type', 'Models per type', tally(models, (m) => m.type || 'unknown')),
      barChart('context', 'Models per context size (tokens)', inOrder));
    el.chart.append(head, charts);
  }

  // ---- Why ------------------------------------------------------------

  // The models of the input that gave the answer, as they were sent.
  function sentModels() {
    if (!state.sentModels) {
      const input = parseInput(state.sent.text);
      state.sentModels = state.sent.ignoreUnknown ? withoutUnknownMembers(input).models : input.models;
    }
    return state.sentModels;
  }

  // Asks the service why it classified `model` as it did: the model as it
  // was sent goes to POST /v1/models:explain, a classify body of one model.
  async function explain(model) {
    const asked = ++state.explaining;
    el.whyTitle.textContent = `Why: ${model.id || '(no id)'}`;
    el.whyBody.textContent = '';
    el.whyBody.append(make('p', 'hint', 'Asking the service…'));
    if (!el.why.open) el.why.showModal();
    let sent;
    try {
      sent = sentModels().find((m) => isObject(m) && m.id === model.id) || {id: model.id};
    } catch (e) {
      sent = {id: model.id};
    }
    let response;
    let text;
    try {
      ({response, text} = await post('v1/models:explain', 'application/json', JSON.stringify({models: [sent]})));
    } catch (e) {
      if (asked === state.explaining) whyMessage(`The service could not be reached: ${e.message}`, 'error');
      return;
    }
    if (asked !== state.explaining) return;  // another model was asked for meanwhile
    if (response.status === 404) {
      whyMessage('Explanations are not available from this service.', 'unavailable');
      return;
    }
    if (!response.ok) {
      whyMessage(apiErrorText(response, text), 'error');
      return;
    }
    let answer;
    try {
      answer = JSON.parse(text);
    } catch (e) {
      whyMessage(`The answer is not valid JSON: ${e.message}`, 'error');
      return;
    }
    const explained = (answer.models || [])[0];
    if (!explained) {
      whyMessage(answer.errorMessage ? `The service says: ${answer.errorMessage}` : 'The answer explains no model.',
        'error');
      return;
    }
    renderWhy(explained);
  }

  function whyMessage(text, kind) {
    el.whyBody.textContent = '';
    const p = make('p', kind === 'error' ? 'message error' : 'hint', text);
    p.dataset.test = `why-${kind}`;
    el.whyBody.append(p);
  }

  function renderWhy(explained) {
    el.whyBody.textContent = '';
    const facts = make('dl', 'why-facts');
    const fact = (term, value, test) => {
      if (!value) return;
      const dd = make('dd', '', value);
      dd.dataset.test = test;
      facts.append(make('dt', '', term), dd);
    };
    fact('Identifier', explained.id, 'why-id');
    fact('Read as', explained.normalizedId, 'why-normalized');
    fact('Left out', explained.removed, 'why-removed');
    const table = make('table', 'why-table');
    const head = make('tr');
    for (const title of ['Field', 'Value', 'Source', 'Detail']) {
      const th = make('th', '', title);
      th.scope = 'col';
      head.append(th);
    }
    const thead = make('thead');
    thead.append(head);
    const tbody = make('tbody');
    for (const field of explained.fields || []) {
      const tr = make('tr');
      tr.dataset.test = 'why-field';
      tr.dataset.field = field.field || '';
      const source = field.source || '';
      const badge = make('span', `source source-${source.replace(/[^a-z]/g, '') || 'none'}`, source || 'unknown');
      const value = field.value ? make('td', '', field.value) : make('td', 'unknown', 'unknown');
      const sourceCell = make('td');
      sourceCell.append(badge);
      tr.append(make('td', '', field.field || ''), value, sourceCell, make('td', '', field.detail || ''));
      tbody.append(tr);
    }
    table.append(thead, tbody);
    el.whyBody.append(facts, table);
  }

  // ---- Links ----------------------------------------------------------

  async function deflate(text) {
    const stream = new Blob([text]).stream().pipeThrough(new CompressionStream('deflate-raw'));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  }

  async function inflate(bytes) {
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate-raw'));
    return new Response(stream).text();
  }

  function toBase64Url(bytes) {
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }

  function fromBase64Url(text) {
    const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
    return Uint8Array.from(binary, (c) => c.charCodeAt(0));
  }

  // The input that gave the answer and the view of it, as the fragment of
  // the page's address: the service keeps nothing.
  async function linkFragment() {
    const link = {
      input: state.sent.text, mode: state.sent.mode, ignoreUnknown: state.sent.ignoreUnknown,
      criteria: state.sent.criteria,
      view: {tab: state.tab, canonical: el.canonical.checked, filter: el.filter.value, sort: state.sort,
        hidden: [...state.hidden]},
    };
    return LINK_PREFIX + toBase64Url(await deflate(JSON.stringify(link)));
  }

  async function copyLink() {
    if (!state.sent) return;
    const fragment = await linkFragment();
    const url = location.href.replace(/#.*$/, '') + fragment;
    if (url.length > MAX_LINK_CHARACTERS) {
      showError(`The input is too large for a link (${url.length.toLocaleString('en-US')} characters).`);
      return;
    }
    history.replaceState(null, '', fragment);
    await copyText(url, 'the link');
  }

  // Fills the form from a link and asks for its answer; its view is applied
  // to that answer.
  async function openLink() {
    if (!location.hash.startsWith(LINK_PREFIX)) return;
    let link;
    try {
      link = JSON.parse(await inflate(fromBase64Url(location.hash.slice(LINK_PREFIX.length))));
    } catch (e) {
      showError(`The link could not be read: ${e.message}`);
      return;
    }
    clearFile();
    if ((link.input || '').length > EDITABLE_FILE_BYTES) holdFile('the linked input', link.input);
    else el.input.value = link.input || '';
    el.ignoreUnknown.checked = Boolean(link.ignoreUnknown);
    (link.mode === 'groups' ? el.shapeGroups : el.shapeTree).checked = true;
    const c = link.criteria || {};
    const properties = new Set(c.properties || []);
    el.properties.querySelectorAll('input[type=checkbox]').forEach((box) => { box.checked = properties.has(box.value); });
    el.minContext.value = String(c.minContextSize || 0);
    el.includeExperimental.checked = Boolean(c.includeExperimental);
    el.includeDeprecated.checked = Boolean(c.includeDeprecated);
    el.hierarchical.checked = Boolean(c.hierarchical);
    syncCriteria();
    state.pendingView = link.view || {};
    await run();
  }

  // ---- Copy and export ------------------------------------------------

  async function copyText(text, what) {
    try {
      await navigator.clipboard.writeText(text);
    } catch (e) {
      // Without the clipboard API (an address that is not secure, or a
      // browser that refuses): the selection of a hidden text box.
      const box = document.createElement('textarea');
      box.value = text;
      box.className = 'visually-hidden';
      document.body.append(box);
      box.select();
      const copied = document.execCommand('copy');
      box.remove();
      if (!copied) {
        showError(`The browser would not copy ${what}.`);
        return;
      }
    }
    setStatus(`Copied ${what}.`);
  }

  function saveFile(name, type, text) {
    const url = URL.createObjectURL(new Blob([text], {type}));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  }

  function download() {
    if (state.answerText) saveFile(state.answerName, 'application/json', state.answerText);
  }

  // A field of CSV (RFC 4180): quoted when it holds a comma, a quote or a
  // line end.
  function csvField(text) {
    return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
  }

  // The value a CSV cell holds: the field itself, empty when unknown, so
  // that a spreadsheet reads the context as a number.
  function csvValue(column, row) {
    const value = column.get(row);
    switch (column.kind) {
      case 'number': return value ? String(value) : '';
      case 'flag': return value ? 'true' : 'false';
      case 'list': return value.join(', ');
      default: return value;
    }
  }

  // The table as CSV: every row that passes the scope and the filter, in
  // the order shown, with the columns chosen.
  function exportCsv() {
    const columns = visibleColumns();
    const lines = [columns.map((column) => csvField(column.title)).join(',')];
    for (const row of state.scoped) lines.push(columns.map((column) => csvField(csvValue(column, row))).join(','));
    saveFile('models.csv', 'text/csv', `${lines.join('\r\n')}\r\n`);
  }

  // ---- Helpers --------------------------------------------------------

  function formatBytes(n) {
    if (n < 1024) return `${n} bytes`;
    if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
    return `${(n / 1024 / 1024).toFixed(1)} MB`;
  }

  function formatMs(ms) {
    return ms < 1000 ? `${Math.round(ms)} ms` : `${(ms / 1000).toFixed(2)} s`;
  }

  // ---- Wiring ---------------------------------------------------------

  el.form.addEventListener('submit', (event) => {
    event.preventDefault();
    run();
  });
  el.input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      run();
    }
  });
  el.shapeTree.addEventListener('change', syncCriteria);
  el.shapeGroups.addEventListener('change', syncCriteria);
  el.hierarchical.addEventListener('change', syncCriteria);
  el.example.addEventListener('click', () => {
    clearFile();
    el.input.value = EXAMPLE;
    el.input.focus();
  });
  el.file.addEventListener('change', () => readFile(el.file.files[0]));
  el.fileClear.addEventListener('click', () => {
    clearFile();
    el.input.focus();
  });
  for (const type of ['dragenter', 'dragover']) {
    el.dropZone.addEventListener(type, (event) => {
      event.preventDefault();
      el.dropZone.classList.add('active');
    });
  }
  for (const type of ['dragleave', 'drop']) {
    el.dropZone.addEventListener(type, () => el.dropZone.classList.remove('active'));
  }
  // A file dropped anywhere on the page is read, not opened by the browser
  // in place of the page.
  window.addEventListener('dragover', (event) => event.preventDefault());
  window.addEventListener('drop', (event) => {
    event.preventDefault();
    el.dropZone.classList.remove('active');
    if (event.dataTransfer && event.dataTransfer.files.length > 0) readFile(event.dataTransfer.files[0]);
  });
  el.download.addEventListener('click', download);
  el.copyJson.addEventListener('click', () => copyText(state.answerText, 'the answer JSON'));
  el.copyLink.addEventListener('click', copyLink);
  el.exportCsv.addEventListener('click', exportCsv);
  el.tabModels.addEventListener('click', () => showTab('models'));
  el.tabChart.addEventListener('click', () => showTab('chart'));
  el.canonical.addEventListener('change', () => {
    if (state.answer) renderAnswer();
  });
  el.showAll.addEventListener('click', () => {
    el.tree.querySelectorAll('.node-row.selected').forEach((r) => r.classList.remove('selected'));
    setScope(null);
  });
  let filterTimer = 0;
  el.filter.addEventListener('input', () => {
    clearTimeout(filterTimer);
    filterTimer = setTimeout(applyFilter, FILTER_DELAY_MS);
  });
  el.pagePrev.addEventListener('click', () => {
    state.page = Math.max(0, state.page - 1);
    renderPage();
  });
  el.pageNext.addEventListener('click', () => {
    state.page += 1;
    renderPage();
  });
  // A link opened over the page changes only the fragment.
  window.addEventListener('hashchange', openLink);
  el.whyClose.addEventListener('click', () => el.why.close());
  // A click on the backdrop, outside the dialog's box, closes it.
  el.why.addEventListener('click', (event) => {
    if (event.target === el.why) el.why.close();
  });

  syncCriteria();
  renderColumnChooser();
  loadKnowledge();
  loadProperties().then(() => {
    syncCriteria();
    return openLink();
  });
})();
