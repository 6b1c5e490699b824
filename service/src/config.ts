import path from "node:path";

// service/dist/src/config.js -> repository root is three levels up
export const repoRoot = path.resolve(__dirname, "..", "..", "..");

export interface Paths {
  home: string;
  tls: string;
  media: string;
  uploads: string;
  db: string;
  webDist: string;
}

export function servicePaths(env: NodeJS.ProcessEnv = process.env): Paths {
  const home = path.resolve(env.ZVK_SERVICE_HOME || path.join(repoRoot, "build", "service"));
  return {
    home,
    tls: path.join(home, "tls"),
    media: env.ZVK_SERVICE_MEDIA ? path.resolve(env.ZVK_SERVICE_MEDIA) : path.join(home, "media"),
    uploads: path.join(home, "uploads"),
    db: path.join(home, "zvk.sqlite"),
    webDist: env.ZVK_WEB_DIST ? path.resolve(env.ZVK_WEB_DIST) : path.join(repoRoot, "web", "dist"),
  };
}

export const DEMO_LOGIN = "demo@zvk.test";
export const DEMO_PASSWORD = "demo12345";
