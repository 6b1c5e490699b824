import type { CSSProperties, InputHTMLAttributes } from 'react';

/** The filled share of a range, in percent 0..100. */
export function rangeFill(value: number, min = 0, max = 100): number {
  if (!(max > min)) return 0;
  const percent = ((value - min) / (max - min)) * 100;
  if (!Number.isFinite(percent)) return 0;
  return Math.min(100, Math.max(0, percent));
}

export type RangeInputProps = Omit<InputHTMLAttributes<HTMLInputElement>, 'type' | 'value' | 'min' | 'max'> & {
  value?: number;
  min?: number;
  max?: number;
};

/**
 * A range input whose filled share is the size of its background's first layer.
 * Not a custom property: WebKitGTK keeps a few kilobytes for every inline custom
 * property value set, and the seek bar's moves several times a second for hours.
 */
export function RangeInput({ value, min = 0, max = 100, style, ...rest }: RangeInputProps) {
  const shown = value ?? min;
  const fill: CSSProperties = { ...style, backgroundSize: `${rangeFill(shown, min, max)}% 100%` };
  return <input {...rest} type="range" min={min} max={max} value={shown} style={fill} />;
}
