// Discord presence in the tests: a stand-in of the Discord client on a Unix
// socket, and the Discord part of the settings page.
import net from 'node:net';

import { element } from './page.mjs';

// Opens the Discord settings (the settings page already open); returns the switch.
export async function openDiscord(d) {
  await d.click(await element(d, `//button[contains(@class,'settings-row')][.//span[normalize-space()='Discord']]`, 'the Discord row', 'xpath'));
  return element(d, 'input[aria-label="Показывать трек в Discord"]', 'the Discord switch');
}

export const discordStatusText = (d) => d.execute(`return document.querySelector('[data-discord-status]')?.textContent ?? null`);

/** A Discord client stand-in: answers the handshake with READY and records every frame. */
export function discordPeer(socketPath) {
  const frames = [];
  const server = net.createServer((socket) => {
    let buffer = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      while (buffer.length >= 8) {
        const op = buffer.readUInt32LE(0);
        const length = buffer.readUInt32LE(4);
        if (buffer.length < 8 + length) break;
        const body = JSON.parse(buffer.subarray(8, 8 + length).toString('utf8'));
        buffer = buffer.subarray(8 + length);
        frames.push({ op, body, at: Date.now() });
        if (op === 0) {
          const ready = Buffer.from(JSON.stringify({ cmd: 'DISPATCH', evt: 'READY', data: { v: 1 } }));
          const header = Buffer.alloc(8);
          header.writeUInt32LE(1, 0);
          header.writeUInt32LE(ready.length, 4);
          socket.write(Buffer.concat([header, ready]));
        }
      }
    });
    socket.on('error', () => undefined);
  });
  return new Promise((resolve) => {
    server.listen(socketPath, () =>
      resolve({
        activities: () => frames.filter((f) => f.op === 1 && f.body.cmd === 'SET_ACTIVITY'),
        handshakes: () => frames.filter((f) => f.op === 0),
        close: () => new Promise((r) => server.close(r)),
      }),
    );
  });
}
