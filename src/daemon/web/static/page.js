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
    const csrfMeta = document.querySelector('meta[name="csrf-token"]');
    const csrf = csrfMeta ? csrfMeta.content : '';
    const HEARTBEAT_MS = 200;

    let socket = null;
    let retry = 1000;
    let held = null;      // the button being held
    let heartbeat = null;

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
            showConnection('connected');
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

    // A click without the socket still works, as a POST with the page's CSRF token.
    function click(action) {
        if (send({ type: 'click', action: action }))
            return;
        fetch(body.dataset.path + '/action/' + encodeURIComponent(action), {
            method: 'POST',
            credentials: 'same-origin',
            headers: { 'X-CSRF-Token': csrf },
        }).then((r) => r.json()).then((m) => showStatus(m.status))
            .catch(() => showStatus('not sent: no connection'));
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
            button.addEventListener('click', () => click(button.dataset.action));
            continue;
        }
        button.addEventListener('pointerdown', (event) => {
            if (event.button !== 0 && event.pointerType === 'mouse')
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

    connect();
})();
