// What the player page and the demo page share: the PC's picture on the
// canvas, its sound through the AudioWorklet, and the page's keys as the
// PC's key names.

// The page's key codes as the PC keyboard's set-1 scan codes (make codes;
// 0x100: sent after an E0h prefix, the grey keys).
export const scanCodes = {
    Escape: 0x01, Minus: 0x0C, Equal: 0x0D, Backspace: 0x0E, Tab: 0x0F, BracketLeft: 0x1A, BracketRight: 0x1B,
    Enter: 0x1C, ControlLeft: 0x1D, Semicolon: 0x27, Quote: 0x28, Backquote: 0x29, ShiftLeft: 0x2A,
    Backslash: 0x2B, Comma: 0x33, Period: 0x34, Slash: 0x35, ShiftRight: 0x36, NumpadMultiply: 0x37,
    AltLeft: 0x38, Space: 0x39, CapsLock: 0x3A, NumLock: 0x45, ScrollLock: 0x46, Numpad7: 0x47, Numpad8: 0x48,
    Numpad9: 0x49, NumpadSubtract: 0x4A, Numpad4: 0x4B, Numpad5: 0x4C, Numpad6: 0x4D, NumpadAdd: 0x4E,
    Numpad1: 0x4F, Numpad2: 0x50, Numpad3: 0x51, Numpad0: 0x52, NumpadDecimal: 0x53, F11: 0x57, F12: 0x58,
    NumpadEnter: 0x11C, ControlRight: 0x11D, NumpadDivide: 0x135, AltRight: 0x138, Home: 0x147, ArrowUp: 0x148,
    PageUp: 0x149, ArrowLeft: 0x14B, ArrowRight: 0x14D, End: 0x14F, ArrowDown: 0x150, PageDown: 0x151,
    Insert: 0x152, Delete: 0x153,
};
'1234567890'.split('').forEach((d, i) => { scanCodes['Digit' + d] = 0x02 + i; });
'QWERTYUIOP'.split('').forEach((c, i) => { scanCodes['Key' + c] = 0x10 + i; });
'ASDFGHJKL'.split('').forEach((c, i) => { scanCodes['Key' + c] = 0x1E + i; });
'ZXCVBNM'.split('').forEach((c, i) => { scanCodes['Key' + c] = 0x2C + i; });
for (let f = 1; f <= 10; ++f) scanCodes['F' + f] = 0x3A + f;

// The bytes the keyboard sends for a key going down or up, as the window
// sends them: make code, or break code (make | 80h); Pause only when
// pressed, as Break (E0 46 E0 C6) while Ctrl is held. Empty: no such key.
export function keyBytes(code, down, ctrl) {
    if (code === 'Pause') {
        if (!down) return [];
        return ctrl ? [0xE0, 0x46, 0xE0, 0xC6] : [0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5];
    }
    const scan = scanCodes[code];
    if (scan === undefined) return [];
    const bytes = scan & 0x100 ? [0xE0] : [];
    bytes.push((scan & 0x7F) | (down ? 0 : 0x80));
    return bytes;
}

// The picture: canvas pixels as the VGA scanned them out (320x200 or, in
// text mode, 640x400), shown at 4:3 with the largest whole-number scale of
// 320x240 that fits; a fullscreen button for the box around it.
export class Screen {
    constructor(canvas, box, fullscreenButton) {
        this.canvas = canvas;
        this.box = box;
        this.context = canvas.getContext('2d');
        this.image = null;
        this.framesShown = 0;
        window.addEventListener('resize', () => this.fit());
        document.addEventListener('fullscreenchange', () => this.fit());
        fullscreenButton.addEventListener('click', () => this.toggleFullscreen());
        this.fit();
    }

    toggleFullscreen() {
        if (document.fullscreenElement) document.exitFullscreen();
        else if (this.box.requestFullscreen) this.box.requestFullscreen().catch(() => {});
    }

    fit() {
        const full = document.fullscreenElement === this.box;
        const width = full ? window.innerWidth : Math.min(this.box.clientWidth || 960, 960);
        const height = full ? window.innerHeight : Math.max(window.innerHeight - 260, 240);
        const scale = Math.max(1, Math.floor(Math.min(width / 320, height / 240)));
        this.canvas.style.width = 320 * scale + 'px';
        this.canvas.style.height = 240 * scale + 'px';
    }

    // Draws `width` x `height` RGBA pixels from the PC's memory.
    show(heap, pointer, width, height) {
        if (this.canvas.width !== width || this.canvas.height !== height) {
            this.canvas.width = width;
            this.canvas.height = height;
            this.image = null;
        }
        if (!this.image) this.image = this.context.createImageData(width, height);
        this.image.data.set(heap.subarray(pointer, pointer + width * height * 4));
        this.context.putImageData(this.image, 0, 0);
        this.framesShown++;
    }
}

// The sound: one AudioContext at the page's rate and the worklet that plays
// the PC's frames; `onReport` hears the worklet's figures.
export class Sound {
    constructor(onReport) {
        this.onReport = onReport;
        this.context = null;
        this.node = null;
    }

    async start() {
        if (!this.context) {
            const context = new AudioContext({latencyHint: 'interactive'});
            await context.audioWorklet.addModule('worklet.js');
            const node = new AudioWorkletNode(context, 'frost-sink', {numberOfInputs: 0, outputChannelCount: [2]});
            node.port.onmessage = (event) => this.onReport(event.data);
            node.connect(context.destination);
            this.context = context;
            this.node = node;
        }
        if (this.context.state !== 'running') await this.context.resume();
        this.node.port.postMessage('reset');
        return this.context.sampleRate;
    }

    get rate() {
        return this.context ? this.context.sampleRate : 0;
    }

    // Hands on `frames` stereo frames of 16-bit samples from the PC's memory.
    send(heap16, pointer, frames) {
        if (!this.node) return;
        const samples = heap16.slice(pointer / 2, pointer / 2 + frames * 2);
        this.node.port.postMessage(samples, [samples.buffer]);
    }
}

// The page's keys while `active()` holds, as the window sends them: a key
// held repeats its make code, and its release sends the break code. Queued
// for the PC, which takes them at its pace (no call into the PC while it
// sleeps: a call through ccall then would disturb the sleep's return).
// Alt+Enter toggles fullscreen, as in the window.
export class Keys {
    constructor(active, fullscreen) {
        this.queue = [];
        this.active = active;
        const handle = (event, down) => {
            if (!active() || event.metaKey) return;
            if (event.altKey && event.code === 'Enter') {
                if (down && !event.repeat) fullscreen();
                event.preventDefault();
                return;
            }
            const bytes = keyBytes(event.code, down, event.ctrlKey);
            if (bytes.length === 0) return;
            event.preventDefault();
            this.queue.push(...bytes);
        };
        document.addEventListener('keydown', (event) => handle(event, true));
        document.addEventListener('keyup', (event) => handle(event, false));
    }

    clear() {
        this.queue.length = 0;
    }

    // Module.frostNextKey: the next byte for the keyboard, or -1.
    next() {
        return this.queue.length === 0 ? -1 : this.queue.shift();
    }
}
