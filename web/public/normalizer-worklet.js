// Loudness normaliser of the player's decks. It runs on the audio thread, so it keeps
// working while the window is hidden and page timers are throttled. The signal code is
// the exported Normalizer class, which also runs outside a worklet (tests, tools).

const TARGET_DB = -20;
const MIN_CORRECTION_DB = -24;
const MAX_CORRECTION_DB = 12;
const DEAD_BAND_DB = 1;
const GATE_LEVEL = 1e-5; // -50 dBFS mean square
const RELATIVE_GATE = 0.01; // 20 dB under the running level
const WARM_UP_SECONDS = 0.5;
const LEVEL_SMOOTHING = 1 - Math.exp(-0.1 / 3);
const CEILING = 0.89125; // -1 dBFS

export class Normalizer {
  constructor(rate) {
    this.rate = rate;
    this.window = Math.max(1, Math.round(rate * 0.1));
    this.delay = Math.max(1, Math.ceil(rate * 0.005));
    this.attack = 1 - Math.exp(-1 / (rate * 0.3));
    this.recovery = 1 - Math.exp(-1 / (rate * 8));
    this.fadeStep = 1 / (rate * 0.02);
    this.release = 1 - Math.exp(-1 / (rate * 0.15));
    this.buffers = [new Float32Array(this.delay), new Float32Array(this.delay)];
    this.position = 0;
    this.enabled = false;
    this.mix = 0;
    this.frame = new Float64Array(2);
    this.reset(true);
  }

  /** Clears measurement and correction; with `lines` also the delay lines and the limiter. */
  reset(lines = true) {
    this.sum = 0;
    this.count = 0;
    this.active = 0;
    this.windows = 0;
    this.power = 0;
    this.targetDb = 0;
    this.gainDb = 0;
    this.factorDb = 0;
    this.factor = 1;
    if (lines) {
      this.limiter = 1;
      this.hold = 0;
      this.position = 0;
      for (const line of this.buffers) line.fill(0);
    }
  }

  setEnabled(value) {
    const on = value === true;
    if (on && !this.enabled) this.reset(false);
    this.enabled = on;
  }

  message(data) {
    if (!data || typeof data !== 'object') return;
    if (data.type === 'reset') this.reset(true);
    else if (data.type === 'enabled') this.setEnabled(data.value);
  }

  /** One 100 ms window's mean square. */
  measure(mean) {
    if (!(mean >= GATE_LEVEL)) return;
    if (this.power > 0 && mean < this.power * RELATIVE_GATE) return;
    this.windows += 1;
    this.active = this.windows * 0.1;
    this.power = this.windows === 1 ? mean : this.power + (mean - this.power) * LEVEL_SMOOTHING;
    if (this.windows < Math.round(WARM_UP_SECONDS / 0.1)) return;
    const wanted = Math.min(MAX_CORRECTION_DB, Math.max(MIN_CORRECTION_DB, TARGET_DB - 10 * Math.log10(this.power)));
    if (Math.abs(wanted - this.targetDb) > DEAD_BAND_DB) this.targetDb = wanted;
  }

  /** Processes one block: `input` and `output` are arrays of channel sample arrays. */
  process(input, output) {
    const channels = Math.min(output.length, this.buffers.length);
    if (channels === 0) return;
    const frames = output[0].length;
    const frame = this.frame;
    for (let i = 0; i < frames; i += 1) {
      let power = 0;
      for (let ch = 0; ch < channels; ch += 1) {
        const source = input && input.length ? (input[ch] ?? input[0]) : undefined;
        let x = source ? source[i] : 0;
        if (!Number.isFinite(x)) x = 0;
        frame[ch] = x;
        power += x * x;
      }
      if (this.enabled) {
        this.sum += power / channels;
        this.count += 1;
        if (this.count >= this.window) {
          this.measure(this.sum / this.count);
          this.sum = 0;
          this.count = 0;
        }
        if (this.targetDb < this.gainDb) {
          this.gainDb += (this.targetDb - this.gainDb) * this.attack;
        } else if (this.targetDb > this.gainDb) {
          // Pauses and fades must not pull the level up.
          const quiet = power / channels < Math.max(GATE_LEVEL, this.power * RELATIVE_GATE);
          if (!quiet) this.gainDb += (this.targetDb - this.gainDb) * this.recovery;
        }
        this.mix = Math.min(1, this.mix + this.fadeStep);
      } else {
        this.mix = Math.max(0, this.mix - this.fadeStep);
      }
      if (this.gainDb !== this.factorDb) {
        this.factorDb = this.gainDb;
        this.factor = Math.pow(10, this.gainDb / 20);
      }
      const gain = 1 + (this.factor - 1) * this.mix;
      let peak = 0;
      const at = this.position;
      for (let ch = 0; ch < channels; ch += 1) {
        const wet = frame[ch] * gain;
        const line = this.buffers[ch];
        const delayed = line[at];
        line[at] = wet;
        frame[ch] = delayed;
        const a = Math.abs(wet);
        const b = Math.abs(delayed);
        if (a > peak) peak = a;
        if (b > peak) peak = b;
      }
      const required = peak > CEILING ? CEILING / peak : 1;
      if (required < this.limiter) {
        this.limiter = required;
        this.hold = this.delay;
      } else if (this.hold > 0) {
        this.hold -= 1;
      } else {
        this.limiter += (required - this.limiter) * this.release;
      }
      const limit = 1 + (this.limiter - 1) * this.mix;
      for (let ch = 0; ch < channels; ch += 1) output[ch][i] = frame[ch] * limit;
      this.position = at + 1 === this.delay ? 0 : at + 1;
    }
    // Channels beyond the two delay lines stay silent.
    for (let ch = channels; ch < output.length; ch += 1) output[ch].fill(0);
  }
}

if (typeof registerProcessor === 'function' && typeof AudioWorkletProcessor === 'function') {
  class ZvkNormalizerProcessor extends AudioWorkletProcessor {
    constructor() {
      super();
      // eslint-disable-next-line no-undef
      this.normalizer = new Normalizer(sampleRate);
      this.port.onmessage = (event) => this.normalizer.message(event.data);
    }

    process(inputs, outputs) {
      const output = outputs[0];
      if (output && output.length) this.normalizer.process(inputs[0], output);
      return true;
    }
  }
  registerProcessor('zvk-normalizer', ZvkNormalizerProcessor);
}
