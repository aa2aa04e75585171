// One account's life in a real browser against the real `vorn mcp serve`:
// sign up, set up the authenticator, sign out, sign in again with a code.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHmac } from 'node:crypto';
import { launchBrowser, startService } from './web_service.mjs';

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
  service = await startService();
  base = service.base;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await service?.stop();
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
