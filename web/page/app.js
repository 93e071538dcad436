// The page of the model classification service: sends the models the user
// gives to the service's JSON API (same origin) and shows the answer as a
// tree or as groups, with a table of every model. Plain JavaScript, no
// dependencies; every text from an answer goes into the page as text, never
// as markup.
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

  // The table's columns: every field the service derives for a model.
  const COLUMNS = [
    {key: 'group', title: 'Group', groupsOnly: true, text: (row) => row.group},
    {key: 'id', title: 'Id', text: (row) => row.model.id || ''},
    {key: 'provider', title: 'Provider', text: (row) => row.model.provider || ''},
    {key: 'family', title: 'Family', text: (row) => row.model.family || ''},
    {key: 'series', title: 'Series', text: (row) => row.model.series || ''},
    {key: 'type', title: 'Type', text: (row) => row.model.type || ''},
    {key: 'variant', title: 'Variant', text: (row) => row.model.variant || ''},
    {key: 'version', title: 'Version', text: (row) => row.model.version || ''},
    {key: 'contextSize', title: 'Context', numeric: true, value: (row) => Number(row.model.contextSize || 0),
      text: (row) => (row.model.contextSize ? Number(row.model.contextSize).toLocaleString('en-US') : '—')},
    {key: 'capabilities', title: 'Capabilities', text: (row) => (row.model.capabilities || []).join(', ')},
    {key: 'isMultimodal', title: 'Multimodal', flag: true, value: (row) => Boolean(row.model.isMultimodal)},
    {key: 'isExperimental', title: 'Experimental', flag: true, value: (row) => Boolean(row.model.isExperimental)},
    {key: 'isDefault', title: 'Default', flag: true, value: (row) => Boolean(row.model.isDefault)},
    {key: 'name', title: 'Name', text: (row) => row.model.displayName || row.model.name || ''},
  ];
  // The fields the filter box searches.
  const SEARCHED = ['id', 'displayName', 'name', 'provider', 'family', 'series', 'type', 'variant', 'version'];

  const $ = (id) => document.getElementById(id);
  const el = {
    form: $('request-form'), input: $('input'), file: $('file'), dropZone: $('drop-zone'),
    fileInfo: $('file-info'), fileName: $('file-name'), fileClear: $('file-clear'), example: $('example'),
    shapeTree: $('shape-tree'), shapeGroups: $('shape-groups'), criteria: $('criteria'),
    properties: $('properties'), minContext: $('min-context'), includeExperimental: $('include-experimental'),
    includeDeprecated: $('include-deprecated'), hierarchical: $('hierarchical'), run: $('run'),
    error: $('error'), notice: $('notice'), status: $('status'), empty: $('empty'),
    summary: $('summary'), counts: $('counts'), download: $('download'), panes: $('panes'),
    groupsTitle: $('groups-title'), showAll: $('show-all'), tree: $('tree'), scope: $('scope'),
    filter: $('filter'), columns: $('columns'), rows: $('rows'), pagePrev: $('page-prev'),
    pageInfo: $('page-info'), pageNext: $('page-next'),
  };

  const state = {
    catalogue: [],       // availableProperties of GET /v1/properties
    heldFile: null,      // {name, text} of a file too large for the text box
    inFlight: null,      // the AbortController of the running request
    answerText: '',      // the answer as received, for the download
    answerName: '',
    shape: 'tree',       // the shape of the answer shown: 'tree' or 'groups'
    rows: [],            // every row of the answer: {model, group, search}
    scope: null,         // {start, end, label} of the node chosen, or null for all
    scoped: [],          // the rows of the scope that pass the filter, sorted
    sort: null,          // {key, descending}
    page: 0,
  };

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

  function isJson(text) {
    const first = firstCharacter(text);
    return first === '{' || first === '[';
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

  // The models of the input as objects for a grouping request; throws an
  // Error whose message says what is wrong.
  function modelsOfInput(text) {
    if (!isJson(text)) return identifiers(text).map((id) => ({id}));
    let value;
    try {
      value = JSON.parse(text.replace(/^\uFEFF/, ''));
    } catch (e) {
      throw new Error(`The input is not valid JSON: ${e.message}`);
    }
    if (Array.isArray(value)) return value;
    if (value !== null && typeof value === 'object') {
      if (value.models === undefined) return [];
      if (Array.isArray(value.models)) return value.models;
    }
    throw new Error('The input must be {"models": [...]}, an array of models, or identifiers one per line.');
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

  // ---- Properties -----------------------------------------------------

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
      return `The service answered HTTP ${response.status} (${code}): ${body.message}`;
    }
    const snippet = text.trim().slice(0, 300);
    return `The service answered HTTP ${response.status} ${response.statusText}${snippet ? `: ${snippet}` : ''}`;
  }

  function buildRequest() {
    const text = inputText();
    if (el.shapeTree.checked) {
      return {
        path: 'v1/models:classify',
        contentType: isJson(text) ? 'application/json' : 'text/plain; charset=utf-8',
        body: text,
        shape: 'tree',
        name: 'classification.json',
      };
    }
    const request = {models: modelsOfInput(text), criteria: criteria()};
    return {
      path: 'v1/models:group',
      contentType: 'application/json',
      body: JSON.stringify(request),
      shape: request.criteria.hierarchical ? 'tree' : 'groups',
      name: 'groups.json',
    };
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
      response = await fetch(request.path, {
        method: 'POST',
        headers: {'Content-Type': request.contentType, Accept: 'application/json'},
        body: request.body,
        signal: controller.signal,
      });
      text = await response.text();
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
    state.answerText = text;
    state.answerName = request.name;
    show(answer, request.shape);
    setStatus(`Answered in ${formatMs(elapsed)}, ${formatBytes(text.length)} of JSON.`);
  }

  function failed(message) {
    clearAnswer();
    showError(message);
    setStatus('');
  }

  // ---- The answer -----------------------------------------------------

  // Lays the answer's models out as rows in the order of the answer and
  // gives every node the range [start, end) of its rows, so that a node's
  // models are a slice and its count is end - start.
  function layOut(answer, shape) {
    const rows = [];
    const roots = [];
    const visit = (group, label) => {
      const node = {name: group.groupName || '', value: group.groupValue || '', group, start: rows.length};
      const path = label ? `${label} › ${node.value}` : node.value;
      for (const model of group.models || []) rows.push({model, group: path, search: null});
      node.children = (group.children || []).map((child) => visit(child, path));
      node.end = rows.length;
      return node;
    };
    if (shape === 'tree') {
      for (const group of answer.hierarchicalGroups || []) roots.push(visit(group, ''));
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
          rows.push({model, group: `${name}: ${child.value}`, search: null});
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
    state.answerText = '';
    state.rows = [];
    state.scoped = [];
    state.scope = null;
    el.summary.hidden = true;
    el.panes.hidden = true;
    el.empty.hidden = false;
    el.tree.textContent = '';
    el.rows.textContent = '';
  }

  function show(answer, shape) {
    const {rows, roots} = layOut(answer, shape);
    state.shape = shape;
    state.rows = rows;
    state.scope = null;
    state.sort = null;
    el.filter.value = '';
    showNotice(answer.errorMessage ? `The service says: ${answer.errorMessage}` : '');
    el.empty.hidden = true;
    el.summary.hidden = false;
    el.panes.hidden = false;
    renderCounts(shape, rows, roots);
    renderNodes(roots, shape);
    renderColumns();
    applyFilter();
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

  function renderNodes(roots, shape) {
    el.groupsTitle.textContent = shape === 'tree' ? 'Tree' : 'Groups';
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
    const li = document.createElement('li');
    li.className = 'leaf';
    const id = document.createElement('span');
    id.className = 'leaf-id';
    id.textContent = model.id || '(no id)';
    li.append(id);
    if (model.contextSize) {
      const context = document.createElement('span');
      context.className = 'leaf-context';
      context.textContent = Number(model.contextSize).toLocaleString('en-US');
      li.append(context);
    }
    return li;
  }

  // ---- The table ------------------------------------------------------

  function visibleColumns() {
    return COLUMNS.filter((column) => !column.groupsOnly || state.shape === 'groups');
  }

  function renderColumns() {
    el.columns.textContent = '';
    for (const column of visibleColumns()) {
      const th = document.createElement('th');
      th.scope = 'col';
      if (column.numeric || column.flag) th.className = 'narrow';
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

  function sortScoped() {
    if (!state.sort) return;
    const column = COLUMNS.find((c) => c.key === state.sort.key);
    const value = column.value || column.text;
    const keyed = state.scoped.map((row, index) => ({row, index, key: value(row)}));
    const direction = state.sort.descending ? -1 : 1;
    keyed.sort((a, b) => {
      if (a.key < b.key) return -direction;
      if (a.key > b.key) return direction;
      return a.index - b.index;  // ties keep the answer's order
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
        const td = document.createElement('td');
        if (column.flag) {
          const on = column.value(row);
          td.className = 'flag';
          td.textContent = on ? '✓' : '';
          td.title = on ? column.title : `not ${column.title.toLowerCase()}`;
        } else {
          td.textContent = column.text(row);
          if (column.numeric) td.className = 'number';
          if (column.key === 'id') td.className = 'id';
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

  // ---- Download -------------------------------------------------------

  function download() {
    if (!state.answerText) return;
    const url = URL.createObjectURL(new Blob([state.answerText], {type: 'application/json'}));
    const link = document.createElement('a');
    link.href = url;
    link.download = state.answerName;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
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

  syncCriteria();
  loadProperties().then(syncCriteria);
})();
