// Makes the certificates and the fixture media once, before the tests start servers.
import { servicePaths } from "../src/config";
import { ensureMedia } from "../src/media";
import { ensureTls } from "../src/tls";

async function main() {
  const paths = servicePaths();
  ensureTls(paths.tls);
  const started = Date.now();
  await ensureMedia(paths.media, (m) => process.stderr.write(`[prepare] ${m}\n`));
  process.stderr.write(`[prepare] media ready in ${paths.media} (${Date.now() - started} ms)\n`);
}

main().catch((e) => {
  process.stderr.write(`[prepare] ${e?.stack || e}\n`);
  process.exit(1);
});
