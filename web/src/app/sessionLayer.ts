/**
 * Loads the session and library layer as one module object. The promise leaves
 * this module, so the bundler keeps every export of the layer's chunk, which
 * other chunks and the page's tests reach by name.
 */
export function loadSession() {
  return import('../session');
}
