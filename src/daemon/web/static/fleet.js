// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The building's pages: the status board of every projector, its warnings on top, filters
// by group, and a group's page with its actions. Values from the daemon are shown as text
// only: a projector's reply and a configured name may hold any character.
'use strict';

(function () {
    const body = document.body;
    const page = body.dataset.page;
    if (page !== 'fleet' && page !== 'group')
        return;
    const csrfMeta = document.querySelector('meta[name="csrf-token"]');
    const csrf = csrfMeta ? csrfMeta.content : '';
    const states = new Map(); // section name -> the latest state message
    const rows = new Map();   // section name -> its row
    let filter = page === 'group' ? body.dataset.group : 'all';
    let socket = null;
    let retry = 1000;

    // The other hosts' tiles carry data-host, and are not this host's rows.
    for (const row of document.querySelectorAll('li[data-projector]:not([data-host])'))
        rows.set(row.dataset.projector, row);

    function setText(element, text) {
        const value = text === undefined || text === null ? '' : String(text);
        if (element.textContent !== value)
            element.textContent = value;
    }

    function showConnection(text) {
        for (const e of document.querySelectorAll('[data-state="connection"]'))
            setText(e, text);
    }

    function pad(n) {
        return String(n).padStart(2, '0');
    }

    // The browser's local time, to the minute.
    function timeText(iso) {
        const d = new Date(iso);
        if (!iso || isNaN(d.getTime()))
            return '';
        return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + ' ' +
            pad(d.getHours()) + ':' + pad(d.getMinutes());
    }

    function inGroup(state, group) {
        if (group === 'all')
            return true;
        return (Array.isArray(state.groups) && state.groups.includes(group)) ||
            (Array.isArray(state.autoGroups) && state.autoGroups.includes(group));
    }

    // Richer fields where the daemon sends them, the words otherwise.
    function powerText(s) {
        let text = s.power || '';
        if (Number.isInteger(s.secondsLeft))
            text += ' (' + s.secondsLeft + ' s)';
        return text;
    }

    function lampText(s) {
        if (Array.isArray(s.lamps) && s.lamps.length)
            return s.lamps.map((h, i) => 'lamp ' + (i + 1) + ': ' + h + ' h').join(', ');
        return s.lamp || '';
    }

    function temperatureText(s) {
        return typeof s.temperature === 'number' ? s.temperature + ' \u00b0C' : '';
    }

    function lineText(s) {
        let text = s.line || '';
        if (s.lineSince && s.line && s.line !== 'connected')
            text += ' since ' + timeText(s.lineSince);
        return text;
    }

    function nextRunText(s) {
        const run = s.nextRun;
        if (!run || !run.at)
            return 'none';
        const what = run.action === 'power-on' ? 'On' : run.action === 'power-off' ? 'Off'
            : String(run.action);
        return what + ' at ' + timeText(run.at);
    }

    function showRow(name) {
        const row = rows.get(name);
        const s = states.get(name);
        if (!row || !s)
            return;
        const values = {
            power: powerText(s), input: s.input, line: lineText(s), lamp: lampText(s),
            temperature: temperatureText(s), 'next-run': nextRunText(s),
            warnings: (s.warnings || []).map((w) => w.words).join('; '),
        };
        for (const e of row.querySelectorAll('[data-state]')) {
            const key = e.dataset.state;
            if (key in values)
                setText(e, values[key]);
        }
        if (typeof s.title === 'string' && s.title) {
            const link = row.querySelector('a');
            if (link)
                setText(link, s.title);
        }
        const level = Math.max(0, ...(s.warnings || []).map((w) => Number(w.level) || 0));
        row.classList.toggle('warned', level === 1);
        row.classList.toggle('failed', level >= 2);
        row.dataset.power = s.powerState || '';
        row.hidden = !inGroup(s, filter);
    }

    let shownWarnings = null;

    // The warnings on top: errors first, then the newest.
    function showWarnings() {
        const list = document.querySelector('.warning-list');
        if (!list)
            return;
        const all = [];
        for (const [name, s] of states) {
            for (const w of s.warnings || [])
                all.push({ name: name, title: s.title || name, w: w });
        }
        all.sort((a, b) => (Number(b.w.level) - Number(a.w.level)) ||
            String(b.w.since).localeCompare(String(a.w.since)));
        // Built anew only when it says something new: a focused link keeps its focus, and a
        // page over many projectors does not redraw the list at every batch.
        const shown = JSON.stringify(all.map((e) => [e.name, e.title, e.w.kind, e.w.level,
            e.w.words, e.w.since]));
        if (shown === shownWarnings)
            return;
        shownWarnings = shown;
        const items = all.map((entry) => {
            const li = document.createElement('li');
            li.dataset.warning = String(entry.w.kind);
            li.dataset.level = String(entry.w.level);
            li.dataset.warningOf = entry.name;
            const row = rows.get(entry.name);
            const link = document.createElement('a');
            link.href = row && row.querySelector('a') ? row.querySelector('a').getAttribute('href')
                : '/';
            setText(link, entry.title);
            const what = document.createElement('span');
            what.className = 'what';
            setText(what, entry.w.words);
            const since = document.createElement('span');
            since.className = 'since';
            const time = document.createElement('time');
            time.dateTime = String(entry.w.since || '');
            setText(time, timeText(entry.w.since));
            since.append('since ', time);
            li.append(link, ': ', what, ' ', since);
            return li;
        });
        list.replaceChildren(...items);
        const none = document.querySelector('.warnings .none');
        if (none)
            none.hidden = items.length > 0;
    }

    function showCounts() {
        for (const e of document.querySelectorAll('[data-count]')) {
            let n = 0;
            for (const s of states.values())
                n += inGroup(s, e.dataset.count) ? 1 : 0;
            setText(e, n);
        }
    }

    function take(list) {
        for (const s of list) {
            if (!s || typeof s.projector !== 'string')
                continue;
            states.set(s.projector, s);
            showRow(s.projector);
        }
        showWarnings();
        showCounts();
    }

    function setFilter(group) {
        filter = group;
        for (const b of document.querySelectorAll('button[data-filter]'))
            b.setAttribute('aria-pressed', b.dataset.filter === group ? 'true' : 'false');
        for (const name of rows.keys())
            showRow(name);
    }

    for (const b of document.querySelectorAll('button[data-filter]'))
        b.addEventListener('click', () => setFilter(b.dataset.filter));

    // --- group actions ----------------------------------------------------------------------

    const confirmBox = document.querySelector('.confirm:not(.remote-confirm)');
    const status = document.querySelector('[data-state="group-status"]');
    const resultList = document.querySelector('.result-list');

    // Before the first state has come, the count the page was served with.
    function members() {
        if (states.size === 0) {
            const served = document.querySelector('.group-actions [data-count]');
            return served ? Number(served.textContent) || 0 : 0;
        }
        let n = 0;
        for (const s of states.values())
            n += inGroup(s, filter) ? 1 : 0;
        return n;
    }

    function showResults(message) {
        const results = Array.isArray(message.results) ? message.results : [];
        const done = results.filter((r) => r.outcome === 'done').length;
        setText(status, String(message.action) + ': ' + done + ' of ' + results.length + ' done');
        resultList.replaceChildren(...results.map((r) => {
            const li = document.createElement('li');
            li.dataset.resultOf = String(r.projector);
            li.dataset.outcome = String(r.outcome);
            const name = document.createElement('span');
            name.className = 'who';
            setText(name, r.projector);
            li.append(name, ': ', String(r.words));
            return li;
        }));
    }

    function runAction(action) {
        if (confirmBox)
            confirmBox.hidden = true;
        setText(status, action + ': sent to ' + members() + ' projectors');
        resultList.replaceChildren();
        fetch(body.dataset.path + '/action/' + encodeURIComponent(action), {
            method: 'POST',
            credentials: 'same-origin',
            headers: { 'X-CSRF-Token': csrf },
        }).then((r) => {
            if (!r.ok)
                return r.text().then((t) => { throw new Error(t); });
            return r.json();
        }).then(showResults)
            .catch((e) => setText(status, action + ': not done: ' + (e.message || 'no connection')));
    }

    for (const b of document.querySelectorAll('button[data-group][data-action]')) {
        if ('confirm' in b.dataset) {
            b.addEventListener('click', () => runAction('power-off'));
            continue;
        }
        b.addEventListener('click', () => {
            if (b.dataset.action !== 'power-off' || !confirmBox) {
                runAction(b.dataset.action);
                return;
            }
            // Off asks first, saying how many it switches off.
            const n = members();
            const text = n === 1 ? 'Switch off 1 projector?' : 'Switch off ' + n + ' projectors?';
            setText(document.getElementById('confirm-text'), text);
            const yes = confirmBox.querySelector('[data-confirm]');
            setText(yes, n === 1 ? 'Switch off 1 projector' : 'Switch off ' + n + ' projectors');
            confirmBox.hidden = false;
            yes.focus();
        });
    }
    if (confirmBox) {
        confirmBox.querySelector('[data-cancel]').addEventListener('click', () => {
            confirmBox.hidden = true;
            setText(status, 'power-off: cancelled');
        });
    }

    // --- the other hosts' projectors -------------------------------------------------------

    const hostList = document.querySelector('.host-list');
    const remoteConfirm = document.querySelector('.remote-confirm');
    const MostRemote = 1000;
    const remoteTiles = new Map(); // host + '\n' + name -> its tile
    let offPending = null;         // the tile whose Off waits for its confirmation

    function remoteKey(host, name) {
        return host + '\n' + name;
    }

    for (const tile of document.querySelectorAll('li.remote[data-host]'))
        remoteTiles.set(remoteKey(tile.dataset.host, tile.dataset.name), tile);

    // A name as one path segment, as the daemon reads it back.
    function segment(name) {
        return (name === '.' || name === '..' ? '=' : '') + encodeURIComponent(name);
    }

    function hostSection(host) {
        for (const section of hostList.querySelectorAll('section.host'))
            if (section.dataset.host === host)
                return section;
        const section = document.createElement('section');
        section.className = 'host';
        section.dataset.host = host;
        section.setAttribute('aria-label', 'Host ' + host);
        const heading = document.createElement('h3');
        setText(heading, 'Host ' + host);
        const list = document.createElement('ul');
        list.className = 'fleet-rows remote-rows';
        section.append(heading, list);
        const after = Array.from(hostList.querySelectorAll('section.host'))
            .find((s) => s.dataset.host > host);
        hostList.insertBefore(section, after || null);
        return section;
    }

    // The same tile the daemon serves.
    function newRemoteTile(host, name) {
        const li = document.createElement('li');
        li.className = 'remote';
        li.dataset.projector = host + '/' + name;
        li.dataset.host = host;
        li.dataset.name = name;
        const title = document.createElement('span');
        title.className = 'remote-name';
        setText(title, name);
        const dl = document.createElement('dl');
        dl.className = 'row-state';
        for (const [term, key] of [['Power', 'power'], ['Input', 'input'],
            ['Picture mute', 'picture-mute'], ['Line', 'line']]) {
            const div = document.createElement('div');
            const dt = document.createElement('dt');
            setText(dt, term);
            const dd = document.createElement('dd');
            dd.dataset.state = key;
            div.append(dt, dd);
            dl.append(div);
        }
        const buttons = document.createElement('div');
        buttons.className = 'row';
        for (const [action, caption, look] of [['power-on', 'On', 'on'], ['power-off', 'Off', 'off'],
            ['no-show-on', 'Picture mute on', 'plain'], ['no-show-off', 'Picture mute off', 'plain']]) {
            const b = document.createElement('button');
            b.type = 'button';
            b.className = look;
            b.dataset.remoteAction = action;
            b.setAttribute('aria-label', caption + ': ' + name + ' on ' + host);
            setText(b, caption);
            buttons.append(b);
        }
        const result = document.createElement('p');
        result.className = 'remote-result';
        result.dataset.state = 'result';
        result.setAttribute('role', 'status');
        li.append(title, dl, buttons, result);
        const list = hostSection(host).querySelector('ul');
        const after = Array.from(list.children).find((t) => t.dataset.name > name);
        list.insertBefore(li, after || null);
        return li;
    }

    function dropRemote(key) {
        const tile = remoteTiles.get(key);
        if (!tile)
            return;
        remoteTiles.delete(key);
        const section = tile.closest('section.host');
        tile.remove();
        if (section && !section.querySelector('li.remote'))
            section.remove();
    }

    function takeRemotes(list, all) {
        if (!hostList)
            return;
        const named = new Set();
        for (const r of list) {
            if (!r || typeof r.host !== 'string' || typeof r.projector !== 'string')
                continue;
            const key = remoteKey(r.host, r.projector);
            named.add(key);
            if (r.gone === true) {
                dropRemote(key);
                continue;
            }
            let tile = remoteTiles.get(key);
            if (!tile) {
                if (remoteTiles.size >= MostRemote)
                    continue;
                tile = newRemoteTile(r.host, r.projector);
                remoteTiles.set(key, tile);
            }
            const values = { power: r.power, input: r.input, 'picture-mute': r.pictureMute,
                line: r.line };
            for (const e of tile.querySelectorAll('dd[data-state]'))
                setText(e, values[e.dataset.state]);
            tile.dataset.online = r.online === true ? 'yes' : 'no';
        }
        if (all) {
            for (const key of Array.from(remoteTiles.keys()))
                if (!named.has(key))
                    dropRemote(key);
        }
        const none = document.querySelector('.hosts .none');
        if (none)
            none.hidden = remoteTiles.size > 0;
    }

    function runRemote(tile, action) {
        const result = tile.querySelector('[data-state="result"]');
        setText(result, action + ': sent');
        fetch('/remote/' + segment(tile.dataset.host) + '/' + segment(tile.dataset.name) +
              '/action/' + encodeURIComponent(action), {
            method: 'POST',
            credentials: 'same-origin',
            headers: { 'X-CSRF-Token': csrf },
        }).then((r) => {
            if (!r.ok)
                return r.text().then((t) => { throw new Error(t); });
            return r.json();
        }).then((m) => setText(result, action + (m.ok === true ? ': ' : ': not done: ') +
                               String(m.words || (m.ok === true ? 'done' : ''))))
            .catch((e) => setText(result, action + ': not done: ' + (e.message || 'no connection')));
    }

    if (hostList) {
        hostList.addEventListener('click', (event) => {
            const b = event.target.closest('button[data-remote-action]');
            if (!b)
                return;
            const tile = b.closest('li.remote');
            if (b.dataset.remoteAction !== 'power-off' || !remoteConfirm) {
                runRemote(tile, b.dataset.remoteAction);
                return;
            }
            // Off asks first, naming what it switches off.
            offPending = tile;
            const text = 'Switch off ' + tile.dataset.name + ' on host ' + tile.dataset.host + '?';
            setText(document.getElementById('remote-confirm-text'), text);
            remoteConfirm.hidden = false;
            remoteConfirm.querySelector('[data-confirm]').focus();
        });
    }
    if (remoteConfirm) {
        remoteConfirm.querySelector('[data-confirm]').addEventListener('click', () => {
            remoteConfirm.hidden = true;
            if (offPending && offPending.isConnected)
                runRemote(offPending, 'power-off');
            offPending = null;
        });
        remoteConfirm.querySelector('[data-cancel]').addEventListener('click', () => {
            remoteConfirm.hidden = true;
            if (offPending)
                setText(offPending.querySelector('[data-state="result"]'), 'power-off: cancelled');
            offPending = null;
        });
    }

    // --- the live state ---------------------------------------------------------------------

    function connect() {
        const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
        socket = new WebSocket(scheme + location.host + '/ws');
        socket.addEventListener('open', () => {
            retry = 1000;
            showConnection('connected');
        });
        socket.addEventListener('message', (event) => {
            let message;
            try {
                message = JSON.parse(event.data);
            } catch (e) {
                return;
            }
            if (message.type === 'states' && Array.isArray(message.projectors)) {
                take(message.projectors);
                if (Array.isArray(message.remotes))
                    takeRemotes(message.remotes, message.remotesAll === true);
            }
            else if (message.type === 'state')
                take([message]);
        });
        socket.addEventListener('close', (event) => {
            // 4001-4099: the session ended; the reason is the word the sign-in page explains.
            if (event.code >= 4001 && event.code <= 4099) {
                signInAgain('/login?ended=' + encodeURIComponent(event.reason) + '&next=' +
                            encodeURIComponent(location.pathname));
                return;
            }
            showConnection('connection lost, trying again');
            setTimeout(reconnect, retry);
            retry = Math.min(retry * 2, 10000);
        });
    }

    function signInAgain(url) {
        showConnection('signed out');
        location.assign(url);
    }

    // A refused handshake may be a session that ended unseen: the page itself tells.
    function reconnect() {
        fetch(location.pathname, { credentials: 'same-origin', cache: 'no-store' })
            .then((r) => {
                const url = new URL(r.url);
                if (r.redirected && url.origin === location.origin && url.pathname === '/login')
                    signInAgain(url.pathname + url.search);
                else
                    connect();
            })
            .catch(() => connect());
    }

    connect();
})();
