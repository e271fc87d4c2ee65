// The page's sound output: plays the 16-bit stereo frames the PC produced,
// in the order they came, and tells the page how much it played, whether
// it ran dry and how loud it was.
class FrostSink extends AudioWorkletProcessor {
    constructor() {
        super();
        this.reset();
        this.port.onmessage = (event) => {
            if (event.data === 'reset') {
                this.reset();
                return;
            }
            this.queue.push(event.data);
            this.buffered += event.data.length / 2;
        };
    }

    reset() {
        this.queue = [];
        this.offset = 0;
        this.buffered = 0;
        this.played = 0;
        this.underruns = 0;
        this.peak = 0;
        this.started = false;
        this.sinceReport = 0;
    }

    process(inputs, outputs) {
        const out = outputs[0];
        const left = out[0];
        const right = out.length > 1 ? out[1] : out[0];
        const n = left.length;
        // Begins once 40 ms are queued, so that the first blocks do not run dry.
        if (!this.started && this.buffered >= sampleRate * 0.04) this.started = true;
        for (let i = 0; i < n; ++i) {
            if (!this.started || this.queue.length === 0) {
                left[i] = 0;
                right[i] = 0;
                if (this.started) this.underruns++;
                continue;
            }
            const chunk = this.queue[0];
            const l = chunk[this.offset];
            const r = chunk[this.offset + 1];
            left[i] = l / 32768;
            right[i] = r / 32768;
            const level = Math.max(Math.abs(l), Math.abs(r));
            if (level > this.peak) this.peak = level;
            this.offset += 2;
            this.buffered--;
            this.played++;
            if (this.offset >= chunk.length) {
                this.queue.shift();
                this.offset = 0;
            }
        }
        this.sinceReport += n;
        if (this.sinceReport >= sampleRate / 8) {
            this.sinceReport = 0;
            this.port.postMessage({
                rate: sampleRate,
                played: this.played,
                buffered: this.buffered,
                underruns: this.underruns,
                peak: this.peak,
            });
        }
        return true;
    }
}

registerProcessor('frost-sink', FrostSink);
