// The path from a deck's audio element to the speakers: preamp, ten-band equaliser,
// loudness normaliser and the output gain that carries volume and crossfade ramps. In the
// desktop shell the program's own audio sink does the processing for every element (the
// page sends it the settings, `soundSettings`), and the element's volume carries the level.
import { isDesktopShell, type SoundSettings } from '../frame';
import type { Settings } from '../store';

export const frequencies = [31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000] as const;
export const BAND_Q = 1.1;

export const presets: Record<string, number[]> = {
  Ровный: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
  'Больше баса': [6, 5, 4, 2, 0, 0, 0, 0, 0, 0],
  Вокал: [-3, -2, -1, 1, 3, 4, 3, 1, -1, -2],
  Рок: [4, 3, 1, -1, -2, 1, 3, 4, 4, 3],
  Электроника: [5, 4, 1, 0, -2, 1, 0, 2, 4, 5],
  Мягкий: [2, 2, 0, -1, -2, -2, -1, 0, 1, 1],
};
export const CUSTOM_PRESET = 'Свой';

export const NORMALIZER_FAILED = 'Автовыравнивание недоступно. Перезапустите приложение; воспроизведение продолжается.';
export const NORMALIZER_UNAVAILABLE = 'Не удалось включить автовыравнивание громкости.';
export const WORKLET_NAME = 'zvk-normalizer';
export const WORKLET_FILE = 'normalizer-worklet.js';
export const VOLUME_TIME_CONSTANT = 0.01;
// How often an element's own volume moves towards its level while it approaches it.
const VOLUME_STEP_MS = 4;

export type OutputSettings = Pick<Settings, 'volume' | 'volumeGain' | 'eqEnabled' | 'bands' | 'preamp' | 'autoVolume'>;

const clamp01 = (n: number) => (Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : 0);

/** Output level of a deck: the chosen volume within its range, times the crossfade ramp. */
export function outputLevel(settings: Pick<Settings, 'volume' | 'volumeGain'>, ramp: number): number {
  return clamp01(Number(settings.volume) * Number(settings.volumeGain)) * clamp01(ramp);
}

/**
 * The level `seconds` after it began to approach `target` from `from`, exponentially with
 * the volume time constant, as the graph's output gain does; silence is reached at once.
 * Close enough counts as there, so the approach ends.
 */
export function approachLevel(from: number, target: number, seconds: number): number {
  if (target === 0 || !Number.isFinite(from)) return target;
  const next = target + (from - target) * Math.exp(-Math.max(0, seconds) / VOLUME_TIME_CONSTANT);
  return Math.abs(next - target) < 1e-3 ? target : next;
}

/** Whether the listener's settings need the Web Audio graph at all. */
export function needsGraph(settings: Pick<Settings, 'eqEnabled' | 'autoVolume'>): boolean {
  return settings.eqEnabled === true || settings.autoVolume === true;
}

const BAND_LIMIT_DB = 12;
const PREAMP_MIN_DB = -12;

const gainWithin = (value: unknown, low: number, high: number) => {
  const n = Number(value);
  return Number.isFinite(n) ? Math.min(high, Math.max(low, n)) : 0;
};

/**
 * What the desktop shell's audio sink applies: the ten bands (0 for a missing one) and the
 * preamp within the equaliser's ranges, both counting only while the equaliser is on.
 */
export function soundSettings(
  settings: Pick<Settings, 'eqEnabled' | 'bands' | 'preamp' | 'autoVolume'>,
): SoundSettings {
  const bands = Array.isArray(settings.bands) ? settings.bands : [];
  return {
    eqEnabled: settings.eqEnabled === true,
    bands: frequencies.map((_, i) => gainWithin(bands[i], -BAND_LIMIT_DB, BAND_LIMIT_DB)),
    preamp: gainWithin(settings.preamp, PREAMP_MIN_DB, 0),
    autoVolume: settings.autoVolume === true,
  };
}

export interface EqualiserChain {
  preamp: GainNode;
  filters: BiquadFilterNode[];
  output: GainNode;
}

/** Preamp → ten peaking filters → output gain, connected in order. */
export function buildEqualiserChain(context: BaseAudioContext): EqualiserChain {
  const preamp = context.createGain();
  const output = context.createGain();
  const filters = frequencies.map((frequency) => {
    const filter = context.createBiquadFilter();
    filter.type = 'peaking';
    filter.frequency.value = frequency;
    filter.Q.value = BAND_Q;
    filter.gain.value = 0;
    return filter;
  });
  let previous: AudioNode = preamp;
  for (const filter of filters) {
    previous.connect(filter);
    previous = filter;
  }
  previous.connect(output);
  return { preamp, filters, output };
}

export function applyEqualiser(
  chain: Pick<EqualiserChain, 'preamp' | 'filters'>,
  settings: Pick<Settings, 'eqEnabled' | 'bands' | 'preamp'>,
): void {
  const on = settings.eqEnabled === true;
  chain.filters.forEach((filter, i) => {
    const value = on && Array.isArray(settings.bands) ? Number(settings.bands[i]) : 0;
    filter.gain.value = Number.isFinite(value) ? value : 0;
  });
  const preamp = Number(settings.preamp);
  chain.preamp.gain.value = on && Number.isFinite(preamp) ? Math.pow(10, preamp / 20) : 1;
}

/**
 * A sender of the sound settings to the shell's audio sink that passes on only a change
 * (volume and the rest are the page's); one that failed is sent again with the next.
 */
export function soundSender(send: (settings: SoundSettings) => Promise<void>): (settings: OutputSettings) => void {
  let sent: string | null = null;
  return (settings) => {
    const sound = soundSettings(settings);
    const text = JSON.stringify(sound);
    if (text === sent) return;
    sent = text;
    send(sound).catch(() => {
      if (sent === text) sent = null;
    });
  };
}

// One context and one worklet load for the whole page.
let sharedContext: AudioContext | null = null;
let workletLoading: Promise<void> | null = null;

export function audioContext(): AudioContext {
  sharedContext ??= new AudioContext();
  return sharedContext;
}

function loadWorklet(context: AudioContext): Promise<void> {
  workletLoading ??= context.audioWorklet.addModule(new URL(WORKLET_FILE, document.baseURI).href);
  return workletLoading;
}

export class DeckOutput {
  nodes: AudioNode[] = [];
  filters: BiquadFilterNode[] = [];
  preamp: GainNode | null = null;
  output: GainNode | null = null;
  normalizer: AudioWorkletNode | null = null;
  disposed = false;
  enabled = false;
  ramp = 1;
  settings: OutputSettings | null = null;
  private context: AudioContext | null = null;
  private initialized = false;
  // The element's own volume while it carries the level: where it is, where it goes.
  private elementLevel: number | null = null;
  private elementTarget = 0;
  private stepTimer: ReturnType<typeof setTimeout> | null = null;
  private steppedAt = 0;
  private normalizing = false;

  /** `graph`: the page does the processing in Web Audio (a browser), not the shell's sink. */
  constructor(
    readonly media: HTMLMediaElement,
    readonly drm: boolean,
    private readonly notice: (text: string) => void,
    readonly graph = !isDesktopShell,
  ) {}

  /**
   * The graph is built only once the listener wants the equaliser or the normaliser; until
   * then the element's own volume carries the level.
   */
  async initialize(): Promise<void> {
    this.initialized = true;
    if (this.drm || this.disposed) return;
    if (this.wantsGraph) this.buildGraph();
  }

  private get wantsGraph(): boolean {
    return this.graph && this.settings !== null && needsGraph(this.settings);
  }

  get routed(): boolean {
    return this.output !== null;
  }

  private buildGraph(): void {
    if (this.output || this.drm || this.disposed || !this.graph) return;
    const context = audioContext();
    this.context = context;
    const source = context.createMediaElementSource(this.media);
    const chain = buildEqualiserChain(context);
    // The gain takes over from the element at the level the listener hears now.
    this.stopStepping();
    chain.output.gain.value = this.elementLevel ?? (this.settings ? outputLevel(this.settings, this.ramp) : 1);
    source.connect(chain.preamp);
    chain.output.connect(context.destination);
    this.preamp = chain.preamp;
    this.filters = chain.filters;
    this.output = chain.output;
    this.nodes = [source, chain.preamp, ...chain.filters, chain.output];
    if (this.settings) this.apply(this.settings);
  }

  private async insertNormalizer(context: AudioContext): Promise<void> {
    try {
      await loadWorklet(context);
      if (this.disposed) return;
      const node = new AudioWorkletNode(context, WORKLET_NAME, {
        numberOfInputs: 1,
        numberOfOutputs: 1,
        outputChannelCount: [2],
        channelCount: 2,
        channelCountMode: 'explicit',
      });
      const last = this.filters[this.filters.length - 1];
      const output = this.output;
      if (!last || !output) return;
      last.disconnect();
      last.connect(node);
      node.connect(output);
      this.normalizer = node;
      this.nodes.splice(this.nodes.length - 1, 0, node);
      node.onprocessorerror = () => {
        if (this.disposed || this.normalizer !== node) return;
        try {
          last.disconnect();
          node.disconnect();
        } catch {
          // Already apart.
        }
        last.connect(output);
        this.normalizer = null;
        this.notice(NORMALIZER_FAILED);
      };
      node.port.postMessage({ type: 'enabled', value: this.enabled });
    } catch {
      if (this.enabled && !this.disposed) this.notice(NORMALIZER_UNAVAILABLE);
    }
  }

  resume(): Promise<void> {
    if (this.drm || !this.context || this.context.state === 'running') return Promise.resolve();
    return this.context.resume().catch(() => undefined);
  }

  reset(): void {
    this.normalizer?.port.postMessage({ type: 'reset' });
  }

  setRamp(value: number): void {
    this.ramp = clamp01(value);
    this.updateVolume();
  }

  updateVolume(): void {
    if (!this.settings) return;
    const level = outputLevel(this.settings, this.ramp);
    if (this.drm || !this.output || !this.context) {
      this.moveElementLevel(level);
      return;
    }
    this.stopStepping();
    this.media.volume = 1;
    const gain = this.output.gain;
    const now = this.context.currentTime;
    gain.cancelScheduledValues(now);
    if (level === 0) gain.setValueAtTime(0, now);
    else gain.setTargetAtTime(level, now, VOLUME_TIME_CONSTANT);
  }

  // Outside the graph the element's volume approaches the level as the gain would: the
  // first level and silence at once, any other change over a few milliseconds.
  private moveElementLevel(level: number): void {
    this.elementTarget = level;
    if (this.elementLevel === null || level === 0) {
      this.stopStepping();
      this.setElementVolume(level);
      return;
    }
    if (this.stepTimer !== null || this.elementLevel === level) return;
    this.steppedAt = performance.now();
    this.stepTimer = setTimeout(this.step, VOLUME_STEP_MS);
  }

  private readonly step = (): void => {
    this.stepTimer = null;
    if (this.disposed || this.elementLevel === null) return;
    const now = performance.now();
    const level = approachLevel(this.elementLevel, this.elementTarget, (now - this.steppedAt) / 1000);
    this.steppedAt = now;
    this.setElementVolume(level);
    if (level !== this.elementTarget) this.stepTimer = setTimeout(this.step, VOLUME_STEP_MS);
  };

  private setElementVolume(level: number): void {
    this.elementLevel = level;
    this.media.volume = level;
  }

  private stopStepping(): void {
    if (this.stepTimer !== null) clearTimeout(this.stepTimer);
    this.stepTimer = null;
  }

  apply(settings: OutputSettings): void {
    this.settings = settings;
    if (this.initialized && !this.output && this.wantsGraph) {
      this.buildGraph();
      return;
    }
    this.updateVolume();
    if (this.preamp) applyEqualiser({ preamp: this.preamp, filters: this.filters }, settings);
    this.enabled = settings.autoVolume === true;
    this.normalizer?.port.postMessage({ type: 'enabled', value: this.enabled });
    // The normaliser joins the graph once it is first wanted and stays, passing dry when off.
    if (this.enabled && this.context && !this.normalizing) {
      this.normalizing = true;
      this.insertNormalizer(this.context).catch(() => undefined);
    }
  }

  dispose(): void {
    this.disposed = true;
    this.stopStepping();
    for (const node of this.nodes) {
      try {
        node.disconnect();
      } catch {
        // Never connected.
      }
    }
    this.normalizer?.port.close();
    this.normalizer = null;
    this.nodes = [];
  }
}
