/** Minutes the sleep timer accepts: from one minute to twelve hours. */
export function sleepMinutesValid(value: number): boolean {
  return Number.isFinite(value) && value >= 1 && value <= 720;
}
