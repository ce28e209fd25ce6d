// The dashboard's script: loads the stations from the status endpoint, follows their changes
// with /status?since=N, and draws only the rows in view. Every text from the host (stations,
// language tables, log lines) goes into the page with textContent, never as markup.
'use strict';

(function () {
  const ROW = 82;          // pixels per station row, as .row in the style
  const POLL_MS = 250;     // a change reaches the page within about this plus one snapshot
  const RETRY_MS = 1000;   // while the host does not answer
  const LOG_LINES = 200;
  const TOKEN_KEY = 'quorvel-token';
  const LANGUAGE_KEY = 'quorvel-language';
  // Lamp colours, worst first; an unknown colour ranks between black and green.
  const RANK = { red: 0, 'dark-red': 1, yellow: 2, black: 3, green: 5 };
  const COUNT_ORDER = ['green', 'yellow', 'dark-red', 'red', 'black'];

  // The page's own words come from the host's language tables (@Dashboard.KEY), the English
  // table standing in for a key another table lacks. These few are shown before the tables
  // have come (or when they cannot come: no host, no token yet).
  const BEFORE_TABLES = {
    Title: 'Quorvel stations',
    Waiting: 'Waiting for the station host…',
    Unreachable: 'The station host does not answer. The page keeps trying and shows the ' +
      'stations again as soon as the host is back.',
    Starting: 'The station host is starting.',
    TokenAsk: 'This station host needs its access token. Enter it to see the stations:',
    TokenWrong: 'The station host did not accept this token. Enter it again:',
    Show: 'Show',
  };

  const $ = (id) => document.getElementById(id);
  const state = {
    host: '',            // the answering process; another one means a fresh start
    sequence: 0,
    time: 0,             // the host's clock at the last answer, Unix seconds
    stations: [],        // by index, as the host numbers them
    view: [],            // indices shown, in order
    dirty: true,         // the view must be filtered and sorted again
    languages: [],
    texts: {},
    english: {},         // the English table, for keys the chosen one lacks
    detail: -1,          // index of the station in the detail, -1: none
    detailShown: null,   // the station's fields the detail shows
    timer: 0,
    pool: [],            // row elements, reused as the list scrolls
    reachable: true,
    everLoaded: false,
  };

  // A word of the page in the chosen language, with {name} filled from `values`.
  function word(key, values) {
    let text = state.texts['@Dashboard.' + key];
    if (typeof text !== 'string') text = state.english['@Dashboard.' + key];
    if (typeof text !== 'string') text = BEFORE_TABLES[key] || key;
    if (values) {
      text = text.replace(/\{(\w+)\}/g, (m, name) =>
        Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : m);
    }
    return text;
  }

  // A language table's text, or the key itself, as the panel shows a missing one.
  function tableText(key) {
    const text = state.texts[key];
    return typeof text === 'string' ? text : key;
  }

  function grouped(n) {
    return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, '\u00a0');
  }

  // --- talking to the host ---------------------------------------------------------------

  class NeedToken extends Error {
    constructor(refused) { super('token'); this.refused = refused; }
  }
  class HttpError extends Error {
    constructor(status, text) { super(text); this.status = status; }
  }

  async function get(path, asText) {
    const headers = {};
    const token = sessionStorage.getItem(TOKEN_KEY);
    if (token) headers.Authorization = 'Bearer ' + token;
    const answer = await fetch(path, { headers: headers, cache: 'no-store' });
    if (answer.status === 401) throw new NeedToken(Boolean(token));
    if (!answer.ok) throw new HttpError(answer.status, await answer.text());
    return asText ? answer.text() : answer.json();
  }

  function banner(text) {
    const b = $('banner');
    b.textContent = text || '';
    b.hidden = !text;
  }

  function askToken(refused) {
    stopPolling();
    if (refused) sessionStorage.removeItem(TOKEN_KEY);
    $('tokentext').textContent = word(refused ? 'TokenWrong' : 'TokenAsk');
    $('tokenok').textContent = word('Show');
    $('tokenform').hidden = false;
    $('token').focus();
  }

  function failed(error) {
    if (error instanceof NeedToken) {
      askToken(error.refused);
      return;
    }
    if (error instanceof HttpError && error.status === 503) {
      banner(word('Starting'));
    } else {
      state.reachable = false;
      banner(word('Unreachable'));
    }
    schedule(RETRY_MS);
  }

  async function loadTexts() {
    const answer = await get('texts');
    state.languages = Array.isArray(answer.languages) ? answer.languages : [];
    const select = $('language');
    select.replaceChildren();
    for (const language of state.languages) {
      const option = document.createElement('option');
      option.value = String(language.code);
      option.textContent = String(language.name || language.code);
      select.appendChild(option);
    }
    const english = state.languages.find((l) => l.code === 'en');
    state.english = english && english.texts && typeof english.texts === 'object'
      ? english.texts : {};
    const wanted = [sessionStorage.getItem(LANGUAGE_KEY), answer.current, 'en'];
    const code = wanted.find((c) => c && state.languages.some((l) => l.code === c));
    chooseLanguage(code || (state.languages[0] && state.languages[0].code) || '');
  }

  function chooseLanguage(code) {
    const language = state.languages.find((l) => l.code === code);
    state.texts = language && language.texts && typeof language.texts === 'object'
      ? language.texts : {};
    $('language').value = code;
    document.documentElement.lang = code || 'en';
    labels();
  }

  // The stations that changed since the last answer; all of them at first and whenever
  // another process answers (the host was started again).
  async function poll() {
    state.timer = 0;
    if (document.hidden) return;
    try {
      const since = state.host ? state.sequence : 0;
      const answer = await get('status?since=' + since + '&host=' +
                               encodeURIComponent(state.host));
      if (answer.host !== state.host || answer.full) {
        if (state.host && answer.host !== state.host) await loadTexts();
        state.stations = [];
        state.host = answer.host;
      }
      // A station that changed once since the last answer comes with the fields it changed.
      for (const s of answer.stations) {
        const before = answer.full ? undefined : state.stations[s.index];
        state.stations[s.index] = before ? Object.assign({}, before, s) : s;
      }
      state.stations.length = answer.total;
      state.sequence = answer.sequence;
      state.time = answer.time;
      if (answer.stations.length > 0 || !state.everLoaded) state.dirty = true;
      state.everLoaded = true;
      if (!state.reachable || !$('banner').hidden) banner('');
      state.reachable = true;
      draw();
      schedule(POLL_MS);
    } catch (error) {
      failed(error);
    }
  }

  function schedule(ms) {
    if (state.timer || document.hidden || !$('tokenform').hidden) return;
    state.timer = setTimeout(poll, ms);
  }

  function stopPolling() {
    if (state.timer) clearTimeout(state.timer);
    state.timer = 0;
  }

  async function start() {
    try {
      await loadTexts();
      await poll();
    } catch (error) {
      failed(error);
    }
  }

  // --- the view: search, filter, order, counts ----------------------------------------------

  function matches(s, needle) {
    if (!needle) return true;
    for (const field of [s.instance, s.designation, s.heading, s.communication_line,
                         s.error_line]) {
      if (typeof field === 'string' && field.toLowerCase().includes(needle)) return true;
    }
    return false;
  }

  function rank(s) {
    return Object.prototype.hasOwnProperty.call(RANK, s.lamp) ? RANK[s.lamp] : 4;
  }

  function rebuildView() {
    const needle = $('search').value.trim().toLowerCase();
    const filter = $('filter').value;
    const view = [];
    for (let i = 0; i < state.stations.length; ++i) {
      const s = state.stations[i];
      if (!s) continue;
      if (filter === 'not-good' && s.lamp === 'green') continue;
      if (filter.startsWith('only-') && s.lamp !== filter.slice(5)) continue;
      if (matches(s, needle)) view.push(i);
    }
    if ($('sort').value === 'worst') {
      // Red and dark-red first, each colour the longest-standing first.
      view.sort((a, b) => {
        const sa = state.stations[a];
        const sb = state.stations[b];
        return rank(sa) - rank(sb) || (sa.lamp_since || 0) - (sb.lamp_since || 0) || a - b;
      });
    }
    state.view = view;
    state.dirty = false;
  }

  function counts() {
    const n = {};
    for (const s of state.stations) if (s) n[s.lamp] = (n[s.lamp] || 0) + 1;
    const box = $('counts');
    box.replaceChildren();
    const colours = COUNT_ORDER.concat(Object.keys(n).filter((c) => !COUNT_ORDER.includes(c)));
    for (const colour of colours) {
      if (!n[colour]) continue;
      if (box.firstChild) box.appendChild(document.createTextNode(', '));
      const span = document.createElement('span');
      span.className = 'n-' + colour;
      span.dataset.colour = colour;
      const name = COUNT_ORDER.includes(colour) ? word('Colour.' + colour) : colour;
      span.textContent = grouped(n[colour]) + ' ' + name;
      box.appendChild(span);
    }
    $('shown').textContent = word('Shown', { shown: grouped(state.view.length),
                                             total: grouped(state.stations.length) });
  }

  // --- drawing -----------------------------------------------------------------------------

  function part(parent, cls, text) {
    const el = document.createElement('div');
    el.className = cls;
    if (text !== undefined) el.textContent = text;
    parent.appendChild(el);
    return el;
  }

  function makeRow() {
    const row = document.createElement('div');
    row.className = 'row';
    const panel = part(row, 'panel');
    const facts = part(row, 'facts');
    row.q = {
      heading: part(panel, 'heading'),
      reset: part(panel, 'btn reset', 'Reset'),
      kommCap: part(panel, 'cap c1'),
      komm: part(panel, 'line c1 komm'),
      lamp: part(panel, 'lamp'),
      errCap: part(panel, 'cap c2'),
      err: part(panel, 'line c2 err'),
      logfile: part(panel, 'btn logfile', 'Log file'),
      level: part(panel, 'btn level'),
      steps: part(facts, 'steps'),
      records: part(facts, 'records'),
      failures: part(facts, 'failures'),
      tick: part(facts, 'tick'),
    };
    row.addEventListener('click', () => openDetail(Number(row.dataset.index)));
    return row;
  }

  // A lamp colour the host names by value (&H00BBGGRR) as a CSS colour.
  function cssColour(name) {
    const m = /^&H([0-9A-Fa-f]{8})$/.exec(String(name));
    if (!m) return '';
    const v = parseInt(m[1], 16);
    return 'rgb(' + (v & 255) + ',' + ((v >> 8) & 255) + ',' + ((v >> 16) & 255) + ')';
  }

  function setText(el, text) {
    const t = text === undefined || text === null ? '' : String(text);
    if (el.textContent !== t) el.textContent = t;
    if (el.title !== t) el.title = t;
  }

  function tickText(s) {
    if (!s.tick_late) return word('TickOnTime');
    const last = Date.parse(s.last_tick) / 1000;
    const seconds = Number.isFinite(last) ? Math.max(0, Math.round(state.time - last)) : '?';
    return word('TickLate', { seconds: seconds });
  }

  // The controller link: the simulated one, or its PLC, up or down, with its last error.
  function controllerText(s) {
    if (!s.controller_plc) return word('Simulated');
    let text = s.controller_plc + ' ' + word(s.controller_up ? 'LinkUp' : 'LinkDown');
    if (s.controller_error) text += ': ' + s.controller_error;
    return text;
  }

  // A time of the host's (Unix seconds) as the browser's local time of day.
  function timeOfDay(unixSeconds) {
    const t = new Date(unixSeconds * 1000);
    const two = (n) => String(n).padStart(2, '0');
    return two(t.getHours()) + ':' + two(t.getMinutes()) + ':' + two(t.getSeconds());
  }

  // The server session: the simulated one, or its broker, connected or not since when, with
  // the cause of its last failed attempt while it is not.
  function serverText(s) {
    if (!s.server_broker) return word('Simulated');
    let text = s.server_broker + ' ' + word(s.server_connected ? 'SessionUp' : 'SessionDown');
    if (s.server_since) text += ' ' + word('Since', { time: timeOfDay(s.server_since) });
    if (!s.server_connected && s.server_error) text += ': ' + s.server_error;
    return text;
  }

  function fillRow(row, index) {
    const s = state.stations[index];
    const q = row.q;
    row.dataset.index = String(index);
    row.dataset.instance = String(s.instance);
    setText(q.heading, s.heading);
    q.reset.classList.toggle('off', !s.reset_enabled);
    setText(q.kommCap, tableText('@Vantrel.System.1'));
    setText(q.komm, s.communication_line);
    q.lamp.className = 'lamp lamp-' + String(s.lamp);
    q.lamp.style.backgroundColor = cssColour(s.lamp);
    q.lamp.title = String(s.lamp);
    setText(q.errCap, tableText('@Vantrel.System.2'));
    setText(q.err, s.error_line);
    q.logfile.classList.toggle('marked', Boolean(s.log_file_marked));
    setText(q.level, s.level);
    setText(q.steps, word('Step') + ' ' + s.step + ' · ' + word('State') + ' ' + s.state + ' · ' +
            word('Status') + ' ' + s.status);
    setText(q.records, word('Records', { to_controller: s.records_to_controller,
                                         to_server: s.records_to_server }));
    setText(q.failures, word('Failures', { failures: s.failures_reported,
                                           attempts: s.connection_attempts }));
    let tick = tickText(s);
    tick += ' · ' + word('Controller') + ' ' + controllerText(s);
    tick += ' · ' + word('Server') + ' ' + serverText(s);
    setText(q.tick, tick);
    q.tick.classList.toggle('late', Boolean(s.tick_late));
  }

  // Only the rows in view (and a few beyond) are in the document.
  function drawRows() {
    const list = $('list');
    const spacer = $('spacer');
    spacer.style.height = (state.view.length * ROW) + 'px';
    const first = Math.max(0, Math.floor(list.scrollTop / ROW) - 2);
    const count = Math.ceil(list.clientHeight / ROW) + 4;
    const last = Math.min(state.view.length, first + count);
    while (state.pool.length < last - first) {
      const row = makeRow();
      state.pool.push(row);
      spacer.appendChild(row);
    }
    let used = 0;
    for (let v = first; v < last; ++v, ++used) {
      const row = state.pool[used];
      if (!row.isConnected) spacer.appendChild(row);
      row.style.transform = 'translateY(' + (v * ROW) + 'px)';
      fillRow(row, state.view[v]);
    }
    for (let i = used; i < state.pool.length; ++i) {
      if (state.pool[i].isConnected) state.pool[i].remove();
    }
  }

  let frame = 0;
  function draw() {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      if (state.dirty) rebuildView();
      counts();
      drawRows();
      if (state.detail >= 0) fillDetail();
    });
  }

  // The page's words in the chosen language.
  function labels() {
    document.title = word('Title');
    $('title').textContent = word('Title');
    $('search').placeholder = word('Search');
    $('search').title = word('Search');
    const options = (select, items) => {
      const value = select.value;
      select.replaceChildren();
      for (const [v, text] of items) {
        const o = document.createElement('option');
        o.value = v;
        o.textContent = text;
        select.appendChild(o);
      }
      select.value = value || items[0][0];
    };
    options($('filter'), [['all', word('All')], ['not-good', word('NotGood')]].concat(
      COUNT_ORDER.map((c) => ['only-' + c, word('OnlyColour', { colour: word('Colour.' + c) })])));
    options($('sort'), [['host', word('HostOrder')], ['worst', word('WorstFirst')]]);
    $('detailclose').title = word('Close');
    $('detaillogtitle').textContent = word('LogLines');
    if (!$('tokenform').hidden) $('tokenok').textContent = word('Show');
    if (!state.everLoaded && state.reachable) banner(word('Waiting'));
    draw();
  }

  // --- the station detail ------------------------------------------------------------------

  async function openDetail(index) {
    const s = state.stations[index];
    if (!s) return;
    state.detail = index;
    state.detailShown = null;
    $('detail').hidden = false;
    fillDetail();
    const log = $('detaillog');
    log.textContent = '…';
    try {
      const text = await get('log/' + encodeURIComponent(s.instance) + '?lines=' + LOG_LINES,
                             true);
      if (state.detail === index) log.textContent = text;
    } catch (error) {
      if (error instanceof NeedToken) {
        askToken(error.refused);
      } else if (state.detail === index) {
        log.textContent = word('NoLog', { reason: error.message || String(error) });
      }
    }
  }

  // Drawn again only when the station has changed, so that a selection in it stays.
  function fillDetail() {
    const s = state.stations[state.detail];
    if (!s || s === state.detailShown) return;
    state.detailShown = s;
    $('detailtitle').textContent = String(s.heading || s.instance);
    const table = $('detailfields');
    const rows = [];
    for (const [key, value] of Object.entries(s)) {
      const tr = document.createElement('tr');
      const k = document.createElement('td');
      const v = document.createElement('td');
      k.textContent = key;
      v.textContent = value === null ? '' : String(value);
      tr.append(k, v);
      rows.push(tr);
    }
    table.replaceChildren(...rows);
  }

  // --- wiring --------------------------------------------------------------------------------

  function wire() {
    const changed = () => { state.dirty = true; draw(); };
    $('search').addEventListener('input', changed);
    $('filter').addEventListener('change', () => { $('list').scrollTop = 0; changed(); });
    $('sort').addEventListener('change', changed);
    $('language').addEventListener('change', () => {
      sessionStorage.setItem(LANGUAGE_KEY, $('language').value);
      chooseLanguage($('language').value);
    });
    $('list').addEventListener('scroll', draw, { passive: true });
    window.addEventListener('resize', draw);
    $('detailclose').addEventListener('click', () => {
      state.detail = -1;
      $('detail').hidden = true;
    });
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && !$('detail').hidden) $('detailclose').click();
    });
    // Hidden tabs ask nothing; on return the next answer brings what changed meanwhile.
    document.addEventListener('visibilitychange', () => {
      if (document.hidden) {
        stopPolling();
      } else {
        schedule(0);
      }
    });
    $('tokenform').addEventListener('submit', (e) => {
      e.preventDefault();
      const token = $('token').value.trim();
      if (!token) return;
      sessionStorage.setItem(TOKEN_KEY, token);
      $('token').value = '';
      $('tokenform').hidden = true;
      start();
    });
  }

  wire();
  labels();
  start();
})();
