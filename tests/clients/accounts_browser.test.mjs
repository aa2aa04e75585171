// One account's life in a real browser against the real `vorn mcp serve`:
// sign up, set up the authenticator, sign out, sign in again with a code.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHmac } from 'node:crypto';
import { createServer } from 'node:http';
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

test('a password change signs out every other browser and keeps this one', async () => {
  const password = 'correct horse battery';
  const fresh = 'a brand new passphrase';
  const signedIn = async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`${base}/login`);
    await page.fill('input[name=email]', 'bob@example.com');
    await page.fill('input[name=password]', password);
    await Promise.all([page.waitForURL(`${base}/account`), page.click('button:has-text("Sign in")')]);
    return { context, page };
  };
  const signup = await fetch(`${base}/signup`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ email: 'bob@example.com', password, password_confirm: password }),
    redirect: 'manual',
  });
  assert.equal(signup.status, 302);
  const here = await signedIn();
  const other = await signedIn();

  const shown = await here.page.goto(`${base}/account`);
  assert.equal(shown.headers()['cache-control'], 'no-store');
  await here.page.fill('input[name=current_password]', password);
  await here.page.fill('input[name=new_password]', fresh);
  await here.page.fill('input[name=new_password_confirm]', fresh);
  await Promise.all([here.page.waitForLoadState('load'), here.page.click('button:has-text("Change password")')]);
  assert.match(await here.page.locator('main').textContent(), /Your password has been changed\./);

  await here.page.goto(`${base}/account`);
  assert.equal(here.page.url(), `${base}/account`, 'the browser that changed it stays signed in');
  await other.page.goto(`${base}/account`);
  assert.equal(other.page.url(), `${base}/login`, 'every other browser is signed out');
  await here.context.close();
  await other.context.close();
});

test('a link from another site leaves an enrolment in progress alone', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const password = 'correct horse battery';
  await page.goto(`${base}/signup`);
  await page.fill('input[name=email]', 'carol@example.com');
  await page.fill('input[name=password]', password);
  await page.fill('input[name=password_confirm]', password);
  await Promise.all([page.waitForURL(`${base}/totp/enrol`), page.click('button:has-text("Create account")')]);
  const secret = base32Decode((await page.locator('p:has-text("Secret:") code').textContent()).trim());

  // 127.0.0.1 is another site than localhost; its link is followed in a second
  // tab, and the session cookie goes with a top-level GET.
  const elsewhere = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' }).end(`<a id="go" href="${base}/totp/enrol">set up</a>`);
  });
  await new Promise((resolve) => elsewhere.listen(0, '127.0.0.1', resolve));
  try {
    const stranger = await context.newPage();
    await stranger.goto(`http://127.0.0.1:${elsewhere.address().port}/`);
    await Promise.all([stranger.waitForURL(`${base}/totp/enrol`), stranger.click('#go')]);
    assert.equal(await stranger.title(), 'Set up two-factor authentication - MCP', 'the link was followed signed in');
  } finally {
    elsewhere.closeAllConnections();
    elsewhere.close();
  }

  await page.fill('input[name=code]', totp(secret, stepNow()));
  await page.click('button:has-text("Confirm")');
  assert.equal(await page.title(), 'Recovery codes - MCP', await page.locator('main').textContent());
  assert.equal(await page.locator('li code').count(), 10);
  await context.close();
});
