// One account's life in a real browser against the real `vorn mcp serve`:
// sign up, set up the authenticator, sign out, sign in again with a code.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { mkdtempSync } from 'node:fs';
import { createServer, request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const vorn = process.env.VORN_BINARY;
const browserPath = process.env.CHROMIUM ?? '/usr/bin/chromium';

function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function healthy(port) {
  return new Promise((resolve) => {
    const r = request({ host: '127.0.0.1', port, path: '/healthz' }, (res) => resolve(res.statusCode === 200));
    r.on('error', () => resolve(false));
    r.end();
  });
}

function base32Decode(text) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = 0, value = 0;
  const out = [];
  for (const c of text) {
    value = (value << 5) | alphabet.indexOf(c);
    bits += 5;
    if (bits >= 8) {
      out.push((value >>> (bits - 8)) & 0xff);
      bits -= 8;
    }
  }
  return Buffer.from(out);
}

// RFC 6238 with SHA-1, 6 digits, 30 s steps.
function totp(secret, step) {
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(step));
  const mac = createHmac('sha1', secret).update(counter).digest();
  const offset = mac[19] & 0x0f;
  const code = (mac.readUInt32BE(offset) & 0x7fffffff) % 1000000;
  return String(code).padStart(6, '0');
}
const stepNow = () => Math.floor(Date.now() / 1000 / 30);

let service;
let browser;
let base;

before(async () => {
  assert.ok(vorn, 'VORN_BINARY must name the vorn binary');
  const port = await freePort();
  base = `http://localhost:${port}`;
  const dir = mkdtempSync(join(tmpdir(), 'vorn-serve-'));
  service = spawn(vorn, ['mcp', 'serve'], {
    stdio: ['ignore', 'ignore', 'inherit'],
    env: {
      PATH: process.env.PATH,
      MARROW_MASTER_KEY: 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=',
      MARROW_SESSION_KEY: 'HwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=',
      MARROW_PUBLIC_BASE_URL: base,
      MARROW_BIND_ADDR: `127.0.0.1:${port}`,
      MARROW_DATABASE_URL: `sqlite://${join(dir, 'marrow.db')}`,
    },
  });
  for (let i = 0; i < 200 && !(await healthy(port)); i++) await new Promise((r) => setTimeout(r, 25));
  browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });
});

after(async () => {
  await browser?.close();
  if (service) {
    const exited = new Promise((resolve) => service.once('exit', resolve));
    service.kill('SIGINT');
    assert.equal(await exited, 0);
  }
});

test('sign up, enrol, sign out, sign in with a code', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const password = 'correct horse battery';

  await page.goto(`${base}/signup`);
  assert.equal(await page.title(), 'Create an account - MCP');
  await page.fill('input[name=email]', 'Ann@Example.com');
  await page.fill('input[name=password]', password);
  await page.fill('input[name=password_confirm]', password);
  await Promise.all([page.waitForURL(`${base}/totp/enrol`), page.click('button:has-text("Create account")')]);
  assert.equal(await page.title(), 'Set up two-factor authentication - MCP');

  const secretText = (await page.locator('p:has-text("Secret:") code').textContent()).trim();
  const secret = base32Decode(secretText);
  const enrolStep = stepNow();
  await page.fill('input[name=code]', totp(secret, enrolStep));
  await page.click('button:has-text("Confirm")');
  assert.equal(await page.title(), 'Recovery codes - MCP');
  assert.equal(await page.locator('li code').count(), 10);

  await Promise.all([page.waitForURL(`${base}/account`), page.click('a:has-text("Continue")')]);
  assert.match(await page.locator('main').textContent(), /You are signed in as ann@example\.com\./);
  assert.match(await page.locator('main').textContent(), /Two-factor authentication is on/);

  await Promise.all([page.waitForURL(`${base}/login`), page.click('button:has-text("Sign out")')]);
  assert.equal(await page.title(), 'Sign in - MCP');
  await page.goto(`${base}/account`);
  assert.equal(page.url(), `${base}/login`, 'signed out, the account page sends to sign in');

  await page.fill('input[name=email]', 'ann@example.com');
  await page.fill('input[name=password]', password);
  await Promise.all([page.waitForURL(`${base}/totp/verify`), page.click('button:has-text("Sign in")')]);
  assert.equal(await page.title(), 'Two-factor authentication - MCP');
  // The step that confirmed enrolment is used up; the next one signs in.
  await page.fill('input[name=code]', totp(secret, enrolStep + 1));
  await Promise.all([page.waitForURL(`${base}/account`), page.click('button:has-text("Verify")')]);
  assert.match(await page.locator('main').textContent(), /You are signed in as ann@example\.com\./);
  await context.close();
});
