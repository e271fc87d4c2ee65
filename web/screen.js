// What the player page and the demo page share: the PC's picture on the
// canvas, its sound through the AudioWorklet, and the page's keys as the
// PC's key names.

// Key names of the PC's keyboard for the page's key codes.
export const keyNames = {
    Escape: 'esc', Enter: 'enter', NumpadEnter: 'enter', Space: 'space', Tab: 'tab', Backspace: 'backspace',
    ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right', Home: 'home', End: 'end',
    PageUp: 'pgup', PageDown: 'pgdn', Insert: 'ins', Delete: 'del',
};
for (let c = 65; c <= 90; ++c) keyNames['Key' + String.fromCharCode(c)] = String.fromCharCode(c + 32);
for (let d = 0; d <= 9; ++d) keyNames['Digit' + d] = String(d);
for (let f = 1; f <= 12; ++f) keyNames['F' + f] = 'f' + f;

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
        fullscreenButton.addEventListener('click', () => {
            if (document.fullscreenElement) document.exitFullscreen();
            else if (box.requestFullscreen) box.requestFullscreen().catch(() => {});
        });
        this.fit();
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

// Keys typed while `active()` holds, queued by name for the PC, which asks
// for them at its pace (no call into the PC while it sleeps: a call through
// ccall then would disturb the sleep's return).
export class Keys {
    constructor(active) {
        this.queue = [];
        document.addEventListener('keydown', (event) => {
            if (!active() || event.altKey || event.metaKey) return;
            const name = keyNames[event.code];
            if (!name) return;
            event.preventDefault();
            this.queue.push(name);
        });
    }

    clear() {
        this.queue.length = 0;
    }

    // Module.frostNextKey: writes the next name into the buffer and answers
    // 1, or 0 when none is waiting.
    next(Module, buffer, size) {
        if (this.queue.length === 0) return 0;
        Module.stringToUTF8(this.queue.shift(), buffer, size);
        return 1;
    }
}
