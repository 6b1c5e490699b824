// WebKitGTK keeps the undo history of every field typed into, and with it the field's text,
// until the page is left; this window never leaves its page, so every sign-in form, dialog and
// search field ever typed into would stay. Once the fields typed into have all left the
// document, their history goes too.

// Inputs in which typing is an edit the history keeps.
const TYPED_INPUTS = new Set(['text', 'search', 'url', 'tel', 'email', 'password', 'number']);

function isTypedField(target: EventTarget | null): target is HTMLElement {
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLInputElement) return TYPED_INPUTS.has(target.type);
  return target instanceof HTMLElement && target.isContentEditable;
}

// One hidden frame per document, kept: WebKitGTK's program keeps some 5 KB of every frame ever
// attached, while loading the same one again costs nothing. It loads inline markup, as the
// page's policy lets frames load no address.
const blankFrames = new WeakMap<Document, HTMLIFrameElement>();

/** Clears the page's undo history: WebKit drops it whenever a frame of the page loads. */
export function forgetEditHistory(doc: Document = document): void {
  let frame = blankFrames.get(doc);
  if (!frame?.isConnected) {
    frame = doc.createElement('iframe');
    frame.hidden = true;
    frame.tabIndex = -1;
    frame.setAttribute('aria-hidden', 'true');
    (doc.body ?? doc.documentElement).appendChild(frame);
    blankFrames.set(doc, frame);
  }
  // Other markup is another load.
  frame.srcdoc = frame.srcdoc === '' ? ' ' : '';
}

/**
 * Remembers the fields typed into and forgets the page's undo history once none of them is in
 * the document any more. A field still shown keeps its history (and Ctrl+Z) until it goes.
 */
export function watchEditHistory(
  doc: Document = document,
  forget: (doc: Document) => void = forgetEditHistory,
): () => void {
  const typed = new Set<HTMLElement>();
  let observer: MutationObserver | null = null;

  const stopObserving = () => {
    observer?.disconnect();
    observer = null;
  };
  const sweep = () => {
    for (const field of typed) if (!field.isConnected) typed.delete(field);
    if (typed.size > 0) return;
    stopObserving();
    forget(doc);
  };
  const onInput = (event: Event) => {
    if (!isTypedField(event.target)) return;
    typed.add(event.target);
    if (observer) return;
    // Watched only while a typed field is shown: the rest of the time nothing is observed.
    observer = new MutationObserver(sweep);
    observer.observe(doc, { childList: true, subtree: true });
  };

  doc.addEventListener('input', onInput, true);
  return () => {
    doc.removeEventListener('input', onInput, true);
    stopObserving();
    typed.clear();
  };
}
