import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

export interface TlsFiles {
  ca: string;
  cert: string;
  key: string;
  // The server certificate followed by its CA: what the desktop program is
  // told to trust. Its web view accepts a named server certificate, not a CA.
  trust: string;
}

export function tlsFiles(dir: string): TlsFiles {
  return {
    ca: path.join(dir, "ca.pem"),
    cert: path.join(dir, "server.pem"),
    key: path.join(dir, "server.key"),
    trust: path.join(dir, "trust.pem"),
  };
}

// Makes a local certificate authority and a server certificate for the loopback names,
// once. The CA key is deleted after signing: nothing else should ever be issued by it.
export function ensureTls(dir: string): TlsFiles {
  const files = tlsFiles(dir);
  if (fs.existsSync(files.ca) && fs.existsSync(files.cert) && fs.existsSync(files.key)) return withTrust(files);
  fs.mkdirSync(path.dirname(dir), { recursive: true });
  const work = fs.mkdtempSync(path.join(path.dirname(dir), ".tls-"));
  const run = (...args: string[]) => execFileSync("openssl", args, { cwd: work, stdio: ["ignore", "ignore", "pipe"] });
  try {
    run("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "ca.key");
    run(
      "req",
      "-x509",
      "-new",
      "-key",
      "ca.key",
      "-sha256",
      "-days",
      "3650",
      "-subj",
      "/CN=ZVK Local Service CA",
      "-addext",
      "basicConstraints=critical,CA:TRUE,pathlen:0",
      "-addext",
      "keyUsage=critical,keyCertSign,cRLSign",
      "-out",
      "ca.pem",
    );
    run("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "server.key");
    run("req", "-new", "-key", "server.key", "-subj", "/CN=127.0.0.1", "-out", "server.csr");
    fs.writeFileSync(
      path.join(work, "ext.cnf"),
      [
        "basicConstraints=critical,CA:FALSE",
        "keyUsage=critical,digitalSignature,keyEncipherment",
        "extendedKeyUsage=serverAuth",
        "subjectAltName=IP:127.0.0.1,DNS:localhost,IP:::1",
        "",
      ].join("\n"),
    );
    run(
      "x509",
      "-req",
      "-in",
      "server.csr",
      "-CA",
      "ca.pem",
      "-CAkey",
      "ca.key",
      "-CAcreateserial",
      "-sha256",
      "-days",
      "825",
      "-extfile",
      "ext.cnf",
      "-out",
      "server.pem",
    );
    fs.rmSync(path.join(work, "ca.key"));
    fs.chmodSync(path.join(work, "server.key"), 0o600);
    for (const f of ["ca.srl", "server.csr", "ext.cnf"]) fs.rmSync(path.join(work, f), { force: true });
    try {
      fs.renameSync(work, dir);
    } catch {
      // Another process finished first: keep its certificates.
      fs.rmSync(work, { recursive: true, force: true });
    }
  } catch (e) {
    fs.rmSync(work, { recursive: true, force: true });
    throw e;
  }
  return withTrust(files);
}

function withTrust(files: TlsFiles): TlsFiles {
  if (!fs.existsSync(files.trust)) {
    const tmp = `${files.trust}.${process.pid}.tmp`;
    fs.writeFileSync(tmp, fs.readFileSync(files.cert, "utf8") + fs.readFileSync(files.ca, "utf8"));
    fs.renameSync(tmp, files.trust);
  }
  return files;
}
