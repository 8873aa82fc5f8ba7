// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Live state and the buttons of the start page and a projector's page. Values from the
// daemon are shown as text only: a projector's reply may hold any byte.
'use strict';

(function () {
    const body = document.body;
    const page = body.dataset.page;
    if (page !== 'start' && page !== 'projector')
        return;
    const projector = body.dataset.projector || '';
    const HEARTBEAT_MS = 200;

    let socket = null;
    let retry = 1000;
    let held = null;      // the button being held
    let heartbeat = null;
    let connected = false;
    let everConnected = false;
    let lastState = null; // the projector page's latest state message

    function setText(element, text) {
        element.textContent = text === undefined || text === null ? '' : String(text);
    }

    function showConnection(text) {
        for (const e of document.querySelectorAll('[data-state="connection"]'))
            setText(e, text);
    }

    function showStatus(text) {
        for (const e of document.querySelectorAll('[data-state="status"]'))
            setText(e, text);
    }

    function scopesFor(name) {
        // Compared as data, never built into a selector.
        return Array.from(document.querySelectorAll('[data-projector]'))
            .filter((e) => e !== body && e.dataset.projector === name);
    }

    function showState(message) {
        if (page === 'projector') {
            showProjector(message);
            return;
        }
        const values = {
            power: message.power, input: message.input, mutes: message.mutes,
            lamp: message.lamp, line: message.line,
        };
        for (const scope of scopesFor(message.projector)) {
            for (const [key, value] of Object.entries(values)) {
                for (const e of scope.querySelectorAll('[data-state="' + key + '"]'))
                    setText(e, value);
            }
        }
    }

    // --- the projector page --------------------------------------------------------------

    const TROUBLE = {
        // kind: [warning, error]
        temperature: ['Temperature high', 'Temperature too high'],
        fan: ['Fan trouble', 'Fan failure'],
        lamp: ['A lamp has failed', 'Lamp failure'],
        cover: ['Cover open', 'Cover open'],
        filter: ['Filter needs cleaning', 'Filter blocked'],
    };
    const ALWAYS_TAKEN = new Set(['power-on', 'power-off']);

    function one(key) {
        return document.querySelector('[data-state="' + key + '"]');
    }

    function troubleOf(message) {
        const all = [];
        if (message.powerState === 'failure')
            all.push({ level: 2, words: 'Power failure' });
        const faults = message.faults || {};
        for (const [kind, words] of Object.entries(TROUBLE)) {
            const level = Math.min(Number(faults[kind]) || 0, 2);
            if (level >= 1)
                all.push({ level: level, words: words[level - 1] });
        }
        return all.sort((a, b) => b.level - a.level);
    }

    function sinceWords(iso) {
        const when = new Date(iso);
        if (!iso || isNaN(when.getTime()))
            return '';
        const today = new Date().toDateString() === when.toDateString();
        return ' since ' + (today ? when.toLocaleTimeString() : when.toLocaleString());
    }

    function powerWords(message) {
        let words = message.power || 'unknown';
        if (Number.isInteger(message.secondsLeft) &&
            (message.powerState === 'warming' || message.powerState === 'cooling'))
            words += ', ' + message.secondsLeft + ' s left';
        return words;
    }

    function lampWords(lamps) {
        if (!Array.isArray(lamps) || lamps.length === 0)
            return 'unknown';
        return lamps.map((hours, i) => 'Lamp ' + (i + 1) + ': ' +
                         Number(hours).toLocaleString('en') + ' h').join(', ');
    }

    function temperatureWords(degrees) {
        if (!Array.isArray(degrees) || degrees.length === 0)
            return 'unknown';
        return degrees.map((c) => Number(c).toFixed(1) + ' \u00b0C').join(', ');
    }

    // Which buttons the projector refuses now, and why; null when it takes them all.
    function refusal(message) {
        if (!connected)
            return { why: everConnected ? 'No connection \u2014 trying again' : 'Connecting\u2026',
                     all: true };
        if (message && message.powerState === 'warming')
            return { why: 'Warming up: the projector takes only POWER and the status queries ' +
                          'until it is on.', keep: new Set(['power-on', 'power-off']) };
        if (message && message.powerState === 'cooling')
            return { why: 'Cooling down: the projector takes nothing but the status queries ' +
                          'until it is in standby.', keep: new Set() };
        return null;
    }

    function showRefusal() {
        const refused = refusal(lastState);
        const note = one('refusal');
        if (note) {
            setText(note, refused ? refused.why : '');
            note.hidden = !refused;
            note.classList.toggle('offline', Boolean(refused && refused.all));
        }
        for (const button of document.querySelectorAll('button[data-action]')) {
            const off = refused !== null && (refused.all ||
                (!button.classList.contains('query') && !refused.keep.has(button.dataset.action)));
            if (off) {
                button.setAttribute('aria-disabled', 'true');
                button.setAttribute('aria-describedby', 'refusal');
            } else {
                button.removeAttribute('aria-disabled');
                button.removeAttribute('aria-describedby');
            }
        }
    }

    function setPressed(action, pressed) {
        for (const b of document.querySelectorAll('button[data-action]')) {
            if (b.dataset.action === action)
                b.setAttribute('aria-pressed', pressed ? 'true' : 'false');
        }
    }

    function announce(text) {
        const region = one('announce');
        if (region && text)
            setText(region, text);
    }

    function showProjector(message) {
        if (message.projector !== projector)
            return;
        const before = lastState;
        lastState = message;
        const title = one('title');
        if (title && message.title)
            setText(title, message.title);
        const power = one('power');
        setText(power, powerWords(message));
        power.dataset.power = message.powerState || 'unknown';
        setText(one('input'), message.input || 'unknown');
        setText(one('mutes'), message.mutes || 'unknown');
        setText(one('lamp'), lampWords(message.lamps));
        setText(one('temperature'), temperatureWords(message.temperatures));
        const line = one('line');
        setText(line, (message.line || 'unknown') +
                (message.line && message.line !== 'connected' ? sinceWords(message.lineSince) : ''));
        line.dataset.line = message.line || '';

        const trouble = troubleOf(message);
        const box = one('trouble');
        box.replaceChildren(...trouble.map((t) => {
            const p = document.createElement('p');
            p.className = 'level-' + t.level;
            setText(p, t.words);
            return p;
        }));
        box.hidden = trouble.length === 0;

        const up = message.powerState === 'on' || message.powerState === 'warming';
        const down = message.powerState === 'off' || message.powerState === 'cooling';
        setPressed('power-on', up);
        setPressed('power-off', down);
        setPressed('sound-mute-on', message.soundMute === true);
        setPressed('sound-mute-off', message.soundMute === false);
        setPressed('no-show-on', message.pictureMute === true);
        setPressed('no-show-off', message.pictureMute === false);
        showRefusal();

        if (!before)
            return;
        const said = [];
        if (before.power !== message.power)
            said.push('Power: ' + powerWords(message));
        if (before.line !== message.line)
            said.push('Line: ' + (message.line || 'unknown'));
        const words = trouble.map((t) => t.words).join(', ');
        if (words !== troubleOf(before).map((t) => t.words).join(', '))
            said.push(words ? words : 'No trouble reported');
        announce(said.join('. '));
    }

    function send(message) {
        if (socket && socket.readyState === WebSocket.OPEN) {
            socket.send(JSON.stringify(message));
            return true;
        }
        return false;
    }

    function connect() {
        const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
        let url = scheme + location.host + '/ws';
        if (projector)
            url += '?projector=' + encodeURIComponent(projector);
        socket = new WebSocket(url);
        socket.addEventListener('open', () => {
            retry = 1000;
            connected = true;
            everConnected = true;
            showConnection('connected');
            showRefusal();
        });
        socket.addEventListener('message', (event) => {
            let message;
            try {
                message = JSON.parse(event.data);
            } catch (e) {
                return;
            }
            if (message.type === 'state')
                showState(message);
            else if (message.type === 'result')
                showStatus(message.status);
            else if (message.type === 'hold')
                showHold(message);
        });
        socket.addEventListener('close', (event) => {
            stopHold(false);
            connected = false;
            showRefusal();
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

    // A session that ended while the page could not be told (a reload of the daemon with
    // another password, a sleeping laptop) shows as a refused handshake: asking for the page
    // itself tells, by the way to the sign-in page the daemon answers with.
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

    // Without the socket the daemon is most likely away: the button says so rather than
    // trying a way that would fail the same.
    function click(action) {
        if (!send({ type: 'click', action: action }))
            showStatus('not sent: no connection \u2014 trying again');
    }

    // A refused button stays focusable and says why instead of sending.
    function refused(button) {
        if (button.getAttribute('aria-disabled') !== 'true')
            return false;
        const note = one('refusal');
        showStatus('not sent: ' + (note ? note.textContent : 'refused'));
        return true;
    }

    const confirmOff = document.getElementById('confirm-off');
    let confirmFrom = null;

    function askPowerOff(button) {
        if (!confirmOff || typeof confirmOff.showModal !== 'function') {
            click('power-off');
            return;
        }
        confirmFrom = button;
        confirmOff.showModal();
        confirmOff.querySelector('[data-cancel]').focus();
    }

    if (confirmOff) {
        confirmOff.querySelector('[data-confirm]').addEventListener('click', (event) => {
            confirmOff.close();
            click(event.currentTarget.dataset.confirm);
        });
        confirmOff.querySelector('[data-cancel]').addEventListener('click',
                                                                  () => confirmOff.close());
        confirmOff.addEventListener('close', () => {
            if (confirmFrom)
                confirmFrom.focus();
            confirmFrom = null;
        });
    }

    // "More" opens as the user last left it, on this browser.
    const more = document.getElementById('more');
    if (more) {
        try {
            more.open = localStorage.getItem('vx62.more') === 'open';
        } catch (e) {
            // No storage (a private window): closed.
        }
        more.addEventListener('toggle', () => {
            try {
                localStorage.setItem('vx62.more', more.open ? 'open' : 'closed');
            } catch (e) {
                // Not remembered, that is all.
            }
        });
    }

    function startHold(button) {
        if (held === button)
            return;
        stopHold(true);
        held = button;
        button.classList.add('pressed');
        send({ type: 'hold', action: button.dataset.action });
        heartbeat = setInterval(() => send({ type: 'beat' }), HEARTBEAT_MS);
    }

    // The daemon stops a hold's repeat when the beats come late, and starts it again when
    // they come back; the button says which.
    function showHold(message) {
        if (!held || held.dataset.action !== message.action)
            return;
        const stopped = message.state === 'stopped';
        held.classList.toggle('stopped', stopped);
        if (stopped)
            showStatus('repeat stopped: the connection is slow');
        else
            showStatus('');
    }

    function stopHold(tell) {
        if (!held)
            return;
        held.classList.remove('pressed', 'stopped');
        held = null;
        clearInterval(heartbeat);
        heartbeat = null;
        if (tell)
            send({ type: 'release' });
    }

    for (const button of document.querySelectorAll('button[data-action]')) {
        if (!('hold' in button.dataset)) {
            button.addEventListener('click', () => {
                if (refused(button))
                    return;
                if (button.dataset.action === 'power-off')
                    askPowerOff(button);
                else
                    click(button.dataset.action);
            });
            continue;
        }
        button.addEventListener('pointerdown', (event) => {
            if (event.button !== 0 && event.pointerType === 'mouse')
                return;
            if (refused(button))
                return;
            event.preventDefault();
            button.focus();
            try {
                button.setPointerCapture(event.pointerId);
            } catch (e) {
                // The pointer is gone already; its up event ends the hold.
            }
            startHold(button);
        });
        for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) {
            button.addEventListener(type, () => {
                if (held === button)
                    stopHold(true);
            });
        }
        button.addEventListener('contextmenu', (event) => event.preventDefault());
        button.addEventListener('keydown', (event) => {
            if ((event.key === ' ' || event.key === 'Enter') && !event.repeat) {
                event.preventDefault();
                if (!refused(button))
                    startHold(button);
            }
        });
        button.addEventListener('keyup', (event) => {
            if ((event.key === ' ' || event.key === 'Enter') && held === button) {
                event.preventDefault();
                stopHold(true);
            }
        });
        button.addEventListener('blur', () => {
            if (held === button)
                stopHold(true);
        });
    }

    document.addEventListener('visibilitychange', () => {
        if (document.hidden)
            stopHold(true);
    });
    window.addEventListener('pagehide', () => stopHold(true));

    showRefusal();
    connect();
})();
