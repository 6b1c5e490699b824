import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { totp } from "../src/auth";
import { errorOf, newListener, Server, startServer } from "./helpers";

const USER_KEYS = [
  "accountNumber",
  "avatarUrl",
  "bannerPositionX",
  "bannerPositionY",
  "bannerUrl",
  "createdAt",
  "displayName",
  "email",
  "id",
  "preferredLyricsProvider",
  "profileCompleted",
  "twoFactorEnabled",
  "username",
];

describe("accounts and sign-in", () => {
  let s: Server;
  before(async () => {
    s = await startServer();
  });
  after(async () => {
    await s.stop();
  });

  test("registration sends a code by mail; the code verifies once and opens a session", async () => {
    const reg = await s.api("POST", "/auth/register", { body: { email: "New@Zvk.Test", password: "secret123" } });
    assert.equal(reg.status, 201);
    const v = reg.json.data;
    assert.deepEqual(Object.keys(v).sort(), ["email", "expiresAt", "resendAvailableAt", "verificationId"]);
    assert.ok(Date.parse(v.resendAvailableAt) > Date.now());
    const mail = (await s.request("GET", `${s.origin}/__test/mail?to=new@zvk.test`)).json.data;
    assert.equal(mail.length, 1);
    assert.match(mail[0].code, /^\d{6}$/);
    const wrong = mail[0].code === "000000" ? "111111" : "000000";
    assert.deepEqual(errorOf(await s.api("POST", "/auth/verify-email", { body: { verificationId: v.verificationId, code: wrong } })), {
      status: 400,
      code: "VALIDATION_ERROR",
      message: "Verification code is invalid or expired",
    });
    const ok = await s.api("POST", "/auth/verify-email", { body: { verificationId: v.verificationId, code: mail[0].code } });
    assert.equal(ok.status, 200);
    assert.equal(typeof ok.json.data.token, "string");
    assert.deepEqual(Object.keys(ok.json.data.user).sort(), USER_KEYS);
    assert.equal(ok.json.data.user.profileCompleted, false);
    const again = await s.api("POST", "/auth/verify-email", { body: { verificationId: v.verificationId, code: mail[0].code } });
    assert.equal(again.status, 400);
    const me = await s.api("GET", "/auth/me", { token: ok.json.data.token });
    assert.equal(me.json.data.user.email, "new@zvk.test");
  });

  test("registration refusals carry the service's exact messages", async () => {
    const cases: [any, number, string, string][] = [
      [{ email: "demo@zvk.test", password: "secret123" }, 409, "CONFLICT", "Email is already registered"],
      [
        { email: "x@zvk.test", password: "short1" },
        400,
        "VALIDATION_ERROR",
        "Password must be at least 8 characters and contain letters and numbers without spaces",
      ],
      [
        { email: "x@zvk.test", password: "no digits here" },
        400,
        "VALIDATION_ERROR",
        "Password must be at least 8 characters and contain letters and numbers without spaces",
      ],
    ];
    for (const [body, status, code, message] of cases) {
      assert.deepEqual(errorOf(await s.api("POST", "/auth/register", { body })), { status, code, message }, JSON.stringify(body));
    }
    const reg = await s.api("POST", "/auth/register", { body: { email: "wait@zvk.test", password: "secret123" } });
    const early = await s.api("POST", "/auth/resend-verification-code", { body: { verificationId: reg.json.data.verificationId } });
    assert.deepEqual(errorOf(early), { status: 429, code: "RATE_LIMITED", message: "Too many verification code resend attempts" });
  });

  test("too many wrong codes lock the verification", async () => {
    const reg = await s.api("POST", "/auth/register", { body: { email: "guess@zvk.test", password: "secret123" } });
    const code = (await s.request("GET", `${s.origin}/__test/mail?to=guess@zvk.test`)).json.data[0].code;
    const wrong = code === "123456" ? "654321" : "123456";
    for (let i = 0; i < 5; i++)
      await s.api("POST", "/auth/verify-email", { body: { verificationId: reg.json.data.verificationId, code: wrong } });
    const locked = await s.api("POST", "/auth/verify-email", { body: { verificationId: reg.json.data.verificationId, code } });
    assert.deepEqual(errorOf(locked), { status: 429, code: "RATE_LIMITED", message: "Too many verification attempts. Request a new code" });
  });

  test("login by e-mail or user name; wrong password is refused", async () => {
    const byEmail = await s.api("POST", "/auth/login", { body: { login: s.demo.login, password: s.demo.password } });
    const byName = await s.api("POST", "/auth/login", { body: { login: "demo", password: s.demo.password } });
    assert.equal(byEmail.json.data.user.id, byName.json.data.user.id);
    assert.notEqual(byEmail.json.data.token, byName.json.data.token);
    assert.deepEqual(errorOf(await s.api("POST", "/auth/login", { body: { login: "demo", password: "wrong123" } })), {
      status: 401,
      code: "UNAUTHORIZED",
      message: "Invalid login or password",
    });
  });

  test("logout ends only that session", async () => {
    const a = await s.login();
    const b = await s.login();
    assert.equal((await s.api("POST", "/auth/logout", { token: a })).status, 204);
    assert.deepEqual(errorOf(await s.api("GET", "/auth/me", { token: a })), {
      status: 401,
      code: "UNAUTHORIZED",
      message: "Invalid or expired session",
    });
    assert.equal((await s.api("GET", "/auth/me", { token: b })).status, 200);
  });

  test("profile edits: names, lyrics provider, banner position, unique user name", async () => {
    const { token } = await newListener(s, "profile@zvk.test");
    const patch = await s.api("PATCH", "/auth/me", {
      token,
      body: { displayName: "  Профиль  ", username: "profile_1", preferredLyricsProvider: "musixmatch-words", bannerPositionX: 0.25 },
    });
    assert.equal(patch.status, 200);
    const u = patch.json.data.user;
    assert.deepEqual(
      [u.displayName, u.username, u.preferredLyricsProvider, u.bannerPositionX, u.bannerPositionY, u.profileCompleted],
      ["Профиль", "profile_1", "musixmatch-words", 0.25, 0.5, true],
    );
    assert.deepEqual(errorOf(await s.api("PATCH", "/auth/me", { token, body: { username: "DEMO" } })), {
      status: 409,
      code: "CONFLICT",
      message: "Username is already taken",
    });
    for (const body of [{ username: "ab" }, { displayName: "" }, { preferredLyricsProvider: "other" }, { bannerPositionY: 2 }]) {
      assert.equal((await s.api("PATCH", "/auth/me", { token, body })).status, 400, JSON.stringify(body));
    }
  });

  test("password change needs the current password and signs other devices out", async () => {
    const { token } = await newListener(s, "pw@zvk.test", "first1234");
    const other = await s.login("pw@zvk.test", "first1234");
    assert.deepEqual(
      errorOf(await s.api("PATCH", "/auth/me", { token, body: { currentPassword: "nope1234", newPassword: "second123" } })),
      { status: 400, code: "VALIDATION_ERROR", message: "Current password is incorrect" },
    );
    assert.equal(
      (await s.api("PATCH", "/auth/me", { token, body: { currentPassword: "first1234", newPassword: "second123" } })).status,
      200,
    );
    assert.equal((await s.api("GET", "/auth/me", { token })).status, 200);
    assert.equal((await s.api("GET", "/auth/me", { token: other })).status, 401);
    await s.login("pw@zvk.test", "second123");
  });

  test("two-factor: set-up with a real TOTP, sign-in challenge, one-time recovery codes, disabling", async () => {
    const { token } = await newListener(s, "tfa@zvk.test", "tfa12345");
    assert.deepEqual(errorOf(await s.api("POST", "/auth/2fa/setup", { token, body: { currentPassword: "bad12345" } })), {
      status: 400,
      code: "VALIDATION_ERROR",
      message: "Current password is incorrect",
    });
    const setup = (await s.api("POST", "/auth/2fa/setup", { token, body: { currentPassword: "tfa12345" } })).json.data;
    const secret = new URL(setup.otpauthUri).searchParams.get("secret")!;
    assert.equal(setup.manualEntryKey.replace(/ /g, ""), secret);
    assert.match(setup.otpauthUri, /^otpauth:\/\/totp\/ZVK%3Atfa%40zvk\.test\?secret=[A-Z2-7]+&issuer=ZVK/);
    const badCode = totp(secret) === "000000" ? "111111" : "000000";
    assert.deepEqual(errorOf(await s.api("POST", "/auth/2fa/confirm", { token, body: { setupId: setup.setupId, code: badCode } })), {
      status: 400,
      code: "VALIDATION_ERROR",
      message: "Invalid authentication code",
    });
    const confirmed = (await s.api("POST", "/auth/2fa/confirm", { token, body: { setupId: setup.setupId, code: totp(secret) } })).json.data;
    assert.equal(confirmed.user.twoFactorEnabled, true);
    assert.equal(confirmed.recoveryCodes.length, 8);
    for (const c of confirmed.recoveryCodes) assert.match(c, /^[A-HJ-NP-Z2-9]{5}(-[A-HJ-NP-Z2-9]{5}){3}$/);
    assert.deepEqual(errorOf(await s.api("POST", "/auth/2fa/setup", { token, body: { currentPassword: "tfa12345" } })), {
      status: 409,
      code: "CONFLICT",
      message: "Two-factor authentication is already enabled",
    });

    const challenge = async () => {
      const a = await s.api("POST", "/auth/login", { body: { login: "tfa@zvk.test", password: "tfa12345" } });
      assert.equal(a.json.data.requiresTwoFactor, true);
      assert.equal(a.json.data.token, undefined);
      return a.json.data.challengeId as string;
    };
    let id = await challenge();
    assert.deepEqual(errorOf(await s.api("POST", "/auth/login/2fa", { body: { challengeId: id, method: "totp", code: badCode } })), {
      status: 401,
      code: "UNAUTHORIZED",
      message: "Invalid two-factor authentication code",
    });
    const viaTotp = await s.api("POST", "/auth/login/2fa", { body: { challengeId: id, method: "totp", code: totp(secret) } });
    assert.equal(viaTotp.json.data.user.email, "tfa@zvk.test");
    assert.equal((await s.api("POST", "/auth/login/2fa", { body: { challengeId: id, method: "totp", code: totp(secret) } })).status, 401);

    const recovery = confirmed.recoveryCodes[0].toLowerCase().replace(/-/g, "");
    id = await challenge();
    assert.equal((await s.api("POST", "/auth/login/2fa", { body: { challengeId: id, method: "recovery", code: recovery } })).status, 200);
    id = await challenge();
    assert.equal((await s.api("POST", "/auth/login/2fa", { body: { challengeId: id, method: "recovery", code: recovery } })).status, 401);

    id = await challenge();
    for (let i = 0; i < 5; i++) await s.api("POST", "/auth/login/2fa", { body: { challengeId: id, method: "totp", code: badCode } });
    assert.deepEqual(errorOf(await s.api("POST", "/auth/login/2fa", { body: { challengeId: id, method: "totp", code: totp(secret) } })), {
      status: 429,
      code: "RATE_LIMITED",
      message: "Too many two-factor authentication attempts. Try again in a few minutes",
    });

    assert.equal(
      (await s.api("POST", "/auth/2fa/disable", { token, body: { currentPassword: "tfa12345", method: "totp", code: badCode } })).status,
      400,
    );
    assert.equal(
      (await s.api("POST", "/auth/2fa/disable", { token, body: { currentPassword: "tfa12345", method: "totp", code: totp(secret) } }))
        .status,
      204,
    );
    const plain = await s.api("POST", "/auth/login", { body: { login: "tfa@zvk.test", password: "tfa12345" } });
    assert.equal(typeof plain.json.data.token, "string");
  });

  test("account deletion needs confirmation and removes the account", async () => {
    const { token } = await newListener(s, "gone@zvk.test", "gone1234");
    assert.deepEqual(errorOf(await s.api("DELETE", "/auth/me", { token, body: { currentPassword: "wrong123" } })), {
      status: 400,
      code: "VALIDATION_ERROR",
      message: "Account deletion confirmation is invalid",
    });
    assert.equal((await s.api("DELETE", "/auth/me", { token, body: { currentPassword: "gone1234" } })).status, 204);
    assert.equal((await s.api("GET", "/auth/me", { token })).status, 401);
    assert.equal((await s.api("POST", "/auth/login", { body: { login: "gone@zvk.test", password: "gone1234" } })).status, 401);
  });

  test("images: avatar and banner uploads are checked against their type and served back", async () => {
    const { token } = await newListener(s, "pic@zvk.test");
    const png = tinyPng(3, 2);
    const up = await s.api("POST", "/auth/me/avatar", { token, body: { dataBase64: png.toString("base64"), mimeType: "image/png" } });
    assert.equal(up.status, 200);
    const url: string = up.json.data.user.avatarUrl;
    assert.ok(url.startsWith(`${s.origin}/uploads/avatars/`));
    const back = await s.request("GET", url);
    assert.equal(back.status, 200);
    assert.equal(back.headers["content-type"], "image/png");
    assert.ok(back.body.equals(png));
    const banner = await s.api("POST", "/auth/me/banner", {
      token,
      body: { dataBase64: png.toString("base64"), mimeType: "image/png", bannerPositionX: 0.1, bannerPositionY: 0.9 },
    });
    const bu = banner.json.data.user;
    assert.deepEqual([bu.bannerPositionX, bu.bannerPositionY], [0.1, 0.9]);
    const file = bu.bannerUrl.split("/").pop();
    assert.equal((await s.request("GET", `${s.origin}/profile-media/${file}`)).status, 200);

    const cases: [string, string, string][] = [
      ["", "image/png", "Avatar image is empty"],
      [png.toString("base64"), "image/jpeg", "Image content does not match mime type"],
      [Buffer.from("GIF89a not really").toString("base64"), "image/png", "Image content does not match mime type"],
      [tinyPng(0, 5).toString("base64"), "image/png", "Image dimensions are invalid"],
      [tinyPng(9000, 5).toString("base64"), "image/png", "Image dimensions are too large"],
    ];
    for (const [dataBase64, mimeType, message] of cases) {
      assert.deepEqual(
        errorOf(await s.api("POST", "/auth/me/avatar", { token, body: { dataBase64, mimeType } })),
        { status: 400, code: "VALIDATION_ERROR", message },
        message,
      );
    }
    const scoped = await s.api("POST", "/uploads/images", {
      token,
      body: { dataBase64: png.toString("base64"), mimeType: "image/png", scope: "playlist" },
    });
    assert.equal(scoped.status, 201);
    assert.ok(scoped.json.data.url.startsWith(`${s.origin}/uploads/images/`));
    const removed = await s.api("PATCH", "/auth/me", { token, body: { avatarUrl: null } });
    assert.equal(removed.json.data.user.avatarUrl, null);
  });
});

// A PNG header with the given size: enough for the service's checks.
function tinyPng(w: number, h: number): Buffer {
  const sig = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const ihdr = Buffer.alloc(25);
  ihdr.writeUInt32BE(13, 0);
  ihdr.write("IHDR", 4, "latin1");
  ihdr.writeUInt32BE(w, 8);
  ihdr.writeUInt32BE(h, 12);
  ihdr[16] = 8;
  ihdr[17] = 6;
  return Buffer.concat([sig, ihdr, Buffer.from([0, 0, 0, 0, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82])]);
}
