// Loudness normaliser worklet. This is a pass-through stand-in: the player
// work replaces the processor body with the real normaliser.
class ZvkNormalizer extends AudioWorkletProcessor {
  process(inputs, outputs) {
    const input = inputs[0];
    const output = outputs[0];
    for (let ch = 0; ch < output.length; ch += 1) {
      const src = input[ch];
      if (src) output[ch].set(src);
    }
    return true;
  }
}
registerProcessor('zvk-normalizer', ZvkNormalizer);
