// Reading an answer of the service within bounds. The body is counted as it arrives, after
// the transfer's compression is undone, so neither a huge answer nor a small compressed one
// that expands without end can fill the page's memory; the request's time limit ends a body
// still arriving as well as one not yet begun.

/** The most an API answer may hold: a liked list of 20,000 tracks is about 10 MB. */
export const API_BODY_LIMIT = 16 * 1024 * 1024;

/** Why an answer with a status could not be taken as the service's answer. */
export type AnswerFault = 'too-large' | 'broken' | 'elsewhere';

export class AnswerRefused extends Error {
  readonly status: number;
  readonly fault: AnswerFault;

  constructor(status: number, fault: AnswerFault) {
    super(`answer refused: ${fault}`);
    this.name = 'AnswerRefused';
    this.status = status;
    this.fault = fault;
  }
}

/** True when `response` came from the origin of `base`, not from a host a redirect led to. */
export function answeredFrom(response: Response, base: string): boolean {
  if (!response.url) return !response.redirected;
  try {
    return new URL(response.url).origin === new URL(base).origin;
  } catch {
    return false;
  }
}

/** The body as text, at most `limit` bytes of it; a body cut off or over the limit fails. */
export async function readBoundedText(response: Response, limit: number, signal?: AbortSignal): Promise<string> {
  const body = response.body;
  if (!body) return '';
  if (signal?.aborted) {
    void body.cancel().catch(() => undefined);
    throw new AnswerRefused(response.status, 'broken');
  }
  const reader = body.getReader();
  const decoder = new TextDecoder();
  const cancel = () => void reader.cancel().catch(() => undefined);
  signal?.addEventListener('abort', cancel, { once: true });
  let size = 0;
  let text = '';
  try {
    for (;;) {
      const chunk = await reader.read();
      // A cancelled read ends as if the body were whole: the abort says it was not.
      if (signal?.aborted) throw new AnswerRefused(response.status, 'broken');
      if (chunk.done) break;
      size += chunk.value.byteLength;
      if (size > limit) {
        cancel();
        throw new AnswerRefused(response.status, 'too-large');
      }
      text += decoder.decode(chunk.value, { stream: true });
    }
    return text + decoder.decode();
  } catch (error) {
    if (error instanceof AnswerRefused) throw error;
    throw new AnswerRefused(response.status, 'broken');
  } finally {
    signal?.removeEventListener('abort', cancel);
  }
}
