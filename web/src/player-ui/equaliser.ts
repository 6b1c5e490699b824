// The equaliser's captions.

/** The ten band captions: 1000 Hz and above in thousands with "k". */
export function bandCaption(hz: number): string {
  return hz >= 1000 ? `${hz / 1000}k` : String(hz);
}

export function gainText(db: number): string {
  return `${db > 0 ? '+' : ''}${db} dB`;
}
