import { startService } from "./app";
import { DEMO_LOGIN, DEMO_PASSWORD, servicePaths } from "./config";
import { ensureMedia } from "./media";
import { ensureTls } from "./tls";

async function main() {
  const env = process.env;
  const paths = servicePaths(env);
  const port = env.ZVK_SERVICE_PORT === undefined || env.ZVK_SERVICE_PORT === "" ? 8443 : Number(env.ZVK_SERVICE_PORT);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`ZVK_SERVICE_PORT is not a port: ${env.ZVK_SERVICE_PORT}`);
  const testMode = env.ZVK_SERVICE_TEST === "1";
  const tls = ensureTls(paths.tls);
  const note = (line: string) => process.stderr.write(`[service] ${line}\n`);
  await ensureMedia(paths.media, note);
  const demo = { login: env.ZVK_DEMO_LOGIN || DEMO_LOGIN, password: env.ZVK_DEMO_PASSWORD || DEMO_PASSWORD };
  const running = await startService({ paths, tls, port, testMode, demo, log: note });
  process.stdout.write(
    [
      `ZVK_API_BASE=${running.svc.origin}/api`,
      `ZVK_CA_FILE=${tls.trust}`,
      `ZVK_DEMO_LOGIN=${demo.login}`,
      `ZVK_DEMO_PASSWORD=${demo.password}`,
      "",
    ].join("\n"),
  );
  note(`listening on ${running.svc.origin}${testMode ? " (test mode)" : ""}; data in ${paths.home}`);
  let stopping = false;
  const stop = () => {
    if (stopping) return;
    stopping = true;
    running.close().then(() => process.exit(0));
    setTimeout(() => process.exit(0), 3000).unref();
  };
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}

main().catch((e) => {
  process.stderr.write(`[service] failed to start: ${e?.stack || e}\n`);
  process.exit(1);
});
