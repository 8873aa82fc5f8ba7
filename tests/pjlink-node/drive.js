// SPDX-FileCopyrightText: 2026 The vx62 developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Drives one vx62d projector with the npm package "pjlink", a PJLink client someone else
// wrote, and checks what that library reads back. Started by test_daemon_thirdparty, which
// owns the daemon and the simulator behind it.
//
//   node drive.js plain PORT             the projector without a password: identity, power
//                                        on, input, mutes, lamps, errors, power off
//   node drive.js password PORT SECRET   the right password works for several commands in
//                                        one connection; a wrong one is refused
//   node drive.js failed-lamp PORT       a projector whose lamp 1 has failed: power on, then
//                                        the errors and lamps as the library reads them
//
// Prints one line per check and ends with "N passed, N failed"; exits 1 on any failure.
'use strict';

const assert = require('assert');
const PJLink = require('pjlink');

const [mode, portText, secret] = process.argv.slice(2);
const port = Number(portText);
const Step = 5000; // ms a single library call may take; PJLink clients wait about as long
const Whole = 60000; // ms for everything, in case the library itself never calls back

let passed = 0;
let failed = 0;

// The library's callback as a promise of every value after the error. It hands a reply with
// spaces ("Room 12") over as separate arguments.
function call(projector, method, ...args) {
    return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`${method}: no answer in ${Step} ms`)), Step);
        projector[method](...args, (error, ...values) => {
            clearTimeout(timer);
            if (error)
                reject(error);
            else
                resolve(values);
        });
    });
}

async function check(name, body) {
    try {
        const shown = await body();
        ++passed;
        console.log(`ok   ${name}${shown === undefined ? '' : ': ' + JSON.stringify(shown)}`);
    } catch (error) {
        ++failed;
        console.log(`FAIL ${name}: ${error.message}`);
    }
}

// The library's error for a refused call, as its message.
async function refusal(projector, method, ...args) {
    try {
        await call(projector, method, ...args);
    } catch (error) {
        return error.message;
    }
    throw new Error(`${method} was not refused`);
}

async function until(what, bound, probe) {
    const end = Date.now() + bound;
    let last;
    while (Date.now() < end) {
        last = await probe();
        if (last)
            return last;
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
    throw new Error(`${what} not within ${bound} ms`);
}

async function plain() {
    const projector = new PJLink('127.0.0.1', port);
    await check('class', async () => {
        const [cls] = await call(projector, 'getClass');
        assert.strictEqual(cls, '1');
        return cls;
    });
    await check('name', async () => {
        const words = await call(projector, 'getName');
        assert.strictEqual(words.join(' '), 'Room 12');
        return words.join(' ');
    });
    await check('manufacturer', async () => {
        assert.deepStrictEqual(await call(projector, 'getManufacturer'), ['NAVO']);
    });
    await check('model', async () => {
        assert.deepStrictEqual(await call(projector, 'getModel'), ['VX62']);
    });
    await check('info', async () => {
        const words = await call(projector, 'getInfo');
        assert.strictEqual(words.join(' '), 'VX62-SIM 1.40');
        return words.join(' ');
    });
    await check('inputs', async () => {
        const [inputs] = await call(projector, 'getInputs');
        assert.deepStrictEqual(inputs.map((input) => input.code), ['11', '12', '13', '21', '22']);
        return inputs.map((input) => input.name);
    });
    await check('power off at first', async () => {
        assert.deepStrictEqual(await call(projector, 'getPowerState'), [PJLink.POWER.OFF]);
    });
    await check('input refused while standing by', async () => {
        assert.strictEqual(await refusal(projector, 'setInput', '21'), 'Unavailable time');
    });
    await check('power on', async () => {
        assert.deepStrictEqual(await call(projector, 'powerOn'), []);
        const [state] = await call(projector, 'getPowerState');
        assert.strictEqual(state, PJLink.POWER.WARMING_UP);
        return state;
    });
    await check('power becomes on', async () => {
        await until('POWR 1', Step, async () => {
            const [state] = await call(projector, 'getPowerState');
            return state === PJLink.POWER.ON;
        });
    });
    await check('input 31, which the projector lacks', async () => {
        assert.strictEqual(await refusal(projector, 'setInput', '31'), 'Out of parameter');
    });
    for (const code of ['21', '11']) {
        await check(`input ${code}`, async () => {
            assert.deepStrictEqual(await call(projector, 'setInput', code), []);
            const [input] = await call(projector, 'getInput');
            assert.strictEqual(input.code, code);
            return input.name;
        });
    }
    const mutes = [
        [{video: true, audio: true}, {video: true, audio: true}],
        [false, {video: false, audio: false}],
        [true, {video: true, audio: false}], // the library's true is the picture alone
        [{video: false, audio: true}, {video: false, audio: true}],
        [{video: false, audio: false}, {video: false, audio: false}],
    ];
    for (const [set, expected] of mutes) {
        await check(`mute ${JSON.stringify(set)}`, async () => {
            // The library turns on one mute at a time, so the other is reset first.
            if (typeof set === 'object' && set.audio !== set.video)
                await call(projector, 'setMute', false);
            assert.deepStrictEqual(await call(projector, 'setMute', set), []);
            const [mute] = await call(projector, 'getMute');
            assert.deepStrictEqual(mute, expected);
        });
    }
    await check('lamps', async () => {
        const [lamps] = await call(projector, 'getLamps');
        assert.ok(lamps.length >= 1 && lamps.length <= 2, `${lamps.length} lamps`);
        for (const lamp of lamps) {
            assert.ok(Number.isInteger(lamp.hours) && lamp.hours >= 0, `hours ${lamp.hours}`);
            assert.strictEqual(lamp.on, true);
        }
        return lamps;
    });
    await check('errors', async () => {
        // null: the library's word for "000000", nothing to report
        assert.deepStrictEqual(await call(projector, 'getErrors'), [null]);
        return null;
    });
    await check('power off', async () => {
        assert.deepStrictEqual(await call(projector, 'powerOff'), []);
        const [state] = await call(projector, 'getPowerState');
        assert.strictEqual(state, PJLink.POWER.COOLING_DOWN);
        return state;
    });
    projector.disconnect();
}

async function password() {
    const right = new PJLink({host: '127.0.0.1', port, password: secret});
    // The library sends its digest with the first command of a connection only.
    await check('authenticated', async () => {
        assert.deepStrictEqual(await call(right, 'getPowerState'), [PJLink.POWER.OFF]);
        assert.deepStrictEqual(await call(right, 'getManufacturer'), ['NAVO']);
        assert.deepStrictEqual(await call(right, 'getClass'), ['1']);
    });
    right.disconnect();

    const wrong = new PJLink({host: '127.0.0.1', port, password: secret + ' not'});
    await check('wrong password refused', async () => {
        const message = await refusal(wrong, 'getPowerState');
        assert.strictEqual(message, 'Authorization failed');
        return message;
    });
    wrong.disconnect();
}

async function failedLamp() {
    const projector = new PJLink('127.0.0.1', port);
    await check('power on', async () => {
        assert.deepStrictEqual(await call(projector, 'powerOn'), []);
        await until('POWR 1', Step, async () => {
            const [state] = await call(projector, 'getPowerState');
            return state === PJLink.POWER.ON;
        });
    });
    await check('errors', async () => {
        const [errors] = await call(projector, 'getErrors');
        assert.deepStrictEqual(errors, {
            fan: false,
            lamp: 'warning',
            temperature: false,
            cover: false,
            filter: false,
            other: false,
        });
        return errors;
    });
    await check('lamps', async () => {
        const [lamps] = await call(projector, 'getLamps');
        assert.deepStrictEqual(lamps.map((lamp) => lamp.on), [false, true]);
        return lamps;
    });
    projector.disconnect();
}

const modes = {plain, password, 'failed-lamp': failedLamp};
if (!modes[mode] || !(port > 0)) {
    console.log('usage: node drive.js plain|password|failed-lamp PORT [SECRET]');
    process.exit(2);
}

const whole = setTimeout(() => {
    console.log(`FAIL everything: not done within ${Whole} ms`);
    process.exit(1);
}, Whole);

modes[mode]()
    .catch((error) => {
        ++failed;
        console.log(`FAIL ${error.stack}`);
    })
    .finally(() => {
        clearTimeout(whole);
        console.log(`${passed} passed, ${failed} failed`);
        process.exit(failed === 0 && passed > 0 ? 0 : 1);
    });
