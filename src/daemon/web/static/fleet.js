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

    for (const row of document.querySelectorAll('li[data-projector]'))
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

    const confirmBox = document.querySelector('.confirm');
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
            if (message.type === 'states' && Array.isArray(message.projectors))
                take(message.projectors);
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
